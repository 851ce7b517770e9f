# Read by ctest each time it runs, after the lists of the tests found in the test programs:
# ctest's own limit for each of them, the last resort behind the tests' own deadlines, stretched
# as those are by USERCREDIT_TEST_TIMEOUT_SCALE as ctest is given it (a positive number, such as
# 3 or 2.5; 1 when unset or not a number) and three times as long in a sanitizer build.
# tests/CMakeLists.txt sets usercredit_build_slowdown and usercredit_timeouts, a list of
# "LIST_VARIABLE=SECONDS" at an unloaded machine's speed.
set(usercredit_scale_milli 1000)
set(usercredit_scale "$ENV{USERCREDIT_TEST_TIMEOUT_SCALE}")
if(usercredit_scale MATCHES "^0*([0-9]*)(\\.([0-9]*))?$" AND NOT usercredit_scale MATCHES "^\\.?$")
  string(REGEX MATCH "^0*([0-9]*)(\\.([0-9]*))?$" usercredit_ignored "${usercredit_scale}")
  set(usercredit_whole "${CMAKE_MATCH_1}")
  set(usercredit_fraction "${CMAKE_MATCH_3}000")
  string(SUBSTRING "${usercredit_fraction}" 0 3 usercredit_fraction)
  if(usercredit_whole STREQUAL "")
    set(usercredit_whole 0)
  endif()
  # 1FFF - 1000: the thousandths, without a leading zero for math() to misread.
  math(EXPR usercredit_milli "${usercredit_whole} * 1000 + 1${usercredit_fraction} - 1000")
  if(usercredit_milli GREATER 0)
    set(usercredit_scale_milli ${usercredit_milli})
  endif()
endif()
foreach(usercredit_entry IN LISTS usercredit_timeouts)
  string(REGEX MATCH "^(.*)=([0-9]+)$" usercredit_ignored "${usercredit_entry}")
  set(usercredit_list "${CMAKE_MATCH_1}")
  math(EXPR usercredit_seconds
       "(${CMAKE_MATCH_2} * ${usercredit_build_slowdown} * ${usercredit_scale_milli} + 999) / 1000")
  if(${usercredit_list})
    set_tests_properties(${${usercredit_list}} PROPERTIES TIMEOUT ${usercredit_seconds})
  endif()
endforeach()
