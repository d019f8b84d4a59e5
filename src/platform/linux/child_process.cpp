#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/captured_streams.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace tamsel::platform {

namespace {

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

IoError nul_refused() {
    return IoError::raised(IoErrorKind::InvalidInput, "text contains a NUL");
}

// Both ends close-on-exec and above the three standard numbers, so that placing them on 0, 1 or 2
// in the child can never overwrite the other end.
std::expected<std::pair<File, File>, IoError> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    File read_end(ends[0]);
    File write_end(ends[1]);
    for (File* end : {&read_end, &write_end}) {
        if (end->native_handle() > 2) continue;
        const int moved = ::fcntl(end->native_handle(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(last_os_error());
        *end = File(moved);
    }
    return std::pair{std::move(read_end), std::move(write_end)};
}

bool removed(std::string_view entry, const std::vector<std::string>& names) {
    const auto equals = entry.find('=');
    const auto name = entry.substr(0, equals);
    return std::find(names.begin(), names.end(), name) != names.end();
}

int status_from_wait(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

int status_from_waitpid(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return 128;
}

// The null device, close-on-exec and above the three standard numbers (as make_pipe's ends).
std::expected<File, IoError> open_null_device(int flags) {
    File opened(::open("/dev/null", flags | O_CLOEXEC));
    if (!opened.is_open()) return std::unexpected(last_os_error());
    if (opened.native_handle() > 2) return opened;
    const int moved = ::fcntl(opened.native_handle(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(last_os_error());
    return File(moved);
}

// Everything the child does between fork and exec, prepared by the parent: the child itself only
// makes system calls that are safe after a fork in a threaded process (no allocation, no lock).
struct ChildSetup {
    // Placed on 0, 1 and 2; each above 2, so placing one never overwrites another.
    std::array<int, 3> streams{-1, -1, -1};
    // Where the child reports why it could not start (the write end of a close-on-exec pipe).
    int report = -1;
    // The held program (close-on-exec, which an ELF program does not need open), or -1 to
    // execute `path`.
    int program = -1;
    const char* path = nullptr;
    // The held working folder, or -1 to change to `folder_path` (none when null).
    int folder = -1;
    const char* folder_path = nullptr;
    bool own_session = false;
    bool own_group = false;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // Above every descriptor the process can hold, for closing them one by one where the system
    // has no close_range.
    unsigned int descriptor_limit = 0;
};

// Closes every descriptor from `from` to `to` inclusive.
void close_span(unsigned int from, unsigned int to, unsigned int limit) {
    if (from > to) return;
    if (::close_range(from, to, 0) == 0) return;
    for (unsigned int fd = from; fd <= to && fd < limit; ++fd) (void)::close(static_cast<int>(fd));
}

[[noreturn]] void fail_in_child(int report) {
    const int code = errno;
    // The parent reads all four bytes or none: a pipe takes that much at once.
    while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildSetup& setup) {
    // A new session makes the child the leader of a new group as well.
    if (setup.own_session) {
        if (::setsid() < 0) fail_in_child(setup.report);
    } else if (setup.own_group && ::setpgid(0, 0) != 0) {
        fail_in_child(setup.report);
    }
    // Before the streams are placed, which could cover a held folder on 0, 1 or 2.
    if (setup.folder >= 0) {
        if (::fchdir(setup.folder) != 0) fail_in_child(setup.report);
    } else if (setup.folder_path != nullptr && ::chdir(setup.folder_path) != 0) {
        fail_in_child(setup.report);
    }
    for (int target = 0; target < 3; ++target) {
        // The copy on the standard number is not close-on-exec.
        if (::dup2(setup.streams[static_cast<std::size_t>(target)], target) < 0) {
            fail_in_child(setup.report);
        }
    }
    // Nothing of the launcher's reaches the program but its three streams, even a descriptor some
    // library opened without close-on-exec; the report pipe and the program close at the exec.
    const unsigned int kept_low = static_cast<unsigned int>(
        setup.program >= 0 ? std::min(setup.report, setup.program) : setup.report);
    const unsigned int kept_high = static_cast<unsigned int>(std::max(setup.report, setup.program));
    close_span(3, kept_low - 1, setup.descriptor_limit);
    close_span(kept_low + 1, kept_high - 1, setup.descriptor_limit);
    close_span(kept_high + 1, ~0U, setup.descriptor_limit);
    // Every signal at its default action (an ignored one would stay ignored in the program), then
    // none blocked.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        (void)::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail_in_child(setup.report);
    if (setup.program >= 0) {
        ::fexecve(setup.program, setup.argv, setup.envp);
    } else {
        ::execve(setup.path, setup.argv, setup.envp);
    }
    fail_in_child(setup.report);
}

// Waits for the child of a start that failed, so it is left behind as no zombie.
void reap_failed(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<ChildProcess, IoError> ChildProcess::spawn(const ChildCommand& command) {
    if (holds_nul(command.program.native()) || holds_nul(command.working_directory.native())) {
        return std::unexpected(nul_refused());
    }
    for (const auto* list : {&command.arguments, &command.added_environment}) {
        for (const auto& text : *list) {
            if (holds_nul(text)) return std::unexpected(nul_refused());
        }
    }
    if ((command.program_file != nullptr && !command.program_file->is_open()) ||
        (command.working_folder != nullptr && !command.working_folder->is_open())) {
        return std::unexpected(
            IoError::raised(IoErrorKind::InvalidInput, "a held program or folder is not open"));
    }

    ChildProcess child;
    child.own_group_ = command.own_group || command.own_session;
    ChildSetup setup;

    // Parent ends stay here; the child's ends close when this function returns.
    File child_input;
    File child_output;
    File child_error;
    if (command.input == ChildInput::Pipe) {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        child_input = std::move(pipe->first);
        child.input_ = std::move(pipe->second);
    } else {
        auto null = open_null_device(O_RDONLY);
        if (!null) return std::unexpected(null.error());
        child_input = std::move(*null);
    }
    if (command.output == ChildOutput::Pipes) {
        auto out = make_pipe();
        if (!out) return std::unexpected(out.error());
        auto err = make_pipe();
        if (!err) return std::unexpected(err.error());
        child.output_ = std::move(out->first);
        child_output = std::move(out->second);
        child.error_ = std::move(err->first);
        child_error = std::move(err->second);
    } else {
        auto null = open_null_device(O_WRONLY);
        if (!null) return std::unexpected(null.error());
        child_output = std::move(*null);
    }
    setup.streams = {
        child_input.native_handle(), child_output.native_handle(),
        child_error.is_open() ? child_error.native_handle() : child_output.native_handle()};
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    setup.report = report->second.native_handle();

    std::string program = command.program.native();
    setup.path = program.c_str();
    // A held program on 0, 1 or 2 (a launcher started without its standard streams) would be
    // covered by the child's streams: a copy above them is executed instead.
    File program_copy;
    if (command.program_file != nullptr) {
        setup.program = command.program_file->native_handle();
        if (setup.program <= 2) {
            program_copy = File(::fcntl(setup.program, F_DUPFD_CLOEXEC, 3));
            if (!program_copy.is_open()) return std::unexpected(last_os_error());
            setup.program = program_copy.native_handle();
        }
    }
    if (command.working_folder != nullptr) {
        setup.folder = command.working_folder->native_handle();
    } else if (!command.working_directory.empty()) {
        setup.folder_path = command.working_directory.c_str();
    }
    setup.own_session = command.own_session;
    setup.own_group = command.own_group;
    rlimit descriptors{};
    setup.descriptor_limit =
        ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < 65'536
            ? static_cast<unsigned int>(descriptors.rlim_cur)
            : 65'536;

    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(program.data());
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    setup.argv = argv.data();

    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!removed(*entry, command.removed_environment)) envp.push_back(*entry);
    }
    for (const auto& entry : command.added_environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    setup.envp = envp.data();

    // No handler of the launcher's may run in the child before its dispositions are reset.
    sigset_t every;
    sigset_t previous;
    sigfillset(&every);
    ::pthread_sigmask(SIG_SETMASK, &every, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) run_child(setup);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    (void)report->second.close();
    if (pid < 0) return std::unexpected(os_error(fork_error));

    // The pipe closes at the exec, with nothing in it; a child that could not start reports why
    // before it ends.
    int code = 0;
    ssize_t got = 0;
    do {
        got = ::read(report->first.native_handle(), &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    if (got != 0) {
        const IoError failed =
            got == static_cast<ssize_t>(sizeof code)
                ? os_error(code)
                : (got < 0 ? last_os_error()
                           : IoError::raised(IoErrorKind::Other, "a start reported nothing whole"));
        // Whatever the child got to, it does not run on.
        (void)::kill(pid, SIGKILL);
        reap_failed(pid);
        return std::unexpected(failed);
    }
    child.id_ = pid;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      own_group_(other.own_group_),
      status_(other.status_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        abandon();
        id_ = std::exchange(other.id_, -1);
        own_group_ = other.own_group_;
        status_ = other.status_;
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    abandon();
}

void ChildProcess::release() noexcept {
    id_ = -1;
    input_ = File();
    output_ = File();
    error_ = File();
}

void ChildProcess::abandon() noexcept {
    if (id_ <= 0 || status_) return;
    (void)kill();
    (void)reap();
}

std::expected<std::optional<int>, IoError> ChildProcess::poll_exit() {
    if (status_) return status_;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its number (and its group's) cannot be given to
        // another process before the group has been ended.
        if (::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (info.si_pid == 0) return std::optional<int>{};
        return std::optional<int>{status_from_wait(info)};
    }
}

std::expected<int, IoError> ChildProcess::reap() {
    if (status_) return *status_;
    for (;;) {
        int raw = 0;
        if (::waitpid(static_cast<pid_t>(id_), &raw, 0) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        status_ = status_from_waitpid(raw);
        return *status_;
    }
}

std::expected<void, IoError> ChildProcess::kill() {
    // A reaped child's number may already belong to another process.
    if (status_ || id_ <= 0) return {};
    const pid_t target = own_group_ ? -static_cast<pid_t>(id_) : static_cast<pid_t>(id_);
    if (::kill(target, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(last_os_error());
    return {};
}

namespace {

// One read of a stream that poll found ready; its end closes it.
std::expected<void, IoError> read_once(detail::CaptureStream& stream, std::vector<char>& buffer,
                                       std::size_t kept) {
    for (;;) {
        const ssize_t got = ::read(stream.file.native_handle(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (got == 0) {
            (void)stream.file.close();
            return {};
        }
        detail::keep_read(*stream.sink, buffer.data(), static_cast<std::size_t>(got), kept);
        return {};
    }
}

}  // namespace

// Waits up to `wait` for the open streams and reads each that has something (or its end).
std::expected<void, IoError> detail::pump(std::array<CaptureStream, 2>& streams,
                                          std::vector<char>& buffer, std::size_t kept,
                                          std::chrono::milliseconds wait) {
    std::array<pollfd, 2> fds{};
    std::array<detail::CaptureStream*, 2> polled{};
    nfds_t count = 0;
    for (auto& stream : streams) {
        if (!stream.file.is_open()) continue;
        fds[count] = pollfd{stream.file.native_handle(), POLLIN, 0};
        polled[count] = &stream;
        ++count;
    }
    const int ready = ::poll(count == 0 ? nullptr : fds.data(), count,
                             static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (ready < 0) {
        if (errno == EINTR) return {};
        return std::unexpected(last_os_error());
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (auto read = read_once(*polled[i], buffer, kept); !read) return read;
    }
    return {};
}

std::chrono::milliseconds detail::drain_wait(const CaptureLimits& limits) {
    // poll returns as soon as a stream has something, so the wait may run to the deadline.
    return limits.deadline;
}

}  // namespace tamsel::platform
