# Fails when mdhost, which links the plug-in's code statically for "mdhost check", puts any
# symbol that code defines into its dynamic symbol table: the plug-in library that mdhost
# loads could then bind to mdhost's copy instead of its own.
# Usage: cmake -DHOST=mdhost -DCORE=libmdlink_core.a -P check_host_symbols.cmake
execute_process(COMMAND nm -D --defined-only ${HOST} OUTPUT_VARIABLE host_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${HOST}")
endif()
execute_process(COMMAND nm --defined-only --extern-only ${CORE} OUTPUT_VARIABLE core_out
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${CORE}")
endif()
# The plug-in's own definitions: strong symbols of its objects (weak template instances and
# inline functions of the standard library are shared with every program).
string(REGEX MATCHALL "[0-9a-f]+ [TDBR] [^\n]+" core_lines "${core_out}")
set(own "")
foreach(line ${core_lines})
  string(REGEX REPLACE "^[0-9a-f]+ [TDBR] " "" name "${line}")
  list(APPEND own ${name})
endforeach()
list(LENGTH own own_count)
if(own_count LESS 100)
  message(FATAL_ERROR "${CORE} defines only ${own_count} symbols: not the plug-in's code?")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" host_lines "${host_out}")
set(leaked "")
foreach(line ${host_lines})
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  list(FIND own ${name} at)
  if(NOT at EQUAL -1)
    list(APPEND leaked ${name})
  endif()
endforeach()
if(leaked)
  message(FATAL_ERROR "${HOST} exports the plug-in's symbols: ${leaked}")
endif()
message(STATUS "${HOST}: none of the ${own_count} symbols of ${CORE} is exported")
