# The Debian package, made by `cpack -G DEB` in the build folder, and the documentation files
# that `cmake --install` puts beside the program: the manual page and the changelog
# compressed, the licence in Debian's machine-readable copyright format. Lintian accepts the
# package; the packaging test runs it.

# Who answers for the package: "Full Name <address>". Taken from DEBFULLNAME and DEBEMAIL,
# as Debian's own tools do, else from git's user.name and user.email for this tree; with
# none of these, `cpack -G DEB` refuses instead of shipping a made-up address.
if(NOT DEFINED CACHE{USERCREDIT_MAINTAINER})
  set(maintainer "")
  if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} config user.name
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} config user.email
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(git_name AND git_email)
        set(maintainer "${git_name} <${git_email}>")
      endif()
    endif()
  endif()
  set(USERCREDIT_MAINTAINER "${maintainer}" CACHE STRING
      "The Debian package's maintainer, as \"Full Name <address>\"")
endif()
if(USERCREDIT_MAINTAINER STREQUAL "")
  message(STATUS "No package maintainer: set -DUSERCREDIT_MAINTAINER=\"Full Name <address>\" "
                 "before making the Debian package")
endif()

find_program(GZIP gzip REQUIRED)
set(doc_out ${PROJECT_BINARY_DIR}/doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${doc_out}/changelog @ONLY)
foreach(pair "${PROJECT_SOURCE_DIR}/doc/usercredit.1|usercredit.1.gz"
             "${doc_out}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 input)
  list(GET pair 1 output)
  add_custom_command(
    OUTPUT ${doc_out}/${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP} -DINPUT=${input} -DOUTPUT=${doc_out}/${output}
            -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    DEPENDS ${input} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    COMMENT "Compressing ${output}")
  list(APPEND compressed_docs ${doc_out}/${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})
# `cmake --install` installs them, so the program's own build makes them too: a build of the
# program alone (tools/run-sample builds no more) can be installed.
add_dependencies(usercredit compressed_docs)

# The copyright file carries LICENSE itself: its permission text, each line indented and
# blank lines as " .", as the format wants.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" at)
string(SUBSTRING "${license}" ${at} -1 license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
set(LICENSE_BODY " ${license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${doc_out}/copyright @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)

install(FILES ${doc_out}/usercredit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The bash completion goes where bash-completion loads it from on demand: its pkg-config
# completionsdir, taken relative to bash-completion's own prefix so that it lands under this
# install's prefix (and DESTDIR, and the package) too; without bash-completion at configure
# time, the folder it would name.
set(bash_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
pkg_check_modules(BASH_COMPLETION QUIET bash-completion)
if(BASH_COMPLETION_FOUND)
  pkg_get_variable(bash_completion_pc_dir bash-completion completionsdir)
  pkg_get_variable(bash_completion_pc_prefix bash-completion prefix)
  string(LENGTH "${bash_completion_pc_prefix}/" prefix_length)
  string(SUBSTRING "${bash_completion_pc_dir}" 0 ${prefix_length} dir_start)
  if(bash_completion_pc_prefix AND dir_start STREQUAL "${bash_completion_pc_prefix}/")
    string(SUBSTRING "${bash_completion_pc_dir}" ${prefix_length} -1 bash_completion_dir)
  endif()
endif()
set(USERCREDIT_BASH_COMPLETION_DIR "${bash_completion_dir}" CACHE STRING
    "Where the bash completion script is installed, relative to the prefix")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/usercredit
        DESTINATION ${USERCREDIT_BASH_COMPLETION_DIR})
install(FILES ${doc_out}/copyright ${doc_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME usercredit)
set(CPACK_PACKAGE_VENDOR "usercredit maintainers")
set(CPACK_PACKAGE_CONTACT "${USERCREDIT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${USERCREDIT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulk credit maintenance for a RemoteAccess BBS user base")
# The extended description, as Debian shows it: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "usercredit is the system operator's tool for the credits of a RemoteAccess BBS."
  "It finds the BBS through the RA environment variable, reads CONFIG.RA and runs"
  "one of four operations on the Credit field of every user in USERS.BBS:"
  "Fix Zero (every credit of 0 or less becomes 1), Add, Subtract and Limit."
  ""
  "It shows the 80x25 DOS-look screen the sysop knows, in any Linux terminal,"
  "locally, over SSH or in tmux, and lists every record it changes. The DOS paths"
  "stored in the BBS files are mapped onto Linux folders whatever their case, so"
  "the files can come straight from DOS or be shared with a DOS emulator."
  ""
  "The same operations run from the command line too, for cron and systemd timers,"
  "with a dry run that changes nothing. Every pass keeps an undo journal, so"
  "`usercredit undo` takes the last pass back exactly.")
# The bash completion installed above is loaded by bash-completion, on demand; without it
# nothing completes (sourcing the file by hand still works).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# cpack strips with a bare `strip`, which keeps the .comment section dh_strip would drop:
# lintian's info-level binary-has-unneeded-section, a few hundred bytes, nothing to fix.
set(CPACK_STRIP_FILES ON)
# Debian wants folders rwxr-xr-x whatever the packager's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)
include(CPack)
