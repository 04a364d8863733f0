# Warnings as errors for our own targets, and __FILE__ recorded relative to the
# source root so log lines never carry a path of the build machine.
option(BF_WERROR "Treat warnings as errors" ON)
add_library(bf_options INTERFACE)
if(MSVC)
  # Sources are UTF-8; the conforming preprocessor takes the call-site
  # macros' ", ##__VA_ARGS__" as GCC does.
  target_compile_options(bf_options INTERFACE /W4 $<$<BOOL:${BF_WERROR}>:/WX> /utf-8
                         /permissive- /Zc:preprocessor /Zc:__cplusplus)
  # MSVC writes __FILE__ with backslashes already; /d1trimfile drops the
  # source root in front of it. A quoted argument (a root with a space)
  # needs its trailing backslash doubled, or it escapes the closing quote.
  file(TO_NATIVE_PATH "${CMAKE_SOURCE_DIR}/" native_root)
  if(native_root MATCHES " ")
    string(APPEND native_root "\\")
  endif()
  target_compile_options(bf_options INTERFACE "/d1trimfile:${native_root}")
else()
  target_compile_options(bf_options INTERFACE -Wall -Wextra $<$<BOOL:${BF_WERROR}>:-Werror>)
  if(WIN32)
    # With backslashes, as Windows paths read.
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsFileNames.cmake)
    bf_windows_file_names(bf_options)
  else()
    target_compile_options(bf_options INTERFACE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
  endif()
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
