# Read by cpack for each package it makes.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "The Debian package needs a maintainer: configure the build with "
                      "-DUSERCREDIT_MAINTAINER=\"Full Name <address>\" (or set DEBFULLNAME and "
                      "DEBEMAIL before the first configure).")
endif()
