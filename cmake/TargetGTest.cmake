# GoogleTest for a cross build. Debian's GoogleTest is built for this machine, so it cannot be
# linked into the target's tests: the preset names a prefix (VOK_GTEST_PREFIX) where GoogleTest
# is built once for the target, from Debian's sources, with the build's own toolchain.
set(VOK_GTEST_PREFIX "" CACHE PATH "Where GoogleTest for the target is installed (built there when missing)")
set(VOK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (libgtest-dev)")
if(NOT VOK_GTEST_PREFIX)
  return()
endif()

if(NOT EXISTS ${VOK_GTEST_PREFIX}/lib/cmake/GTest/GTestConfig.cmake)
  if(NOT EXISTS ${VOK_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources in ${VOK_GTEST_SOURCE} (sudo apt install libgtest-dev)")
  endif()
  message(STATUS "Building GoogleTest for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} into ${VOK_GTEST_PREFIX}")
  set(vok_gtest_work ${VOK_GTEST_PREFIX}-build)
  # Installed last: the config file appears only once the whole library is there, so a build
  # that was interrupted is done again.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${VOK_GTEST_SOURCE} -B ${vok_gtest_work}
                          -G ${CMAKE_GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
                          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${VOK_GTEST_PREFIX}
                          -DCMAKE_INSTALL_LIBDIR=lib -Dgtest_disable_pthreads=OFF
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${vok_gtest_work} -j 8
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${vok_gtest_work}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${VOK_GTEST_PREFIX})
