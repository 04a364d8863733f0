# Windows builds record __FILE__ with backslashes, as Windows paths read:
# one -fmacro-prefix-map per source folder maps its absolute path to the
# folder relative to the source root with backslashes. GCC applies the last
# matching map given, so parents come first and the deepest folder wins.
# -ffile-prefix-map would take precedence over all of them, so debug
# information gets its own map.
# The maps go to the compiler in a response file: a CMake list cannot hold
# an item that ends in a backslash, and the command lines stay short.
function(bf_windows_file_names target)
  file(GLOB tops LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  list(FILTER tops EXCLUDE REGEX "^(build|out|\\..*)$")
  set(sources "")
  foreach(top IN LISTS tops)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${top})
      file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR}
           ${CMAKE_SOURCE_DIR}/${top}/*.h ${CMAKE_SOURCE_DIR}/${top}/*.cpp)
      list(APPEND sources ${found})
    endif()
  endforeach()
  set(folders "")
  foreach(source IN LISTS sources)
    get_filename_component(folder ${source} DIRECTORY)
    while(folder)
      list(APPEND folders ${folder})
      get_filename_component(folder ${folder} DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(lines "\"-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=\"\n")
  foreach(folder IN LISTS folders)
    set(old_prefix "${CMAKE_SOURCE_DIR}/${folder}/")
    string(REPLACE "/" "\\" new_prefix "${folder}/")
    # In a response file a backslash escapes the next character.
    set(map "-fmacro-prefix-map=${old_prefix}=${new_prefix}")
    string(REPLACE "\\" "\\\\" map "${map}")
    string(REPLACE "\"" "\\\"" map "${map}")
    string(APPEND lines "\"${map}\"\n")
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/windowsFileNames.rsp)
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}" @ONLY)
  target_compile_options(${target} INTERFACE "-fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=" "@${file}")
endfunction()
