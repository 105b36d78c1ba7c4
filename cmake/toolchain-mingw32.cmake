# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix thread model, which
# std::thread needs). The runtime libraries are linked statically into every binary, so a
# program needs no DLL beside it but ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MDLINK_MINGW_TRIPLET i686-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
