# Install layout and the Debian package. The version is VOK_VERSION of the top CMakeLists.txt.

# The package's changelog names the version it describes: a new version needs its entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog vok_changelog_top LIMIT_COUNT 1)
if(NOT vok_changelog_top MATCHES "^vok \\(${VOK_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${vok_changelog_top}', not the version ${VOK_VERSION}")
endif()

# The manual page and the changelog go in compressed, as Debian installs them; -n keeps no
# name or time stamp in the file, so the same text always gives the same bytes.
find_program(VOK_GZIP gzip REQUIRED)
set(vok_compressed ${PROJECT_BINARY_DIR}/packaging)
foreach(page docs/vok.1 packaging/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${vok_compressed}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vok_compressed}
    COMMAND sh -c "'${VOK_GZIP}' -9n <'${PROJECT_SOURCE_DIR}/${page}' >'${vok_compressed}/${name}.gz'"
    DEPENDS ${PROJECT_SOURCE_DIR}/${page}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND vok_compressed_files ${vok_compressed}/${name}.gz)
endforeach()
add_custom_target(vok_compressed_docs ALL DEPENDS ${vok_compressed_files})

install(FILES ${vok_compressed}/vok.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vok_compressed}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vok)
set(CPACK_PACKAGE_VERSION ${VOK_VERSION})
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
# The package is for the machine the program is built for, which is not the one building it
# when cross-compiling: CPack's default asks dpkg on the building machine.
set(vok_debian_architectures x86_64=amd64 aarch64=arm64 arm64=arm64 i686=i386 i386=i386
    armv7l=armhf ppc64le=ppc64el s390x=s390x riscv64=riscv64)
foreach(pair ${vok_debian_architectures})
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 processor)
  if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
    list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  endif()
endforeach()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "no Debian architecture known for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
# Depends: from the linked libraries, as dpkg-shlibdeps (dpkg-dev) reads them off the binary.
# Cross-built, it reads the target's libraries, those of the multiarch packages (libc6:arm64,
# libstdc++6:arm64, ...) in /usr/lib/<triplet>: the cross toolchain's own copies belong to
# packages (libc6-arm64-cross) that the target machine does not have.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_VOK_CROSSCOMPILING ${CMAKE_CROSSCOMPILING})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackChecks.cmake)

include(CPack)

option(VOK_PACKAGING_TESTS
       "Register the package tests (natively: installs the .deb system-wide, needs root; cross-built: the .deb alone)"
       OFF)
if(VOK_PACKAGING_TESTS)
  enable_testing()
  add_subdirectory(tests/packaging)
endif()
