# The Windows side of the build (MinGW-w64 cross build, see docs/windows.md). The libraries
# that Linux takes from Debian's packages are built here from Debian's sources, which
# scripts/windows.sh fetches into the build folder; nothing of them is in the repository.
if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is made with MinGW-w64 (cmake/toolchain-mingw*.cmake)")
endif()

set(MDLINK_TINYXML_SOURCE_DIR "" CACHE PATH "Unpacked Debian source of TinyXML 2.6.2")
set(MDLINK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

# windows.h without the rarely used APIs and without the min and max macros.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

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

# The tools use two header-only libraries of Debian (CLI11, nlohmann-json). Their headers
# are the same for every target, but /usr/include as a whole must not shadow MinGW's C
# library, so the two folders are copied into the build tree and used from there.
if(MDLINK_TOOLS AND EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  set(MDLINK_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
  foreach(folder CLI nlohmann)
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing (scripts/deps.sh installs it)")
    endif()
    file(COPY /usr/include/${folder} DESTINATION ${MDLINK_HEADER_ONLY_DIR})
  endforeach()
  set(CLI11_INCLUDE_DIR ${MDLINK_HEADER_ONLY_DIR} CACHE PATH "CLI11 headers" FORCE)
  # What find_package(nlohmann_json) finds: a configuration naming the copied headers.
  set(nlohmann_config ${CMAKE_BINARY_DIR}/header-only-config)
  file(WRITE ${nlohmann_config}/nlohmann_jsonConfig.cmake
    "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
    "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
    "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
    "    INTERFACE_INCLUDE_DIRECTORIES ${MDLINK_HEADER_ONLY_DIR})\n"
    "endif()\n")
  file(READ /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake nlohmann_version)
  file(WRITE ${nlohmann_config}/nlohmann_jsonConfigVersion.cmake "${nlohmann_version}")
  set(nlohmann_json_DIR ${nlohmann_config} CACHE PATH "nlohmann-json configuration" FORCE)
endif()

# Links mdlink.dll with the module-definition file: the ten entry points under their plain
# names. 32-bit standard-call symbols carry an @N suffix: --kill-at strips it from the
# export names and --enable-stdcall-fixup lets the plain names of the file find them.
function(mdlink_windows_exports target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/frame/mdlink.def)
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
endfunction()

# Gives a shipped DLL or EXE a version resource (cmake/version.rc.in): the project version
# as file and product version, and the description Windows shows in the file's properties.
enable_language(RC)
function(mdlink_version_resource target description)
  get_target_property(type ${target} TYPE)
  set(MDLINK_RC_NAME ${target})
  set(MDLINK_RC_DESCRIPTION "${description}")
  if(type STREQUAL "EXECUTABLE")
    set(MDLINK_RC_TYPE VFT_APP)
    set(MDLINK_RC_FILE ${target}.exe)
  else()
    set(MDLINK_RC_TYPE VFT_DLL)
    set(MDLINK_RC_FILE ${target}.dll)
  endif()
  set(MDLINK_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
  if(NOT MDLINK_VERSION_TWEAK)
    set(MDLINK_VERSION_TWEAK 0)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in
    ${CMAKE_BINARY_DIR}/version-resources/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version-resources/${target}.rc)
endfunction()
