# Compiler settings shared by every target of the project.

# Codecs must give the same bytes on every machine: no fused multiply-add
# contraction and never fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(Q7_SANITIZERS)
  add_compile_options(-fsanitize=${Q7_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${Q7_SANITIZERS})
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
endfunction()
