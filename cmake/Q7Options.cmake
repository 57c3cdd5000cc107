# Compiler settings shared by every target of the project.

# Codecs must give the same bytes on every machine: no fused multiply-add
# contraction and never fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(Q7_SANITIZERS)
  add_compile_options(-fsanitize=${Q7_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${Q7_SANITIZERS})
  # g++ tells the code which sanitizer is on with __SANITIZE_ADDRESS__ and
  # __SANITIZE_THREAD__ (a test skips what the sanitizer cannot run, such as a
  # failed allocation under a capped address space); clang 16 does not, so the
  # build says it for clang in the same words.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(Q7_SANITIZERS MATCHES "address")
      add_compile_definitions(__SANITIZE_ADDRESS__=1)
    endif()
    if(Q7_SANITIZERS MATCHES "thread")
      add_compile_definitions(__SANITIZE_THREAD__=1)
    endif()
  endif()
endif()

# Warnings for the project's own targets (not for third-party code).
add_library(q7_warnings INTERFACE)
target_compile_options(q7_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion)
if(Q7_WERROR)
  target_compile_options(q7_warnings INTERFACE -Werror)
endif()

# Adds a library for one module from every .cpp file in its folder.
function(q7_add_module name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE q7_warnings)
  if(Q7_BUILD_FUZZERS)
    # The fuzz targets steer by the coverage of the library code, so the
    # libraries carry libFuzzer's instrumentation. Test programs linked with
    # them do without it: the sanitizer runtime stands in for its callbacks.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Settings of one test program: its extra compile flags and its precompiled
# GoogleTest header. Every test source includes that header anyway, and its
# parse is a good part of compiling a test at -O0. Not with g++ when it
# optimises the tests: there a precompiled header shifts the optimiser's
# warnings (a false -Warray-bounds in std::string was seen), which -Werror
# turns into a failed build.
function(q7_test_program target)
  target_compile_options(${target} PRIVATE ${Q7_TEST_CXX_FLAGS})
  if(Q7_PRECOMPILE_TEST_HEADERS AND (CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR "-O0" IN_LIST Q7_TEST_CXX_FLAGS))
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()
