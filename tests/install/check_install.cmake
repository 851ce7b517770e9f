# Installs the build into a scratch DESTDIR, as a packager would, and checks what lands where
# and that the program is stripped; then renders the installed (compressed) manual page with
# every groff warning on.
# -DBUILD_DIR=... -DSCRATCH=... [-DAFTER_SAMPLE_IN=SOURCE_DIR]
# AFTER_SAMPLE_IN: `cmake --install` straight after `sh tools/run-sample`, which builds only a
# few targets. The files a build makes for the install alone are removed first and the
# script's targets (as it names them) built again; the program itself is up to date.
if(AFTER_SAMPLE_IN)
  file(READ "${AFTER_SAMPLE_IN}/tools/run-sample" script)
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
endif()

file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${SCRATCH}"
          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

foreach(path usr/bin/usercredit usr/share/man/man1/usercredit.1.gz
             usr/share/doc/usercredit/copyright usr/share/doc/usercredit/changelog.gz
             usr/share/bash-completion/completions/usercredit)
  if(NOT EXISTS "${SCRATCH}/${path}")
    message(FATAL_ERROR "not installed: /${path}\n${out}")
  endif()
endforeach()

# Installed stripped, with no symbol table and no debugging sections left.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -S --wide "${SCRATCH}/usr/bin/usercredit"
                RESULT_VARIABLE rc OUTPUT_VARIABLE sections ERROR_VARIABLE sections)
if(NOT rc EQUAL 0 OR NOT sections MATCHES "\\.text" OR sections MATCHES "\\.symtab|\\.debug_")
  message(FATAL_ERROR "the installed program is not stripped:\n${sections}")
endif()

find_program(GROFF groff)
find_program(GZIP gzip)
if(NOT GROFF OR NOT GZIP)
  message(FATAL_ERROR "groff and gzip are needed to check the manual page (Debian: groff-base)")
endif()
execute_process(
  COMMAND ${GZIP} -dc "${SCRATCH}/usr/share/man/man1/usercredit.1.gz"
  COMMAND ${GROFF} -man -ww -z
  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "the manual page does not render cleanly:\n${warnings}")
endif()
