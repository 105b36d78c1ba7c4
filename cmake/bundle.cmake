# The release: what `cmake --install` puts under its prefix (the bundle that
# scripts/package.sh strips and packs, one archive per target), and on Linux the Debian
# package that CPack builds (component "deb").
#
# The bundle: everything that runs sits in bin/, as a host installs its plug-ins: the
# plug-in with SGTTemplate.xml beside it (the plug-in looks for the template beside the
# host's executable), the programs, and the host stand-ins the programs need. A production
# host brings its own msgbus, corert and tplparse; README.txt lists the stand-ins as the
# test host's.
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
  set(MDLINK_BIN "bin\\")
  set(MDLINK_EXE ".exe")
  set(MDLINK_DAY "C:\\mdlink-day")
  set(MDLINK_SEP "\\")
  set(MDLINK_TINYXML_NOTE "The plug-in carries TinyXML and the C++ runtime; it needs no DLL but the host's.")
else()
  set(MDLINK_BUNDLE_SYSTEM "linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(MDLINK_PLUGIN_FILE libmdlink.so)
  set(MDLINK_STAND_IN_FILES "libcorert.so, libmsgbus.so, libtplparse.so")
  set(MDLINK_PROGRAM_FILES "mdhost, mdsim, mdsoak")
  set(MDLINK_PROGRAMS mdhost mdsim mdsoak)
  set(MDLINK_BIN "bin/")
  set(MDLINK_EXE "")
  set(MDLINK_DAY "/tmp/mdlink-day")
  set(MDLINK_SEP "/")
  set(MDLINK_TINYXML_NOTE "On Linux the plug-in and mdhost need Debian's libtinyxml2.6.2v5 (apt install\nlibtinyxml2.6.2v5); the Debian package mdlink_@PROJECT_VERSION@_amd64.deb installs it with them.")
endif()
set(MDLINK_SHIPPED mdlink corert msgbus tplparse)
set(CPACK_PACKAGE_CONTACT "mdlink developers <mdlink-dev@example.org>")
if(MDLINK_TOOLS AND TARGET mdhost)
  list(APPEND MDLINK_SHIPPED ${MDLINK_PROGRAMS})
endif()

# Every shipped Windows binary says what it is and its version in its file properties.
if(WIN32)
  mdlink_version_resource(mdlink "mdlink market-data plug-in (Shenzhen-Hong Kong connect)")
  mdlink_version_resource(corert "mdlink test host stand-in: runtime (corert)")
  mdlink_version_resource(msgbus "mdlink test host stand-in: message bus (msgbus)")
  mdlink_version_resource(tplparse "mdlink test host stand-in: template parser (tplparse)")
  if(MDLINK_TOOLS AND TARGET mdhost)
    mdlink_version_resource(mdhost "mdhost: runs and checks the mdlink plug-in")
    mdlink_version_resource(mdsim "mdsim: exchange simulator for mdlink")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/third_party.cmake)

# ---- The bundle (component "bundle", the default of `cmake --install`) ----------------
# The programs and the plug-in find the stand-ins (and the plug-in) in their own folder.
set_target_properties(${MDLINK_SHIPPED} PROPERTIES INSTALL_RPATH "$ORIGIN")
# Import libraries are for linking against the stand-ins; the bundle carries none (they
# are component "devel", installed only when named).
install(TARGETS ${MDLINK_SHIPPED}
  RUNTIME DESTINATION bin COMPONENT bundle
  LIBRARY DESTINATION bin COMPONENT bundle
  ARCHIVE DESTINATION lib COMPONENT devel EXCLUDE_FROM_ALL)
install(FILES ${MDLINK_TEMPLATE} DESTINATION bin COMPONENT bundle)
# `cmake --build B --target bundle` builds everything the install rules take (and no
# tests), so that `cmake --install B` works after it; the demo builds it.
add_custom_target(bundle)
add_dependencies(bundle ${MDLINK_SHIPPED})

string(CONFIGURE "${MDLINK_TINYXML_NOTE}" MDLINK_TINYXML_NOTE @ONLY)
if(WIN32)
  set(bundle_text_style CRLF)
else()
  set(bundle_text_style UNIX)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/README-BUNDLE.txt.in
  ${CMAKE_BINARY_DIR}/bundle/README.txt @ONLY NEWLINE_STYLE ${bundle_text_style})
# The sample configuration in the form of the bundle's system: on Windows backslash paths
# under D:\exchange and CRLF line ends, as Notepad and the host's own INI files have them.
file(READ ${CMAKE_SOURCE_DIR}/packaging/host.ini host_ini)
if(WIN32)
  string(REGEX REPLACE "=/data/exchange/" "=D:\\\\exchange\\\\" host_ini "${host_ini}")
  string(REPLACE "`bin/mdsim init DIR`" "`bin\\mdsim.exe init DIR`" host_ini "${host_ini}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/bundle/host.ini.in "${host_ini}")
configure_file(${CMAKE_BINARY_DIR}/bundle/host.ini.in ${CMAKE_BINARY_DIR}/bundle/host.ini
  @ONLY NEWLINE_STYLE ${bundle_text_style})
install(FILES ${CMAKE_BINARY_DIR}/bundle/README.txt ${CMAKE_BINARY_DIR}/bundle/host.ini
  LICENSE CHANGELOG.md ${MDLINK_THIRD_PARTY_FILE}
  DESTINATION . COMPONENT bundle)
install(FILES docs/install.md docs/messages.md docs/tools.md DESTINATION docs COMPONENT bundle)

# ---- The Debian package of the Linux plug-in (component "deb") -------------------------
# /usr/lib/TRIPLET/mdlink holds the plug-in and its template, nothing else, so a host that
# loads the plug-in from there finds its own msgbus, corert and tplparse. The programs with
# the stand-ins they need live in its tools/ folder, where links name the plug-in and the
# template, as in the bundle's bin/.
if(NOT WIN32)
  set(MDLINK_DEB_DIR ${CMAKE_INSTALL_LIBDIR}/mdlink)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(MDLINK_DEB_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/mdlink)
  endif()
  install(TARGETS mdlink LIBRARY DESTINATION ${MDLINK_DEB_DIR} COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${MDLINK_TEMPLATE} DESTINATION ${MDLINK_DEB_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT deb EXCLUDE_FROM_ALL)
  install(TARGETS corert msgbus tplparse LIBRARY DESTINATION ${MDLINK_DEB_DIR}/tools
    COMPONENT deb EXCLUDE_FROM_ALL)
  if(MDLINK_TOOLS AND TARGET mdhost)
    install(TARGETS ${MDLINK_PROGRAMS} RUNTIME DESTINATION ${MDLINK_DEB_DIR}/tools
      COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
  set(deb_links ${CMAKE_BINARY_DIR}/deb-links)
  file(MAKE_DIRECTORY ${deb_links})
  file(CREATE_LINK ../libmdlink.so ${deb_links}/libmdlink.so SYMBOLIC)
  file(CREATE_LINK ../SGTTemplate.xml ${deb_links}/SGTTemplate.xml SYMBOLIC)
  install(FILES ${deb_links}/libmdlink.so ${deb_links}/SGTTemplate.xml
    DESTINATION ${MDLINK_DEB_DIR}/tools COMPONENT deb EXCLUDE_FROM_ALL)
  # The copyright file: mdlink's licence, then what the package's binaries carry.
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
  file(READ ${MDLINK_THIRD_PARTY_FILE} third_party_text)
  file(WRITE ${CMAKE_BINARY_DIR}/deb-doc/copyright.new "${licence_text}\n${third_party_text}")
  configure_file(${CMAKE_BINARY_DIR}/deb-doc/copyright.new ${CMAKE_BINARY_DIR}/deb-doc/copyright
    COPYONLY)
  # A native package's changelog: the version's entry, dated by the commit
  # (SOURCE_DATE_EPOCH), pointing to CHANGELOG.md for what changed.
  string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${CMAKE_BINARY_DIR}/deb-doc/changelog
    "mdlink (${PROJECT_VERSION}) stable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}; the changes are in\n"
    "    /usr/share/doc/mdlink/CHANGELOG.md.gz.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${deb_date}\n")
  foreach(doc changelog CHANGELOG.md)
    if(doc STREQUAL "CHANGELOG.md")
      set(doc_source ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
    else()
      set(doc_source ${CMAKE_BINARY_DIR}/deb-doc/${doc})
    endif()
    execute_process(COMMAND gzip -9nc ${doc_source}
      OUTPUT_FILE ${CMAKE_BINARY_DIR}/deb-doc/${doc}.gz)
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/deb-doc/copyright ${CMAKE_BINARY_DIR}/deb-doc/changelog.gz
    ${CMAKE_BINARY_DIR}/deb-doc/CHANGELOG.md.gz docs/install.md
    DESTINATION share/doc/mdlink COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME mdlink)
set(CPACK_PACKAGE_VENDOR "mdlink developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "market-data plug-in for the Shenzhen-Hong Kong Stock Connect")
set(CPACK_PACKAGE_DESCRIPTION
  "mdlink is a plug-in library that a market-data server loads: it follows\n"
  "the exchange's real-time dBASE files and dated reference files, publishes\n"
  "their rows through the host's callbacks and answers the host's queries.\n"
  "The package holds the plug-in and its template in\n"
  "/usr/lib/TRIPLET/mdlink, and in its tools folder mdhost (which\n"
  "runs and checks the plug-in), mdsim and mdsoak with the test host's\n"
  "stand-in libraries.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
string(REPLACE "TRIPLET" "${CMAKE_LIBRARY_ARCHITECTURE}" CPACK_PACKAGE_DESCRIPTION
  "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};mdlink;deb;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_stripped.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/mdlink-${PROJECT_VERSION}-Linux/usr/${MDLINK_DEB_DIR}/tools")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
