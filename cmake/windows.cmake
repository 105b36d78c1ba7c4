# The Windows side of the build (MinGW-w64 cross build, see docs/windows.md). The libraries
# that Linux takes from Debian's packages are built here from Debian's sources, which
# scripts/windows.sh fetches into the build folder; nothing of them is in the repository.
if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is made with MinGW-w64 (cmake/toolchain-mingw*.cmake)")
endif()

set(MDLINK_TINYXML_SOURCE_DIR "" CACHE PATH "Unpacked Debian source of TinyXML 2.6.2")
set(MDLINK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

# Windows names its libraries without the "lib" prefix: mdlink.dll, msgbus.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# TinyXML as Debian builds it: tinyxml, its parser and its error texts, with the STL
# interface that Debian's header switches on.
if(NOT EXISTS ${MDLINK_TINYXML_SOURCE_DIR}/tinyxml.h)
  message(FATAL_ERROR "MDLINK_TINYXML_SOURCE_DIR must name the unpacked TinyXML source "
    "(scripts/windows.sh fetches it with apt-get source tinyxml)")
endif()
add_library(tinyxml_dep STATIC
  ${MDLINK_TINYXML_SOURCE_DIR}/tinyxml.cpp
  ${MDLINK_TINYXML_SOURCE_DIR}/tinyxmlparser.cpp
  ${MDLINK_TINYXML_SOURCE_DIR}/tinyxmlerror.cpp)
target_compile_definitions(tinyxml_dep PUBLIC TIXML_USE_STL)
target_include_directories(tinyxml_dep SYSTEM PUBLIC ${MDLINK_TINYXML_SOURCE_DIR})
# Third-party code: its warnings are not ours to fix.
target_compile_options(tinyxml_dep PRIVATE -w)

# GoogleTest from Debian's sources, built with the cross compiler.
if(MDLINK_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MDLINK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
endif()

# Links mdlink.dll with the module-definition file: the ten entry points under their plain
# names. 32-bit standard-call symbols carry an @N suffix: --kill-at strips it from the
# export names and --enable-stdcall-fixup lets the plain names of the file find them.
function(mdlink_windows_exports target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/frame/mdlink.def)
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
endfunction()
