# Read by cpack before it makes a package. Without a dpkg-shlibdeps that runs (from dpkg-dev)
# cpack would make the .deb anyway, with no Depends at all.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(vok_dpkg_shlibdeps dpkg-shlibdeps)
  set(vok_shlibdeps_runs 1)
  if(vok_dpkg_shlibdeps)
    execute_process(COMMAND ${vok_dpkg_shlibdeps} --version
                    RESULT_VARIABLE vok_shlibdeps_runs OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT vok_shlibdeps_runs EQUAL 0)
    message(FATAL_ERROR
      "dpkg-shlibdeps is not installed: the package's Depends cannot be found without it "
      "(sudo apt install dpkg-dev)")
  endif()
endif()

# Cross-built: dpkg-shlibdeps looks for the libraries of the package's architecture first.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VOK_CROSSCOMPILING)
  set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
endif()
