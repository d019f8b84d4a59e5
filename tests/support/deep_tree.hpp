// Trees nested deeper than a call stack or a path could reach, for the suites of Linux: made one
// level at a time relative to the level above (a path to the bottom would be far longer than the
// system takes), and a child process to act on them, so that a removal that crashes or runs out
// of descriptors fails the case instead of ending the suite.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tamsel::testing {

// As deep as a ZIP entry's name can nest in a little over a third of its 65,535 bytes, and far
// deeper than a removal with one stack frame per level survives on any stack a thread is given.
inline constexpr std::size_t deep_tree_levels = 12'000;
// Far deeper than one descriptor per level allows within tight_limits, and quicker to make and
// remove (every folder removal costs the file system a little).
inline constexpr std::size_t levels_past_descriptors = 1'000;

// Makes `levels` folders below the existing folder `top`, each named "d" in the one above, with a
// file "bottom.txt" in the last and, beside every hundredth "d", a folder "side" holding a file
// "side.txt" (or, at the level `link_level` when given, a link "link" to `link_target`).
inline void make_deep_tree(const std::filesystem::path& top, std::size_t levels = deep_tree_levels,
                           std::optional<std::size_t> link_level = std::nullopt,
                           const std::filesystem::path& link_target = {}) {
    const auto fail = [](const char* what) {
        throw std::runtime_error(std::string("a deep tree cannot be made: ") + what + ": " +
                                 std::strerror(errno));
    };
    const auto open_folder = [&](int at, const char* name) {
        const int folder = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) fail(name);
        return folder;
    };
    const auto make_file = [&](int at, const char* name) {
        const int file = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0) fail(name);
        ::close(file);
    };
    int at = open_folder(AT_FDCWD, top.c_str());
    for (std::size_t level = 0; level < levels; ++level) {
        if (level % 100 == 0 || level == link_level) {
            if (::mkdirat(at, "side", 0700) != 0) fail("side");
            const int side = open_folder(at, "side");
            if (level != link_level) {
                make_file(side, "side.txt");
            } else if (::symlinkat(link_target.c_str(), side, "link") != 0) {
                fail("link");
            }
            ::close(side);
        }
        if (::mkdirat(at, "d", 0700) != 0) fail("d");
        const int below = open_folder(at, "d");
        ::close(at);
        at = below;
    }
    make_file(at, "bottom.txt");
    ::close(at);
}

// What a child process is allowed: at most `descriptors` open files, and a main stack of at most
// `stack_bytes`.
struct ChildLimits {
    std::optional<rlim_t> descriptors;
    std::optional<rlim_t> stack_bytes;
};

// 64 descriptors, and 1 MiB of stack: in any build far less than a removal with one frame per
// level of a deep_tree_levels tree needs, yet plenty for the launcher's own work.
inline constexpr rlim_t few_descriptors = 64;
inline constexpr rlim_t little_stack = rlim_t{1} << 20;
inline constexpr ChildLimits tight_limits{.descriptors = few_descriptors,
                                          .stack_bytes = little_stack};

// Runs `act` (returning whether it did what the case wants) in a forked child within `limits`,
// and says how the child ended: "succeeded" exactly when `act` returned true. The case's own
// limits stay as they are.
template <class Act>
std::string outcome_in_child(const Act& act, const ChildLimits& limits = {}) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const auto lower = [](int resource, std::optional<rlim_t> value) {
            if (!value) return;
            rlimit limit{};
            ::getrlimit(resource, &limit);
            limit.rlim_cur = *value;
            if (::setrlimit(resource, &limit) != 0) ::_exit(3);
        };
        lower(RLIMIT_NOFILE, limits.descriptors);
        lower(RLIMIT_STACK, limits.stack_bytes);
        try {
            ::_exit(act() ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
        case 0:
            return "succeeded";
        case 1:
            return "failed";
        default:
            return "exited with " + std::to_string(WEXITSTATUS(status));
    }
}

}  // namespace tamsel::testing
