#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/child_process_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;
using namespace child_process_test;

ChildCommand shell(std::string script) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", std::move(script)};
    return command;
}

TEST(ChildProcess, GetsItsArgumentsFolderAndEnvironmentAndNothingElse) {
    tamsel::testing::TempDir dir;
    ::setenv("TAMSEL_CHILD_REMOVED", "gone", 1);
    ::setenv("TAMSEL_CHILD_KEPT", "kept", 1);
    // A descriptor some library opened without close-on-exec must not reach the child either.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);

    // The shell's descriptors are listed by a command it starts with no pipe or substitution of
    // its own, which would show in the list while the shell holds it.
    auto command = shell(
        "printf '%s|' \"$0\" \"$1\"; pwd; echo \"${TAMSEL_CHILD_REMOVED-unset} $TAMSEL_CHILD_KEPT "
        "$TAMSEL_CHILD_ADDED\"; ls /proc/$$/fd");
    command.arguments.push_back("first");
    command.arguments.push_back("sec ond");
    command.working_directory = dir.path();
    command.removed_environment = {"TAMSEL_CHILD_REMOVED"};
    command.added_environment = {"TAMSEL_CHILD_ADDED=added"};
    const auto run = captured(command);
    ::close(stray);
    ::unsetenv("TAMSEL_CHILD_REMOVED");
    ::unsetenv("TAMSEL_CHILD_KEPT");

    EXPECT_EQ(run.outcome, CapturedRun::Outcome::Exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.bytes, "first|sec ond|" + std::filesystem::canonical(dir.path()).string() +
                                    "\nunset kept added\n0\n1\n2\n");
    EXPECT_EQ(run.error.bytes, "");
}

TEST(ChildProcess, StartsWithNoSignalBlockedOrIgnored) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    // The child itself reads its status: the shell becomes grep, which keeps the mask and the
    // ignored signals it was started with. (Read from the shell's status by a grep it waits for,
    // the shell's own blocking around its wait shows now and then.)
    const auto run = captured(shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
    ::signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Bits 0 to 30 are the standard signals 1 to 31 (SIGPIPE among them); the real-time ones
    // above are the C library's own business.
    ASSERT_EQ(run.output.bytes.size(), 50u) << run.output.bytes;
    EXPECT_EQ(run.output.bytes.substr(0, 25), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(run.output.bytes.substr(25, 8), "SigIgn:\t");
    EXPECT_EQ(std::stoul(run.output.bytes.substr(41, 8), nullptr, 16) & 0x7FFFFFFFu, 0u);
}

TEST(ChildProcess, ReportsExitCodesAndSignalDeaths) {
    EXPECT_EQ(captured(shell("exit 7")).status, 7);
    EXPECT_EQ(captured(shell("kill -9 $$")).status, 128 + 9);

    ChildCommand missing;
    missing.program = "/nonexistent/program";
    const auto started = ChildProcess::spawn(missing);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, IoErrorKind::NotFound);
    missing.program = std::string("/bin/sh\0x", 9);
    EXPECT_EQ(ChildProcess::spawn(missing).error().kind, IoErrorKind::InvalidInput);
}

TEST(ChildProcess, ReadsItsInputFromAPipeOrTheNullDevice) {
    auto command = shell("cat; echo end");
    command.input = ChildInput::Pipe;
    command.output = ChildOutput::Pipes;
    auto child = ChildProcess::spawn(command);
    ASSERT_TRUE(child);
    {
        auto input = child->take_input();
        ASSERT_TRUE(input.write_all(std::string_view("ticket\n")));
    }
    auto output = child->take_output();
    std::expected<std::string, IoError> text;
    tamsel::testing::run_bounded([&] { text = output.read_all(); }, "the child's output");
    EXPECT_EQ(text.value_or(""), "ticket\nend\n");
    EXPECT_EQ(child->reap().value_or(-1), 0);

    EXPECT_EQ(captured(shell("cat; echo end")).output.bytes, "end\n");
}

// A child of its own session leads that session and its group; otherwise it stays in ours.
TEST(ChildProcess, StartsASessionOfItsOwnWhenAsked) {
    for (const bool own_session : {true, false}) {
        SCOPED_TRACE(own_session ? "own session" : "the launcher's session");
        auto command = shell("set -- $(cat /proc/$$/stat); echo \"$1 $5 $6\"");
        command.output = ChildOutput::Pipes;
        command.own_session = own_session;
        auto child = ChildProcess::spawn(command);
        ASSERT_TRUE(child);
        auto output = child->take_output();
        std::expected<std::string, IoError> text;
        tamsel::testing::run_bounded([&] { text = output.read_all(); }, "the child's output");
        const std::string id = std::to_string(child->id());
        const std::string expected = own_session ? id + " " + id + " " + id
                                                 : id + " " + std::to_string(::getpgrp()) + " " +
                                                       std::to_string(::getsid(0));
        EXPECT_EQ(text.value_or(""), expected + "\n");
        EXPECT_EQ(child->reap().value_or(-1), 0);
    }
}

// A program is checked through its held folder and then started: whatever is put in the place of
// its name or its folder's between the two (another folder, a link to one, another file), the
// very file held runs, in the very folder held, still named as it was reached.
TEST(ChildProcess, StartsTheHeldProgramInTheHeldFolderWhateverTheirNamesStandForMeanwhile) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        void (*swap)(const fs::path& app, const fs::path& elsewhere);
        bool folder_moved;
    } swaps[] = {
        {"the folder moved and another put in its place",
         [](const fs::path& app, const fs::path& elsewhere) {
             fs::rename(app, app.parent_path() / "app.checked");
             fs::copy(elsewhere, app, fs::copy_options::recursive);
         },
         true},
        {"the folder moved and a link put in its place",
         [](const fs::path& app, const fs::path& elsewhere) {
             fs::rename(app, app.parent_path() / "app.checked");
             fs::create_directory_symlink(elsewhere, app);
         },
         true},
        {"another program moved over the program",
         [](const fs::path& app, const fs::path& elsewhere) {
             fs::copy_file(elsewhere / "program", app / "program.new");
             fs::rename(app / "program.new", app / "program");
         },
         false},
    };
    for (const auto& row : swaps) {
        SCOPED_TRACE(row.what);
        tamsel::testing::TempDir dir;
        const auto app = dir / "app";
        const auto elsewhere = dir / "elsewhere";
        fs::create_directories(app);
        fs::create_directories(elsewhere);
        // The checked program is a shell; what stands in for it would only echo its arguments.
        fs::copy_file("/bin/sh", app / "program");
        fs::copy_file("/bin/echo", elsewhere / "program");
        auto folder = Directory::open(app);
        ASSERT_TRUE(folder) << folder.error().to_string();
        auto program = folder->open_program("program");
        ASSERT_TRUE(program) << program.error().to_string();
        const auto checked_folder = fs::canonical(app);

        row.swap(app, elsewhere);

        auto command = shell("echo \"held $0\"; pwd -P; ls /proc/$$/fd");
        command.program = app / "program";
        command.program_file = &*program;
        command.working_directory = app;
        command.working_folder = &*folder;
        const auto run = captured(command);
        EXPECT_EQ(run.status, 0);
        const auto moved =
            row.folder_moved ? checked_folder.parent_path() / "app.checked" : checked_folder;
        // Nothing but its three streams is open in it: not the held program, nor the report of
        // its start.
        EXPECT_EQ(run.output.bytes,
                  "held " + (app / "program").string() + "\n" + moved.string() + "\n0\n1\n2\n");
    }
}

// A held program that cannot run fails the start with the system's reason, at once; so does a
// held program or folder that is not open.
TEST(ChildProcess, AHeldProgramThatCannotRunFailsTheStart) {
    namespace fs = std::filesystem;
    tamsel::testing::TempDir dir;
    dir.write("app/program", "#!/bin/sh\necho never\n");
    fs::permissions(dir / "app/program", fs::perms(0644));
    auto folder = Directory::open(dir / "app");
    ASSERT_TRUE(folder);
    auto program = folder->open_program("program");
    ASSERT_TRUE(program);

    ChildCommand command;
    command.program = dir / "app/program";
    command.program_file = &*program;
    const auto refused = ChildProcess::spawn(command);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::PermissionDenied);

    const File closed;
    command.program_file = &closed;
    EXPECT_EQ(ChildProcess::spawn(command).error().kind, IoErrorKind::InvalidInput);
    const Directory no_folder;
    command = shell("true");
    command.working_folder = &no_folder;
    EXPECT_EQ(ChildProcess::spawn(command).error().kind, IoErrorKind::InvalidInput);
}

TEST(RunCaptured, KeepsEachStreamUpToItsCapAndReadsOnToTheEnd) {
    CaptureLimits limits = generous();
    limits.kept_per_stream = 1000;
    const auto run = captured(shell("head -c 200000 /dev/zero; echo tail >&2"), limits);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.bytes.size(), 1000u);
    EXPECT_TRUE(run.output.truncated);
    EXPECT_EQ(run.error.bytes, "tail\n");
    EXPECT_FALSE(run.error.truncated);
}

TEST(RunCaptured, EndsWhatTheChildLeftHoldingItsStreams) {
    // Without the group's end the sleep would hold both pipes for a long time after the shell.
    const auto run = captured(shell("sleep 1000 & echo started"));
    EXPECT_EQ(run.outcome, CapturedRun::Outcome::Exited);
    EXPECT_EQ(run.output.bytes, "started\n");
}

TEST(RunCaptured, EndsAChildThatOutlivesTheDeadline) {
    CaptureLimits limits;
    limits.deadline = 200ms;
    for (const char* script : {"echo waiting; sleep 1000", "sleep 1000 & echo waiting; wait"}) {
        SCOPED_TRACE(script);
        const auto run = captured(shell(script), limits);
        EXPECT_EQ(run.outcome, CapturedRun::Outcome::TimedOut);
    }
}

}  // namespace
}  // namespace tamsel::platform
