// The main of every suite in the Windows build. The Linux suites' main starts the HTTP and TLS
// libraries, which this build has not; here a failed assertion or a crash ends the suite with its
// message and status instead of waiting on an error box (under Wine no one would close it), and
// then GoogleTest runs.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <stdlib.h>

int main(int argc, char** argv) {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The C runtime's fatal messages (abort, a failed assert) go to standard error, never a box.
    _set_error_mode(_OUT_TO_STDERR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
