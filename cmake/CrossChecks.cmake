# A cross build checked against this machine's own program, built here from the same tree into
# native/: the same bytes with every kernel the target's program has (compare_bytes), and on
# Windows the native end-to-end harness and the console cases driving vok.exe under Wine.
include(ExternalProject)
set(vok_native_dir ${CMAKE_BINARY_DIR}/native)
set(vok_native_targets vok)
set(vok_native_tests OFF)
if(WIN32)
  list(APPEND vok_native_targets vok_e2e_tests vok_replace_tests vok_command_line_tests)
  set(vok_native_tests ON)
endif()
ExternalProject_Add(vok_native
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${vok_native_dir}
  # The dev build's type: its warnings are the ones CI already holds clean (GCC 12 at -O3 sees
  # a false overlap in a test's string concatenation).
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_WERROR=${VOK_WERROR} -DVOK_BENCHMARKS=OFF
             -DVOK_TESTS=${vok_native_tests}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${vok_native_targets}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

# The target's program as the native tests run it: through the launcher that starts the emulator.
if(WIN32)
  set(vok_target_program ${CMAKE_BINARY_DIR}/vok)
else()
  set(vok_target_program ${CMAKE_BINARY_DIR}/tests/e2e/vok)
endif()
add_test(NAME compare_bytes
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/compare-bytes.sh ${vok_native_dir}/vok ${vok_target_program})
set_tests_properties(compare_bytes PROPERTIES TIMEOUT 1200 LABELS cross)

if(WIN32)
  include(${PROJECT_SOURCE_DIR}/tests/windows/native_cases.cmake)
endif()
