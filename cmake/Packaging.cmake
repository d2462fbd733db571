# CPack: a Debian package "pelko" holding everything `cmake --install` puts
# in place (the command and its manual page, the library, its headers, CMake
# package and pkg-config file). scripts/package.sh builds it.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "pelko")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "pelko maintainers")
set(CPACK_PACKAGE_CONTACT "pelko maintainers <maintainers@pelko.invalid>" CACHE STRING
  "Maintainer of the Debian package: name <address>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy a text file, cleaning every line")
set(CPACK_PACKAGE_DESCRIPTION
  "pelko copies a text file to another, cleaning every line on the way: runs
of blanks are folded, form feeds become blanks, both ends are trimmed, and
lines of 79 characters or more are cut into pieces of at most 79 characters.
Output lines end in CR LF. A red bordered status window on the terminal names
the two files and reports errors, with seven rising tones.
.
The package also holds awklib, the AWK-style pattern library pelko is built
on: static library, C++ headers, CMake package and pkg-config file.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The runtime dependencies (libtinfo6, libasound2, libc6, libstdc++6,
# libgcc-s1) come from dpkg-shlibdeps; without it, the same list by hand.
find_program(PELKO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PELKO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtinfo6, libasound2, libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
