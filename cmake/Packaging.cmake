# Install layout and the Debian package. The version comes from project() alone.

install(FILES ${PROJECT_SOURCE_DIR}/docs/vok.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vok maintainers")
set(CPACK_PACKAGE_CONTACT "vok maintainers <maintainers@users.noreply.c-seed-2d70f968.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt files with a password")
# Long description lines as the control file shows them (the summary goes before them).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "vok asks for a file name or wildcard patterns and a password, and encrypts\n"
    "every matching file NAME into NAME.vok, or decrypts NAME.vok into NAME.out,\n"
    "with a stream cipher of its own. The output has the input's length and no\n"
    "header. The keystream depends on the password alone (no salt or nonce) and\n"
    "there is no integrity check: read vok(1) before relying on it.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: from the linked libraries, as dpkg-shlibdeps (dpkg-dev) reads them off the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

option(VOK_PACKAGING_TESTS "Register the install/package test (installs the .deb system-wide; needs root)" OFF)
if(VOK_PACKAGING_TESTS)
  enable_testing()
  add_subdirectory(tests/packaging)
endif()
