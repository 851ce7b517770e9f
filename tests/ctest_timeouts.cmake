# Read by ctest each time it runs, after the lists of the tests found in the test programs:
# ctest's own limit for each of them, the last resort behind the tests' own deadlines, stretched
# as those are by USERCREDIT_TEST_TIMEOUT_SCALE as ctest is given it (timeout_scale.cmake) and
# three times as long in a sanitizer build.
# tests/CMakeLists.txt sets usercredit_build_slowdown and usercredit_timeouts, a list of
# "LIST_VARIABLE=SECONDS" at an unloaded machine's speed.
include(${CMAKE_CURRENT_LIST_DIR}/timeout_scale.cmake)
foreach(usercredit_entry IN LISTS usercredit_timeouts)
  string(REGEX MATCH "^(.*)=([0-9]+)$" usercredit_ignored "${usercredit_entry}")
  set(usercredit_list "${CMAKE_MATCH_1}")
  math(EXPR usercredit_seconds
       "(${CMAKE_MATCH_2} * ${usercredit_build_slowdown} * ${usercredit_scale_milli} + 999) / 1000")
  if(${usercredit_list})
    set_tests_properties(${${usercredit_list}} PROPERTIES TIMEOUT ${usercredit_seconds})
  endif()
endforeach()
