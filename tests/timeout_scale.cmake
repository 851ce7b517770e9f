# USERCREDIT_TEST_TIMEOUT_SCALE as thousandths in usercredit_scale_milli: a positive number
# such as 3 or 2.5; 1000 when unset or not a number. Read at configure time by
# tests/CMakeLists.txt and each time ctest runs by ctest_timeouts.cmake.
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
