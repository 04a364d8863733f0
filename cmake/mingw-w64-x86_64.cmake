# Cross-build for 64-bit Windows with MinGW-w64, posix thread model (the one
# whose libstdc++ has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BF_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BF_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${BF_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BF_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers of the target only (the toolchain's own and those
# scripts/build-windows-deps installs); programs of the build machine.
if(NOT BF_MINGW_PREFIX)
  get_filename_component(BF_MINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.deps/mingw/prefix" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${BF_MINGW_TRIPLET} ${BF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE FILEPATH "Runs the target's programs")

# Programs carry the C++ run time in them, as the module does, so they run
# where no MinGW DLL is installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
