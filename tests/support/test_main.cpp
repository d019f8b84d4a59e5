// The main of every suite: the HTTP and TLS libraries start as the launcher starts them, first of
// all, so a suite runs them the way the product does (their buffers wiped on free, and the TLS
// library's state kept until the process is gone while a command thread may still be ending), and
// a write to a pipe whose reader has gone fails instead of ending the process, as in the launcher.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/library_allocators.hpp"
#include "platform/own_process.hpp"

int main(int argc, char** argv) {
    if (auto installed = tamsel::app::install_wiping_allocators(); !installed) {
        std::fprintf(stderr, "the suite cannot start: %s\n", installed.error().c_str());
        return 1;
    }
    tamsel::platform::survive_closed_pipes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
