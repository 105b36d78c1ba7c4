# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the Debian package's files before they are
# packed: each binary is replaced by its stripped twin of the bundle, which scripts/package.sh
# made beside its debug file (MDLINK_STRIPPED_BIN names that bin/ folder), so the package's
# binaries name the same .debug files as the bundle's.
set(stripped $ENV{MDLINK_STRIPPED_BIN})
if(NOT stripped OR NOT IS_DIRECTORY "${stripped}")
  message(FATAL_ERROR "MDLINK_STRIPPED_BIN must name the stripped bundle's bin/ folder "
    "(scripts/package.sh builds the Debian package)")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(replaced 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  if(NOT EXISTS "${stripped}/${name}")
    message(FATAL_ERROR "no stripped ${name} in ${stripped}")
  endif()
  file(COPY_FILE "${stripped}/${name}" "${file}")
  # Libraries are not programs: read-only for all, as Debian installs them.
  if(name MATCHES "\\.so$")
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  math(EXPR replaced "${replaced} + 1")
endforeach()
if(replaced EQUAL 0)
  message(FATAL_ERROR "no binary found in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
message(STATUS "mdlink: ${replaced} binaries of the package are the bundle's stripped ones")
