# The Debian package: `cpack -G DEB` in the build folder (or the `package`
# target) makes tarnix_VERSION_ARCH.deb of everything `cmake --install`
# puts under the prefix, here /usr, plus /etc/tarnix/tarnixd.conf (a
# conffile: kept on remove, deleted on purge). Its dependencies come from
# the shared libraries the programs link (dpkg-shlibdeps); SDL2, loaded
# only when a sound device is opened, is recommended.
set(TARNIX_PACKAGE_MAINTAINER "TARNIX developers <tarnix@localhost>" CACHE STRING
  "the Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnix)
set(CPACK_PACKAGE_CONTACT "${TARNIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sysop pager door for Linux BBSes, with a console service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The door a BBS runs when a caller asks to chat with the sysop: it plays an
HSC-Tracker FM module on an emulated OPL2 chip, flashes a paging line on the
caller's and the sysop's screens and waits for either to answer. The console
service tarnixd, its terminal client tarnix-console and its web console let a
sysop see, hear and answer pages from afar.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# useradd and groupadd for the maintainer script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "console-data | kbd, curl")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/prerm;${CMAKE_SOURCE_DIR}/packaging/debian/postrm;${CMAKE_BINARY_DIR}/packaging/conffiles")
file(WRITE "${CMAKE_BINARY_DIR}/packaging/conffiles" "/etc/tarnix/tarnixd.conf\n")
# The configuration lies outside the prefix, so it is added to the staged
# files before they are packed, never by a plain `cmake --install`.
set(TARNIX_PACKAGE_CONFIG "${CMAKE_SOURCE_DIR}/src/service/tarnixd.conf.example")
configure_file("${CMAKE_SOURCE_DIR}/packaging/add-config.cmake.in"
  "${CMAKE_BINARY_DIR}/packaging/add-config.cmake" @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_BINARY_DIR}/packaging/add-config.cmake")
include(CPack)
