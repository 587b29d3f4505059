# The Debian package made by CPack (`cpack -G DEB` in a build tree): the
# library, its header, CMake and pkg-config files, the dedo tool and its
# manual page, under /usr.  Version and soname come from project().
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dedofields)
set(CPACK_PACKAGE_VENDOR "dedofields")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stream filter for the dEDO Fields File format")
set(CPACK_PACKAGE_DESCRIPTION
  "A shared library that a host document engine loads to read mail-message fields \
marked up in dEDO Fields Files, with its C header, CMake and pkg-config files, \
and the dedo tool that shows what the filter reports.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(DEDO_PACKAGE_MAINTAINER "dedofields maintainers <maintainers@dedofields.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEDO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies from the binaries themselves; a shlibs file and the ldconfig
# trigger for the library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

include(CPack)
