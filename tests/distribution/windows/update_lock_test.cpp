// The update lock seen from a second process: the suite's own program, started again with
// "--update-lock-test MODE [GAME]", takes the lock of that game directory there.
#include "distribution/update_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "distribution/update_lock_fixture.hpp"
#include "platform/child_process.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/suite_child.hpp"

namespace tamsel::distribution {

using game_folder::prepare_managed_layout;

namespace {

using namespace update_lock_test;
using testing::own_program;
using testing::utf8_of;

constexpr std::wstring_view second_process_flag = L"--update-lock-test";

// What a second process reports through its exit code.
enum SecondResult : int { Acquired = 10, AlreadyRunning = 11, OtherFailure = 12 };

// ---- the second process ------------------------------------------------------------------------

std::optional<UpdateLock> lock_of(const stdfs::path& game, int& result) {
    auto layout = prepare_managed_layout(game);
    if (!layout) {
        result = OtherFailure;
        return std::nullopt;
    }
    auto lock = acquire_update_lock(testing::held_root(layout->root));
    if (!lock) {
        result = lock.error().kind() == Kind::AlreadyRunning ? AlreadyRunning : OtherFailure;
        return std::nullopt;
    }
    result = Acquired;
    return std::move(*lock);
}

void say(std::string_view text) {
    DWORD written = 0;
    (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(),
                      static_cast<DWORD>(text.size()), &written, nullptr);
}

// Until the standard input ends: the test closes it, or ends this process, or ends itself.
void wait_for_the_end_of_input() {
    char byte = 0;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
}

// Modes:
//   try GAME             takes the lock once and exits with what it got.
//   hold GAME            takes it, writes "locked" and holds it until its input ends, then exits
//                        without releasing it (the system's end of the process releases it).
//   hold-and-start GAME  the same, but first starts a program as the launcher starts the game
//                        (the suite's own, lingering) and gives it up to run on; writes
//                        "locked PID" with that program's id.
//   linger               waits, far longer than any case, for the test to end it.
[[noreturn]] void run_second_process(const std::vector<std::wstring>& arguments) {
    const std::wstring& mode = arguments.at(0);
    if (mode == L"linger") {
        ::Sleep(static_cast<DWORD>(
            std::chrono::milliseconds(2 * tamsel::testing::safety_limit).count()));
        ::ExitProcess(0);
    }
    const stdfs::path game(arguments.at(1));
    int result = OtherFailure;
    auto lock = lock_of(game, result);
    if (mode == L"try") ::ExitProcess(static_cast<UINT>(result));
    if (!lock) ::ExitProcess(static_cast<UINT>(result));
    std::string word = "locked";
    if (mode == L"hold-and-start") {
        platform::ChildCommand command;
        command.program = own_program();
        command.arguments = {utf8_of(second_process_flag), "linger"};
        command.own_session = true;
        auto program = platform::ChildProcess::spawn(command);
        if (!program) ::ExitProcess(OtherFailure);
        word += " " + std::to_string(program->id());
        program->release();
    }
    say(word + "\n");
    wait_for_the_end_of_input();
    ::ExitProcess(0);
}

// Runs before GoogleTest's main when the program was started as the second process.
[[maybe_unused]] const bool second_process_mode = [] {
    if (auto arguments = testing::child_arguments(second_process_flag)) {
        run_second_process(*arguments);
    }
    return false;
}();

// ---- this process's side -----------------------------------------------------------------------

platform::ChildCommand second_process(std::string mode, const stdfs::path& game) {
    platform::ChildCommand command;
    command.program = own_program();
    command.arguments = {utf8_of(second_process_flag), std::move(mode), testing::path_text(game)};
    command.input = platform::ChildInput::Pipe;
    command.output = platform::ChildOutput::Pipes;
    return command;
}

// What a second process that takes the lock once got.
int try_in_second_process(const stdfs::path& game) {
    auto command = second_process("try", game);
    command.input = platform::ChildInput::Null;
    command.output = platform::ChildOutput::Null;
    auto started = platform::ChildProcess::spawn(command);
    EXPECT_TRUE(started) << started.error().to_string();
    if (!started) return -1;
    int status = -1;
    tamsel::testing::run_bounded([&] { status = started->reap().value_or(-1); },
                                 "the second process's end");
    return status;
}

// A second process holding the lock, once it says so; ended (as a crash would end it) when it
// goes.
class Holder {
public:
    Holder(std::string mode, const stdfs::path& game) {
        auto started = platform::ChildProcess::spawn(second_process(std::move(mode), game));
        EXPECT_TRUE(started) << started.error().to_string();
        if (!started) return;
        process_ = std::move(*started);
        input_ = process_->take_input();
        auto output = process_->take_output();
        // Its word arrives once the lock is held; an early end closes the pipe instead.
        tamsel::testing::run_bounded(
            [&] {
                std::uint8_t byte = 0;
                while (output.read_some({&byte, 1}).value_or(0) == 1 && byte != '\n') {
                    said_ += static_cast<char>(byte);
                }
            },
            "the holder's word");
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool locked() const { return said_.starts_with("locked"); }
    // The id of the program it started, in "hold-and-start".
    DWORD program() const {
        return said_.size() > 7 ? static_cast<DWORD>(std::stoul(said_.substr(7))) : 0;
    }

    // Closes its input: it ends by itself, never having released the lock.
    int finish() {
        (void)input_.close();
        int status = -1;
        tamsel::testing::run_bounded([&] { status = process_->reap().value_or(-1); },
                                     "the holder's end");
        process_.reset();
        return status;
    }
    // Ends it at once and waits until it is gone.
    void end() {
        if (!process_) return;
        (void)process_->kill();
        tamsel::testing::run_bounded([&] { (void)process_->reap(); }, "the ended holder");
        process_.reset();
    }

private:
    std::optional<platform::ChildProcess> process_;
    platform::File input_;
    std::string said_;
};

TEST(UpdateLockAcrossProcesses, AnotherProcessHoldingItMakesThisOneAlreadyRunningUntilItEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the holder is killed" : "the holder ends by itself");
        TempDir dir;
        const auto layout = layout_in(dir);
        Holder holder("hold", dir / "game");
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))),
                  Kind::AlreadyRunning);
        // Refused again: a refusal takes nothing from the holder.
        EXPECT_EQ(failure_of(acquire_update_lock(testing::held_root(layout.root))),
                  Kind::AlreadyRunning);
        if (killed) {
            holder.end();
        } else {
            EXPECT_EQ(holder.finish(), 0);
        }
        // No stale lock outlives its holder.
        auto after = acquire_update_lock(testing::held_root(layout.root));
        EXPECT_TRUE(after) << after.error().to_string();
    }
}

TEST(UpdateLockAcrossProcesses, AnotherProcessCannotTakeTheLockThisProcessHolds) {
    TempDir dir;
    const auto layout = layout_in(dir);
    auto lock = acquire_update_lock(testing::held_root(layout.root));
    ASSERT_TRUE(lock) << lock.error().to_string();
    EXPECT_EQ(try_in_second_process(dir / "game"), AlreadyRunning);
    lock->release();
    EXPECT_EQ(try_in_second_process(dir / "game"), Acquired);
    // The second process's end released it again.
    EXPECT_TRUE(acquire_update_lock(testing::held_root(layout.root)));
}

// A lock handle the program inherited would keep the lock alive in it after the holder died.
TEST(UpdateLockAcrossProcesses, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    TempDir dir;
    const auto layout = layout_in(dir);
    Holder holder("hold-and-start", dir / "game");
    ASSERT_TRUE(holder.locked());
    ASSERT_NE(holder.program(), 0u);
    const HANDLE program = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, holder.program());
    ASSERT_NE(program, nullptr);
    holder.end();
    EXPECT_EQ(::WaitForSingleObject(program, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the program ended with the holder";

    auto after = acquire_update_lock(testing::held_root(layout.root));
    ::TerminateProcess(program, 9);
    ::WaitForSingleObject(program, INFINITE);
    ::CloseHandle(program);
    EXPECT_TRUE(after) << after.error().to_string();
}

}  // namespace
}  // namespace tamsel::distribution
