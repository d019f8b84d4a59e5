#include "platform/own_process.hpp"

#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tamsel::platform {

void survive_closed_pipes() {
    // The writer then gets EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

std::filesystem::path own_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

std::string replace_process(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments) {
    std::string program = executable.string();
    std::vector<char*> argv;
    if (arguments.empty()) {
        argv.push_back(program.data());
    } else {
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // Marking descriptors close-on-exec (rather than closing them) keeps this process intact if
    // execv fails. An older kernel without the flag is no reason to stay on the old version.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t empty;
    sigset_t previous;
    sigemptyset(&empty);
    pthread_sigmask(SIG_SETMASK, &empty, &previous);

    ::execv(program.c_str(), argv.data());
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return std::generic_category().message(error);
}

}  // namespace tamsel::platform
