# Planted faults: builds of the plug-in, each with one changed behaviour, that mdhost
# compare must tell from the real build on a replayed day (tests/replay_compare_test.cpp).
# No fault lives in src/: at build time cmake/plant_fault.cmake copies the sources into the
# build tree and makes one textual substitution, which must match exactly once, so a change
# of the code that moves the text fails the build loudly instead of planting nothing.
#
# mdlink_fault(NAME FILE TEXT REPLACEMENT): FILE under src/.
function(mdlink_fault name file text replacement)
  set(MDLINK_FAULT_${name}_FILE "${file}" PARENT_SCOPE)
  set(MDLINK_FAULT_${name}_TEXT "${text}" PARENT_SCOPE)
  set(MDLINK_FAULT_${name}_REPLACEMENT "${replacement}" PARENT_SCOPE)
  set(names ${MDLINK_FAULT_NAMES} ${name})
  set(MDLINK_FAULT_NAMES ${names} PARENT_SCOPE)
endfunction()

# A watched column left out: a change of the upper price limit alone is not published.
mdlink_fault(watched_up_limit streams/hkhq_rows.cpp
  "ColumnDiffers(old, now, CHkhqRows::kUpLimit) ||" "false ||")
# A record type mis-compared: the trading control "C" taken for "H" in the quote's remark.
mdlink_fault(remark_mixed_up streams/hkhq_stream.cpp
  "if (StartsWith(rec->szTradeCtrl, \"C\")) return \"001\";"
  "if (StartsWith(rec->szTradeCtrl, \"H\")) return \"001\";")
# A replaced file not followed: the reader keeps the file it opened.
mdlink_fault(rename_not_followed dbf/process_dbf.cpp
  "return mdos::IsSameFile(file, path);" "return file.IsValid() || path == nullptr;")
# A wrong column in a reply: query 392's surplus quota read from the initial quota.
mdlink_fault(quota_from_initial queries/query392.cpp
  "m_dbf392.FieldIndex(\"SCSYED\")" "m_dbf392.FieldIndex(\"SCCSED\")")

if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(MDLINK_FAULT_LIBRARIES "")
file(GLOB_RECURSE mdlink_fault_tree CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*
  ${CMAKE_SOURCE_DIR}/host/* ${CMAKE_SOURCE_DIR}/lib/*)
foreach(name ${MDLINK_FAULT_NAMES})
  set(root ${CMAKE_BINARY_DIR}/faults/${name})
  set(copies "")
  foreach(source ${MDLINK_SOURCES})
    get_filename_component(full ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${full})
    list(APPEND copies ${root}/${relative})
  endforeach()
  # Every other copied file is named too, so that the build knows the headers come from this
  # step and compiles again what includes one the step rewrote, in the same run.
  set(byproducts "")
  foreach(full ${mdlink_fault_tree})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${full})
    if(NOT ${root}/${relative} IN_LIST copies)
      list(APPEND byproducts ${root}/${relative})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${copies} BYPRODUCTS ${byproducts}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DROOT=${root} -DNAME=${name}
      -DTABLE=${CMAKE_CURRENT_LIST_FILE} -P ${CMAKE_SOURCE_DIR}/cmake/plant_fault.cmake
    DEPENDS ${mdlink_fault_tree} ${CMAKE_CURRENT_LIST_FILE}
      ${CMAKE_SOURCE_DIR}/cmake/plant_fault.cmake
    COMMENT "Planting the fault ${name}")
  add_library(mdlink_fault_${name} SHARED ${copies} ${CMAKE_SOURCE_DIR}/src/mdlink_so.cpp)
  set_target_properties(mdlink_fault_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/faults OUTPUT_NAME mdlink_${name})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(mdlink_fault_${name} PRIVATE -fexec-charset=GBK)
  endif()
  target_compile_definitions(mdlink_fault_${name} PRIVATE
    MDLINK_VERSION_TEXT="${PROJECT_VERSION}")
  target_link_libraries(mdlink_fault_${name} PRIVATE corert msgbus tplparse xmlbounded
    tinyxml_dep Threads::Threads)
  target_link_options(mdlink_fault_${name} PRIVATE ${MDLINK_NO_UNDEFINED}
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/frame/mdlink.map)
  list(APPEND MDLINK_FAULT_LIBRARIES mdlink_fault_${name})
endforeach()
