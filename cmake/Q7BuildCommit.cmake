# Records the source commit in a header, at build time: the q7model build runs
# this script every time, and the header is rewritten only when the commit
# changed, so an unchanged checkout rebuilds nothing.
#
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> [-DGIT_EXECUTABLE=<git>] -P Q7BuildCommit.cmake
#
# Outside a checkout, or without git, the commit is empty and captures leave
# it out.
set(commit "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
  endif()
endif()

set(content "#pragma once\n\n// Written by the build: the source commit it was built from; empty outside a checkout.\n#define Q7_BUILD_COMMIT \"${commit}\"\n")
set(previous "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
