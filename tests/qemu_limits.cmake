# Read by CTest after the test programs of a folder have listed their tests, when the tests run
# under qemu-user: disables, by exact name, the tests that meet limits of the emulator itself,
# not of the program or of the harness. CTest shows them as "Not Run (Disabled)".

# vok_beyond_qemu(PROGRAM TEST): TEST of the test program PROGRAM is disabled. A name that the
# program no longer lists stops the run, so that no stale entry hides a renamed test.
function(vok_beyond_qemu program test)
  if(NOT DEFINED ${program}_TESTS)
    return()  # not a program of this folder
  endif()
  list(FIND ${program}_TESTS "${test}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tests/qemu_limits.cmake: ${program} has no test '${test}'")
  endif()
  set_tests_properties("${test}" PROPERTIES DISABLED TRUE)
endfunction()

# qemu-user keeps the guest's signals 63 and 64 (SIGRTMAX-1, SIGRTMAX) for itself: a guest can
# neither block them nor be sent them. Parameter 14 of Signals/Interrupts is SIGRTMAX.
vok_beyond_qemu(platform_tests "StartThread.TheWorkerBlocksTheInterruptSignalsAndTheCallersMaskIsKept")
vok_beyond_qemu(platform_tests "Signals/Interrupts.RemoveTheOutputBeingWrittenAndDieOfTheSignal/14")
vok_beyond_qemu(platform_tests "Signals/Interrupts.SendTheBufferedDialogueAndDieOfTheSignal/14")
vok_beyond_qemu(platform_tests "Signals/Interrupts.WipeTheRegisteredSecretsAndNothingElse/14")
vok_beyond_qemu(platform_tests "Signals/Interrupts.NoThreadReadsASecretOnceItIsWiped/14")
vok_beyond_qemu(platform_tests "Signals/Interrupts.DeferredUntilTheShortStepIsDone/14")
vok_beyond_qemu(vok_e2e_tests
  "Signals/Interrupted.MidFileRemovesTheIncompleteOutputAndKeepsTheFinishedOne/SIGRTMAX")

# A guest that dies of a signal whose default dumps core (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS)
# makes qemu print "qemu: uncaught target signal N ... - core dumped" on the program's standard
# error, which these tests require to stay empty.
vok_beyond_qemu(vok_e2e_tests
  "Signals/Interrupted.MidFileRemovesTheIncompleteOutputAndKeepsTheFinishedOne/SIGQUIT")
vok_beyond_qemu(vok_replace_tests "Signals/KilledWithoutProc.LeavesNoHiddenFileUnlessKilled/ABRT")
vok_beyond_qemu(vok_replace_tests "Signals/KilledWithoutProc.LeavesNoHiddenFileUnlessKilled/SEGV")
vok_beyond_qemu(vok_replace_tests "Signals/KilledWithoutProc.LeavesNoHiddenFileUnlessKilled/BUS")

# With -L, qemu shows the guest the sysroot (/usr/aarch64-linux-gnu) where it asks for "/",
# and the sysroot has no tmp.
vok_beyond_qemu(platform_tests "ListMatchesRoot.SlashPatternSearchesTheRoot")

# qemu-user does not implement ptrace for its guest (ENOSYS), and the program's process is
# named qemu-aarch64, not vok.
vok_beyond_qemu(vok_e2e_tests "Secrets.NoProcessOfTheSameUserCanAttach")

# The address-space limit counts qemu's own mappings as well (it needs about 220 MiB to start
# at all): under every limit that the test tries the program never starts, and after some 80
# runs of the emulator the test skips. It would take a minute of a two-processor CI for nothing.
vok_beyond_qemu(vok_e2e_tests "MemoryLimit.RunsOutOfMemoryWithAMessage")
# The same limit over a long batch: the limits that qemu itself survives are not the program's,
# and the halving ends on a bound that tells nothing.
vok_beyond_qemu(vok_window_tests "Window.MemoryRunningOutMidBatchKeepsTheFinishedFiles")
