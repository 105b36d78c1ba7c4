# Fails when a writable variable of the plug-in's code (in .data or .bss) is defined outside
# the files whose floor resets it: a process value anywhere else would outlive
# ResetPluginForTest and leak from one test into the next. A new one goes into its floor's
# globals file and that floor's Reset...ProcessValues.
execute_process(COMMAND objdump -t ${CORE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${CORE}")
endif()
set(resetting log.cpp.o settings.cpp.o data_callback.cpp.o udp_push.cpp.o query_reply.cpp.o
  globals.cpp.o instance.cpp.o os_calls.cpp.o)
string(REPLACE "\n" ";" lines "${out}")
set(object "")
set(stray "")
foreach(line ${lines})
  if(line MATCHES "^([^ ]+\\.o): +file format")
    set(object "${CMAKE_MATCH_1}")
  elseif(line MATCHES " O \\.(data|bss)[. \t]" AND NOT line MATCHES "\\.data\\.rel\\.ro")
    string(REGEX REPLACE ".* " "" symbol "${line}")
    # Compiler-made: exception personality references, guard variables, iostream's init.
    if(symbol MATCHES "^(DW\\.ref\\.|_ZGV|_ZStL8__ioinit)")
      continue()
    endif()
    list(FIND resetting "${object}" index)
    if(index EQUAL -1)
      list(APPEND stray "${object}: ${symbol}")
    endif()
  endif()
endforeach()
if(stray)
  string(REPLACE ";" "\n  " stray "${stray}")
  message(FATAL_ERROR "process values outside the files that reset them:\n  ${stray}")
endif()
message(STATUS "every process value lies in a file whose floor resets it")
