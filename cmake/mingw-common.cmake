# Shared part of the MinGW-w64 toolchain files; MDLINK_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${MDLINK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MDLINK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MDLINK_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MDLINK_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MDLINK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each binary: Wine (and a customer's host) then
# needs none of the toolchain's DLLs. -static-libstdc++ alone would switch the link back to
# dynamic libraries before the compiler driver's own -lpthread, so -static makes the whole
# link static; our own DLLs are still linked through their import libraries by full path.
set(MDLINK_MINGW_STATIC "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MDLINK_MINGW_STATIC}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MDLINK_MINGW_STATIC}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MDLINK_MINGW_STATIC}")
