// Programs the launcher starts: one child with a chosen argument list, working folder, environment
// and standard streams, in a process group of its own when asked, polled for its exit and ended
// together with everything it started; and one bounded run of a child whose two output streams are
// kept up to a cap while the child runs.
//
// On Windows a group is a job object, and the arguments reach the child as one command line
// written by its C runtime's rules (windows_command_line.hpp).
//
// Nothing the launcher holds open reaches a child except the streams named here, the child starts
// with no signal blocked and every signal at its default action, and a child that is given up is
// ended and reaped, never left behind as a zombie.
//
// A program checked through held folders is started as the very file checked (a held program
// file, and a held working folder), so that nothing put in the place of a name between the check
// and the start runs instead. What that program then opens by name itself is beyond the launcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform {

enum class ChildInput : std::uint8_t {
    // The null device: the child reads an immediate end.
    Null,
    // A pipe whose writing end the launcher holds (take_input).
    Pipe,
};

enum class ChildOutput : std::uint8_t {
    // Standard output and standard error both go to the null device.
    Null,
    // Each to its own pipe whose reading end the launcher holds (take_output, take_error).
    Pipes,
};

// A program file opened to be started as that very file (Directory::open_program), and the path
// it was reached by.
struct HeldProgram {
    std::filesystem::path path;
    File file;
};

// A folder held open for a child to start in, and its path.
struct HeldFolder {
    std::filesystem::path path;
    Directory folder;
};

struct ChildCommand {
    // The program file, started as it is named: never looked up on a search path.
    std::filesystem::path program;
    // The program as a file the caller holds open (Directory::open_program) while the child
    // starts: the child runs that very file, whatever `program` names by then, and `program` is
    // only its own name. On Linux the held file itself is executed (a program that is a script
    // cannot be started so); Windows starts a program only by its path and so starts `program`,
    // which the held file keeps naming it: while it is held nothing can replace, move or delete it
    // or a folder above it. Null: `program` is started by its name.
    const File* program_file = nullptr;
    // The arguments after the program's own name (which is `program` as given).
    std::vector<std::string> arguments;
    // Where the child starts; empty keeps the launcher's own working folder.
    std::filesystem::path working_directory;
    // The working folder as a folder the caller holds open while the child starts: on Linux the
    // child starts in that very folder, whatever `working_directory` names by then. Windows gives
    // a child its folder by path only: there `working_directory` is used, which must name it (a
    // folder above a held program cannot be moved).
    const Directory* working_folder = nullptr;
    // The child's environment is the launcher's own without these variables (names compared as
    // the system compares them: exactly on Linux, ignoring case on Windows) and with
    // `added_environment` ("NAME=value" each) put after it. Windows holds each name once and in
    // order: there an added variable replaces the launcher's own of that name, and a text without
    // a name before its "=" is refused with InvalidInput.
    std::vector<std::string> removed_environment;
    std::vector<std::string> added_environment;
    ChildInput input = ChildInput::Null;
    ChildOutput output = ChildOutput::Null;
    // A process group led by the child, so that ending it also ends what it started.
    bool own_group = false;
    // A session of its own (and so a group of its own too), detached from the launcher's
    // terminal: for a program that lives on after the launcher, as the game does. (Windows has
    // no sessions of this kind: there it is a group of its own, a job, and nothing more.)
    bool own_session = false;
    // A console program gets no console window (Windows; elsewhere programs have none to leave
    // out).
    bool without_console_window = false;
};

// A started child. Move-only. Dropping one that has not been reaped ends it (its group too, when
// it has one) and reaps it.
class ChildProcess {
public:
    // Starts the child. A program that cannot be started (missing, not executable, not a program
    // file) fails here with the system's reason, and nothing is left running. Texts holding a NUL,
    // and a held program file or working folder that is not open, are refused with InvalidInput
    // before anything starts.
    static std::expected<ChildProcess, IoError> spawn(const ChildCommand& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The system's process number.
    std::int64_t id() const { return id_; }

    // The launcher's ends of the pipes asked for; closed Files otherwise, and after the first take.
    File take_input();
    File take_output();
    File take_error();

    // Whether the child has ended, without waiting and without reaping it: its exit status, the
    // exit code, or 128 + the signal number for a child ended by a signal (Windows: the 32-bit
    // exit code read as signed; one ended by kill() reports 128 + 9 there as well). Once ended,
    // the child keeps its process number (and its group's) until reap, so ending the group is
    // still safe.
    std::expected<std::optional<int>, IoError> poll_exit();
    // Waits for the end and reaps the child; its status as poll_exit gives it. A second call gives
    // the same status again.
    std::expected<int, IoError> reap();
    // Ends the child at once (and its whole group when it has one). Ending a child that has
    // already ended, or a group whose members have all gone, succeeds.
    std::expected<void, IoError> kill();
    // Gives the child up without ending it: it runs on by itself, its pipes are closed here, and
    // this object neither waits for it nor ends it any more (one that ends before the launcher
    // does stays a zombie until then).
    void release() noexcept;

private:
    ChildProcess() = default;
    void abandon() noexcept;

    std::int64_t id_ = -1;
    // Where the system names a process by a handle rather than by its number (Windows): the
    // child's process and its group's job. Unused on Linux.
    [[maybe_unused]] NativeHandle process_ = no_native_handle;
    [[maybe_unused]] NativeHandle job_ = no_native_handle;
    bool own_group_ = false;
    std::optional<int> status_;  // set once reaped
    File input_;
    File output_;
    File error_;
};

struct CaptureLimits {
    // From the start of the child to the end of the run, draining the streams included.
    std::chrono::milliseconds deadline{10'000};
    // How often the child's exit is looked at while its streams are quiet.
    std::chrono::milliseconds poll_interval{20};
    // Bytes kept of each stream; more is read and dropped, so the child never blocks on a full
    // pipe.
    std::size_t kept_per_stream = 65'536;
    // Bytes taken from a stream per read.
    std::size_t read_size = 4'096;
};

struct CapturedStream {
    std::string bytes;
    // The stream brought more than was kept.
    bool truncated = false;
};

struct CapturedRun {
    enum class Outcome : std::uint8_t {
        // The child ended and both streams reached their end before the deadline.
        Exited,
        // The deadline came first: the child and its group were ended and reaped; what the
        // streams brought is incomplete.
        TimedOut,
    };
    Outcome outcome = Outcome::Exited;
    // The child's status as ChildProcess::poll_exit gives it (meaningful for Exited).
    int status = 0;
    CapturedStream output;
    CapturedStream error;
};

// Why a captured run has no result.
struct CaptureError {
    enum class Kind : std::uint8_t {
        // The child could not be started.
        Start,
        // Asking whether the child had ended failed.
        Wait,
        // Reading one of its streams failed.
        Read,
    };
    Kind kind = Kind::Start;
    IoError io;
};

// Starts `command` with both output streams on pipes, the child leading its own group and without
// a console window (whatever `command` says of those), keeps what the streams bring within the
// limits, and once the child has ended ends its group, so that a program it left behind holding a
// stream cannot keep the run going, then drains the streams for the time that remains. Every path
// ends and reaps the child.
std::expected<CapturedRun, CaptureError> run_captured(ChildCommand command,
                                                      const CaptureLimits& limits);

}  // namespace tamsel::platform
