// Secrets leave no copy behind in freed memory: while a watch is active on a thread, every block
// that thread frees (through operator delete, std::free, or the HTTP and TLS libraries' own
// frees) is searched for the watched secrets before it goes back to the allocator. A password,
// token or ticket found there was copied somewhere and released without being wiped.
//
// Only the watching thread is inspected, so an in-process server (which handles the same secrets
// on its own threads) does not count. A suite linking this replaces the C library's free to see
// every block; under AddressSanitizer, whose allocator must keep free for itself, the sanitizer's
// free hook sees the same blocks instead.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tamsel::testing {

// A secret of `length` URL-safe characters that run through their alphabet in a scattered order,
// so that a piece of it found in freed memory is no chance match of other text (as a run of one
// letter would be); `salt` starts it elsewhere in that order.
std::string scattered_secret(std::size_t length, std::size_t salt = 0);

// Counts the blocks this thread frees from start() to found() that hold one of `secrets` whole,
// or, with a `piece` length, any `piece` bytes in a row of one (a buffer that outgrew its first
// block held only the secret's beginning there). Started apart from construction: the temporaries
// of the argument list are freed only once the constructor has returned.
class FreedSecrets {
public:
    explicit FreedSecrets(std::vector<std::string> secrets, std::size_t piece = 0);
    ~FreedSecrets();
    FreedSecrets(const FreedSecrets&) = delete;
    FreedSecrets& operator=(const FreedSecrets&) = delete;

    void start();
    // Ends the watch and gives the count.
    std::size_t found();

    // What the watch searches a block for, and how many blocks held any of it so far.
    struct Watch {
        const std::vector<std::string>* secrets = nullptr;
        std::size_t piece = 0;
        std::size_t found = 0;
    };

private:
    std::vector<std::string> secrets_;
    Watch watch_;
};

}  // namespace tamsel::testing
