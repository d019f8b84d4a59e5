// What the fuzz targets share: a check that ends the run with a message (libFuzzer keeps the input
// that broke it), and a scratch folder of the process's own for the targets that go through files.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tamsel::fuzz {

// Not assert(): it must hold in every build type.
#define FUZZ_REQUIRE(condition, what)                                                       \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)

// A fresh folder under TMPDIR, else in memory (/dev/shm) where there is one, else under /tmp;
// canonical, and removed with everything in it when the process ends normally (a run that
// crashes leaves it for inspection). The extraction flushes every file it writes, which on a disk
// would make a target wait on the disk rather than run.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name) {
        const char* tmp = std::getenv("TMPDIR");
        std::error_code ignored;
        std::string pattern = (tmp != nullptr && *tmp != '\0')                     ? tmp
                              : std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm"
                                                                                   : "/tmp";
        pattern += "/tamsel-fuzz-";
        pattern += name;
        pattern += "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = std::filesystem::canonical(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tamsel::fuzz
