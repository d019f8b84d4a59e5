#include "platform/child_process.hpp"

#include <fcntl.h>
#include <features.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Owners of the spawn attribute objects, released on every path.
struct SpawnActions {
    posix_spawn_file_actions_t value{};
    bool ready = false;
    SpawnActions() { ready = ::posix_spawn_file_actions_init(&value) == 0; }
    ~SpawnActions() {
        if (ready) ::posix_spawn_file_actions_destroy(&value);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t value{};
    bool ready = false;
    SpawnAttributes() { ready = ::posix_spawnattr_init(&value) == 0; }
    ~SpawnAttributes() {
        if (ready) ::posix_spawnattr_destroy(&value);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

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

    ChildProcess child;
    child.own_group_ = command.own_group || command.own_session;

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ready || !attributes.ready) {
        return std::unexpected(IoError::raised(IoErrorKind::OutOfMemory, "cannot prepare a start"));
    }
    auto check = [](int code) -> std::expected<void, IoError> {
        if (code != 0) return std::unexpected(os_error(code));
        return {};
    };

    // Parent ends stay here; the child's ends close when this function returns.
    File child_input;
    File child_output;
    File child_error;
    if (command.input == ChildInput::Pipe) {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        child_input = std::move(pipe->first);
        child.input_ = std::move(pipe->second);
        if (auto done = check(::posix_spawn_file_actions_adddup2(
                &actions.value, child_input.native_handle(), STDIN_FILENO));
            !done) {
            return std::unexpected(done.error());
        }
    } else if (auto done = check(::posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO,
                                                                    "/dev/null", O_RDONLY, 0));
               !done) {
        return std::unexpected(done.error());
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
        for (auto [from, to] : {std::pair{child_output.native_handle(), STDOUT_FILENO},
                                std::pair{child_error.native_handle(), STDERR_FILENO}}) {
            if (auto done = check(::posix_spawn_file_actions_adddup2(&actions.value, from, to));
                !done) {
                return std::unexpected(done.error());
            }
        }
    } else {
        if (auto done = check(::posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO,
                                                                 "/dev/null", O_WRONLY, 0));
            !done) {
            return std::unexpected(done.error());
        }
        if (auto done = check(
                ::posix_spawn_file_actions_adddup2(&actions.value, STDOUT_FILENO, STDERR_FILENO));
            !done) {
            return std::unexpected(done.error());
        }
    }
    if (!command.working_directory.empty()) {
        if (auto done = check(::posix_spawn_file_actions_addchdir_np(
                &actions.value, command.working_directory.c_str()));
            !done) {
            return std::unexpected(done.error());
        }
    }
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Every descriptor of the launcher is close-on-exec already; this also covers one that a
    // library opened without the flag.
    if (auto done = check(::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3)); !done) {
        return std::unexpected(done.error());
    }
#endif

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session makes the child the leader of a new group as well.
    if (command.own_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (command.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    sigset_t none;
    sigset_t every;
    sigemptyset(&none);
    sigfillset(&every);
    // The launcher ignores SIGPIPE; an ignored signal would otherwise stay ignored in the child.
    for (const int code : {::posix_spawnattr_setflags(&attributes.value, flags),
                           ::posix_spawnattr_setsigmask(&attributes.value, &none),
                           ::posix_spawnattr_setsigdefault(&attributes.value, &every),
                           ::posix_spawnattr_setpgroup(&attributes.value, 0)}) {
        if (auto done = check(code); !done) return std::unexpected(done.error());
    }

    std::string program = command.program.native();
    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(program.data());
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!removed(*entry, command.removed_environment)) envp.push_back(*entry);
    }
    for (const auto& entry : command.added_environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed start (the program missing or not runnable) here, synchronously.
    if (auto done = check(::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value,
                                        argv.data(), envp.data()));
        !done) {
        return std::unexpected(done.error());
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
