# Read by ctest in a Windows build, after the cases of mdlink_tests are listed as entries
# (gtest_discover_tests, PRE_TEST, in mdlink_tests_TESTS). Two checks and one change:
#   - every TEST and TEST_F of the compiled sources (MDLINK_ENTRY_SOURCES) is an entry, so
#     a listing cut short under Wine cannot pass for a short suite;
#   - every skipped case (MDLINK_ENTRY_SKIPPED, items "Suite.Case|reason") is an entry;
#   - the skipped cases are disabled, so ctest reports them as not run, and their reasons
#     are printed.
# A failed check stops ctest before it runs anything, and it exits non-zero.
cmake_policy(VERSION 3.16)

set(missing)
foreach(source IN LISTS MDLINK_ENTRY_SOURCES)
  file(STRINGS ${source} others REGEX "^[ \t]*(TEST_P|TYPED_TEST|INSTANTIATE_|GTEST_TEST|FRIEND_TEST)")
  if(others)
    message(FATAL_ERROR "${source} declares cases this check does not read: ${others}")
  endif()
  file(STRINGS ${source} declarations REGEX "^[ \t]*TEST(_F)?\\(")
  foreach(line IN LISTS declarations)
    if(NOT line MATCHES "^[ \t]*TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
      message(FATAL_ERROR "${source}: a case declared on more than one line: ${line}")
    endif()
    if(NOT "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}" IN_LIST mdlink_tests_TESTS)
      list(APPEND missing "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
    endif()
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "mdlink_tests does not list these cases of its sources:\n  ${missing}")
endif()

foreach(item IN LISTS MDLINK_ENTRY_SKIPPED)
  string(FIND "${item}" "|" bar)
  string(SUBSTRING "${item}" 0 ${bar} case)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${item}" ${bar} -1 reason)
  if(NOT case IN_LIST mdlink_tests_TESTS)
    message(FATAL_ERROR "${case} is skipped on Windows but mdlink_tests has no such case")
  endif()
  set_tests_properties(${case} PROPERTIES DISABLED TRUE)
  message("not run on Windows: ${case}: ${reason}")
endforeach()
