# Builds the Debian package and checks that it carries the program, the manual page and the
# licence, names ncursesw among its dependencies (computed by dpkg-shlibdeps, not written by
# hand), recommends bash-completion, names the configured maintainer, and that lintian finds
# no error and no warning in it.
# A build with no maintainer must refuse to make a package instead.
# -DBUILD_DIR=... -DSCRATCH=...; with -DLINTIAN_ONLY=ON, lintian alone on the package an
# earlier run left in SCRATCH (a test of its own: lintian takes as long as all the rest).
if(LINTIAN_ONLY)
  file(GLOB debs "${SCRATCH}/*.deb")
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected the package in ${SCRATCH}, found: ${debs}")
  endif()
  # Info-level tags are shown but do not fail; each that remains is explained beside the
  # setting it comes from (packaging/debian.cmake).
  find_program(LINTIAN lintian)
  if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is needed to check the package (Debian: lintian)")
  endif()
  execute_process(
    COMMAND ${LINTIAN} --allow-root --fail-on error,warning --pedantic --info ${debs}
    RESULT_VARIABLE rc OUTPUT_VARIABLE tags ERROR_VARIABLE tags)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lintian does not accept the package:\n${tags}")
  endif()
  if(NOT tags STREQUAL "")
    message(STATUS "lintian notes:\n${tags}")
  endif()
  return()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

load_cache("${BUILD_DIR}" READ_WITH_PREFIX build_ USERCREDIT_MAINTAINER)
execute_process(
  COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${SCRATCH}/refused"
          -D CPACK_DEBIAN_PACKAGE_MAINTAINER=
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "USERCREDIT_MAINTAINER")
  message(FATAL_ERROR "cpack made a package without a maintainer:\n${out}")
endif()
if(NOT build_USERCREDIT_MAINTAINER)
  # Nothing more can be checked (a checkout with no git identity, say); the configure step
  # said what to set. The refusal above was the check.
  message("SKIPPED: this build has no USERCREDIT_MAINTAINER, so no package can be made; set "
          "DEBFULLNAME and DEBEMAIL (or git's user.name and user.email) and configure afresh")
  return()
endif()

execute_process(
  COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${SCRATCH}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs "${SCRATCH}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${SCRATCH}, found: ${debs}\n${out}")
endif()

execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libncursesw6")
  message(FATAL_ERROR "Depends does not name ncursesw: ${depends}")
endif()
# The completion it installs only loads with bash-completion, which a plain install lacks.
execute_process(COMMAND dpkg-deb --field ${debs} Recommends OUTPUT_VARIABLE recommends
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT recommends MATCHES "(^|, )bash-completion($|[ ,])")
  message(FATAL_ERROR "Recommends does not name bash-completion: '${recommends}'")
endif()
execute_process(COMMAND dpkg-deb --field ${debs} Maintainer OUTPUT_VARIABLE maintainer
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT maintainer STREQUAL build_USERCREDIT_MAINTAINER OR NOT maintainer MATCHES "^[^<]+ <[^>@]+@[^>]+>$")
  message(FATAL_ERROR "Maintainer is \"${maintainer}\", configured \"${build_USERCREDIT_MAINTAINER}\"")
endif()
execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents)
foreach(path "./usr/bin/usercredit" "./usr/share/man/man1/usercredit.1.gz"
             "./usr/share/doc/usercredit/copyright" "./usr/share/doc/usercredit/changelog.gz"
             "./usr/share/bash-completion/completions/usercredit")
  string(FIND "${contents}" "${path}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${path}:\n${contents}")
  endif()
endforeach()

# The copyright file is the licence, in the machine-readable format.
execute_process(COMMAND dpkg-deb --fsys-tarfile ${debs}
                COMMAND tar -xO ./usr/share/doc/usercredit/copyright
                OUTPUT_VARIABLE copyright)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
   OR NOT copyright MATCHES "\nLicense: Expat\n Permission is hereby granted"
   OR NOT copyright MATCHES "\nCopyright: 2026 usercredit maintainers\n")
  message(FATAL_ERROR "the copyright file is not the licence in Debian's format:\n${copyright}")
endif()
