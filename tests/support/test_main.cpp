// The main of every suite: the HTTP and TLS libraries start as the launcher starts them, first of
// all, so a suite runs them the way the product does (their buffers wiped on free, and the TLS
// library's state kept until the process is gone while a command thread may still be ending).
#include <gtest/gtest.h>

#include <cstdio>

#include "lib/library_allocators.hpp"

int main(int argc, char** argv) {
    if (auto installed = tamsel::lib::install_wiping_allocators(); !installed) {
        std::fprintf(stderr, "the suite cannot start: %s\n", installed.error().c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
