# The Windows release: one zip holding vok.exe, the README and the license (cpack -G ZIP in the
# windows build). The program is linked -static, so it needs nothing beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vok)
set(CPACK_PACKAGE_VERSION ${VOK_VERSION})
set(CPACK_PACKAGE_VENDOR "vok maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt files with a password")
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

if(VOK_TESTS)
  add_test(NAME packaging_zip
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/packaging-zip -P ${PROJECT_SOURCE_DIR}/tests/packaging/check_zip.cmake)
  set_tests_properties(packaging_zip PROPERTIES TIMEOUT 300)
endif()
