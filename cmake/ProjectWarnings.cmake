# Warnings as errors for our own targets, and __FILE__ recorded relative to the
# source root so log lines never carry a path of the build machine.
option(BF_WERROR "Treat warnings as errors" ON)
add_library(bf_options INTERFACE)
target_compile_options(bf_options INTERFACE -Wall -Wextra $<$<BOOL:${BF_WERROR}>:-Werror>)
if(WIN32)
  # With backslashes, as Windows paths read.
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsFileNames.cmake)
  bf_windows_file_names(bf_options)
else()
  target_compile_options(bf_options INTERFACE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
endif()
target_include_directories(bf_options INTERFACE ${CMAKE_SOURCE_DIR})

# Adds every CMakeLists.txt found one level below DIR, so each area owns its own.
function(bf_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
