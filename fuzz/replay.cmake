# Replayers of the fuzz targets for the test suite: each runs its seed corpus and the inputs
# kept from earlier failures once, under whatever sanitizers the build uses.
set(MDLINK_FUZZ_TARGETS dbf xml tplparse msgdecode)
foreach(target ${MDLINK_FUZZ_TARGETS})
  add_executable(replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${target}.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(replay_${target} PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME fuzz_replay_${target} COMMAND replay_${target}
    ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target} ${CMAKE_SOURCE_DIR}/fuzz/regressions/${target})
endforeach()
target_link_libraries(replay_dbf PRIVATE mdlink_core)
target_link_libraries(replay_xml PRIVATE mdlink_core)
target_link_libraries(replay_tplparse PRIVATE tplparse)
target_compile_definitions(replay_tplparse PRIVATE
  MDLINK_TEMPLATE_PATH="${CMAKE_SOURCE_DIR}/host/tplparse/SGTTemplate.xml")
target_link_libraries(replay_msgdecode PRIVATE msgdecode)
