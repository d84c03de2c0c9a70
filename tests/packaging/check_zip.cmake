# The Windows zip as cpack makes it from a built windows tree: one top folder holding vok.exe,
# the README and the license, nothing else.
# Usage: cmake -DCPACK=... -DBUILD_DIR=... -DWORK_DIR=... -P check_zip.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G ZIP -B ${WORK_DIR} WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed:\n${log}")
endif()
file(GLOB zips ${WORK_DIR}/vok-*-windows-x86_64.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no single vok-*-windows-x86_64.zip in ${WORK_DIR}:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" entries "${listing}")
set(files)
foreach(entry ${entries})
  # Below the top folder, files only.
  if(entry MATCHES "^[^/]+/(.+[^/])$")
    list(APPEND files ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT files)
if(NOT files STREQUAL "LICENSE;README.md;vok.exe")
  message(FATAL_ERROR "the zip holds: ${files}")
endif()
message(STATUS "the zip holds: ${files}")
