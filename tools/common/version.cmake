# Run at build time: writes OUTPUT, the project's version and the git
# revision of SOURCE_DIR when it is a git checkout, rewriting the file only
# when its text changes, so a rebuild recompiles nothing for an unchanged
# revision.
find_package(Git QUIET)
set(revision "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty
                  --abbrev=12 --exclude "*"
                  OUTPUT_VARIABLE revision ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    set(revision "")
  endif()
endif()
set(text "// Written by tools/common/version.cmake at build time.\n"
         "#define BF_PROJECT_VERSION \"${VERSION}\"\n"
         "#define BF_GIT_REVISION \"${revision}\"\n")
string(CONCAT text ${text})
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
