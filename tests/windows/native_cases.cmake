# vok.exe through the native end-to-end harness under Wine (VOK_BINARY is the build's launcher),
# and at a console. Each native test program runs the cases selected here; the cases that need
# POSIX (signals, users, links, devices, access bits, resource limits, the POSIX terminal) are
# left out, and so are those that compare a reason: on Windows it is the system's own text.

# vok_windows_cases(PROGRAM PATTERN... [EXCEPT PATTERN...]): the cases of the native test program
# PROGRAM that match a PATTERN (GoogleTest's filter syntax) and no EXCEPT pattern. A pattern that
# matches no test of the program fails the run, so that no stale name drops a case unseen.
function(vok_windows_cases program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCEPT")
  list(JOIN arg_UNPARSED_ARGUMENTS ":" filter)
  if(arg_EXCEPT)
    list(JOIN arg_EXCEPT ":" except)
    string(APPEND filter "-${except}")
  endif()
  add_test(NAME windows_${program}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run_native_cases.sh
                   ${vok_native_dir}/tests/e2e/${program} ${vok_target_program} "${filter}")
  set_tests_properties(windows_${program} PROPERTIES TIMEOUT 1200 LABELS cross)
endfunction()

vok_windows_cases(vok_e2e_tests "ShiftJis.*" "RoundTrip.*" "EveryKernel/*" "EndlessInput.*" "Table/Program.*"
  EXCEPT "*/FifoAmongTheMatches" "*/LinkToAFullDeviceRefused" "*/OutputDirectoryMissing"
         "*/OutputIsAHardLinkOfTheInput" "*/OutputIsASymlinkToTheInput" "*/ReadErrorMidFile"
         "*/WriteOverTheFileSizeLimit")
vok_windows_cases(vok_replace_tests
  "Outputs/ReplaceTable.*/DirectoryRefused" "Outputs/ReplaceTable.*/HardLinkedOutputLeavesTheOtherNameAlone"
  "Outputs/ReplaceTable.*/ShortPasswordKeepsTheOnlyEncryptedCopy")
vok_windows_cases(vok_command_line_tests
  "CommandLine.*" "PasswordLine.*" "Progress.NoneOnATerminalForAFileShorterThan64MiB"
  EXCEPT "CommandLine.AnswerThatCannotBeWrittenFails")

# At a console: no echo, the pause, Ctrl-C; piped: names in other case, a full disk. Every case
# of console_cases.py runs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows_console_cases
         COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/windows/console_cases.py
                 ${vok_target_program} ${vok_native_dir}/vok)
set_tests_properties(windows_console_cases PROPERTIES TIMEOUT 1200 LABELS cross)
