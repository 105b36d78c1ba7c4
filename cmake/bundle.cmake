# The release bundle: what `cmake --install` puts under its prefix and what CPack packs, one
# archive per target (scripts/package.sh). Everything that runs sits in bin/, as a host
# installs its plug-ins: the plug-in with SGTTemplate.xml beside it (the plug-in looks for
# the template beside the host's executable), the programs, and the host stand-ins the
# programs need. A production host brings its own msgbus, corert and tplparse;
# README-BUNDLE.txt lists the stand-ins as the test host's.
include(GNUInstallDirs)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MDLINK_BUNDLE_SYSTEM win64)
  else()
    set(MDLINK_BUNDLE_SYSTEM win32)
  endif()
  set(MDLINK_PLUGIN_FILE mdlink.dll)
  set(MDLINK_STAND_IN_FILES "corert.dll, msgbus.dll, tplparse.dll")
  set(MDLINK_PROGRAM_FILES "mdhost.exe, mdsim.exe")
  set(MDLINK_PROGRAMS mdhost mdsim)
else()
  set(MDLINK_BUNDLE_SYSTEM "linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(MDLINK_PLUGIN_FILE libmdlink.so)
  set(MDLINK_STAND_IN_FILES "libcorert.so, libmsgbus.so, libtplparse.so")
  set(MDLINK_PROGRAM_FILES "mdhost, mdsim, mdsoak")
  set(MDLINK_PROGRAMS mdhost mdsim mdsoak)
endif()

# The programs and the plug-in find the stand-ins (and the plug-in) in their own folder.
set_target_properties(mdlink corert msgbus tplparse PROPERTIES INSTALL_RPATH "$ORIGIN")
# Import libraries are for linking against the stand-ins; the bundle carries none.
install(TARGETS mdlink corert msgbus tplparse
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION bin
  ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES ${MDLINK_TEMPLATE} DESTINATION bin)
# `cmake --build B --target bundle` builds everything the install rules take (and no
# tests), so that `cmake --install B` works after it; the demo builds it.
add_custom_target(bundle)
add_dependencies(bundle mdlink corert msgbus tplparse)
if(MDLINK_TOOLS AND TARGET mdhost)
  set_target_properties(${MDLINK_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${MDLINK_PROGRAMS} RUNTIME DESTINATION bin)
  add_dependencies(bundle ${MDLINK_PROGRAMS})
endif()

configure_file(${CMAKE_SOURCE_DIR}/packaging/README-BUNDLE.txt.in
  ${CMAKE_BINARY_DIR}/README-BUNDLE.txt @ONLY)
install(FILES README.md ${CMAKE_BINARY_DIR}/README-BUNDLE.txt packaging/host.ini
  DESTINATION .)
file(GLOB MDLINK_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${MDLINK_DOCS} DESTINATION docs)

set(CPACK_PACKAGE_NAME mdlink)
set(CPACK_PACKAGE_VENDOR mdlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "mdlink-${PROJECT_VERSION}-${MDLINK_BUNDLE_SYSTEM}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
