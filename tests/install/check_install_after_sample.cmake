# `cmake --install` straight after `sh tools/run-sample`: a build of only the targets that
# script builds installs everything, the manual page and the changelog included. The files a
# build makes for the install are removed first, the script's targets built again (the
# program itself is up to date), and the install's files checked in a scratch DESTDIR.
# -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=...
file(READ "${SOURCE_DIR}/tools/run-sample" script)
if(NOT script MATCHES "--target ([a-z_ ]+)")
  message(FATAL_ERROR "tools/run-sample names no --target list")
endif()
string(REPLACE " " ";" targets "${CMAKE_MATCH_1}")
file(REMOVE "${BUILD_DIR}/doc/usercredit.1.gz" "${BUILD_DIR}/doc/changelog.gz")
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target ${targets}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${targets} failed:\n${out}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${SCRATCH}"
          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install after building ${targets} failed:\n${out}")
endif()
foreach(path usr/bin/usercredit usr/share/man/man1/usercredit.1.gz
             usr/share/doc/usercredit/changelog.gz)
  if(NOT EXISTS "${SCRATCH}/${path}")
    message(FATAL_ERROR "not installed: /${path}\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
