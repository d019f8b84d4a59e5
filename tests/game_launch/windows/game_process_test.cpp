// The game process on Windows, with the suite's own program as the game: started again with
// "--game-process-test play CODE [wait]", it reads its input to the end, writes what it found into
// its working folder, waits there for a file named "end" when told to, and exits with CODE.
#include "game_launch/game_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game_launch/held_plan.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/scoped_wide_variable.hpp"
#include "support/windows/suite_child.hpp"

namespace tamsel::game_launch {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchError::Kind;
using tamsel::testing::ScopedWideVariable;
using tamsel::testing::TempDir;

constexpr std::wstring_view game_flag = L"--game-process-test";

// The variables the game's report names: the Java option variables and one of the launcher's.
constexpr const wchar_t* reported_variables[] = {L"JAVA_TOOL_OPTIONS", L"_JAVA_OPTIONS",
                                                 L"JDK_JAVA_OPTIONS", L"TAMSEL_GAME_KEPT"};

// ---- the game ----------------------------------------------------------------------------------

// "input.bin": its whole input. "report.txt", written after it: each reported variable as
// NAME=value or "NAME unset", its streams' kinds and whether it runs in a job.
[[noreturn]] void play(const std::vector<std::wstring>& arguments) {
    using tamsel::testing::stream_kind;
    using tamsel::testing::utf8_of;
    const auto code = static_cast<UINT>(std::stoul(arguments.at(1)));
    const bool wait = arguments.size() > 2 && arguments[2] == L"wait";
    if (!tamsel::testing::write_whole(L"input.bin", tamsel::testing::read_input())) {
        ::ExitProcess(101);
    }
    std::string report;
    for (const wchar_t* name : reported_variables) {
        std::wstring value(32'768, L'\0');
        ::SetLastError(0);
        const DWORD length =
            ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            report += utf8_of(name) + " unset\n";
        } else {
            value.resize(length);
            report += utf8_of(name) + "=" + utf8_of(value) + "\n";
        }
    }
    report += "input " + stream_kind(STD_INPUT_HANDLE) + ", output " +
              stream_kind(STD_OUTPUT_HANDLE) + ", error " + stream_kind(STD_ERROR_HANDLE) + "\n";
    BOOL in_job = FALSE;
    (void)::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
    report += in_job ? "in a job\n" : "in no job\n";
    if (!tamsel::testing::write_whole(L"report.txt", report)) ::ExitProcess(102);
    if (wait && !tamsel::testing::wait_for_file(L"end")) ::ExitProcess(103);
    ::ExitProcess(code);
}

// Runs before GoogleTest's main when the program was started as the game.
[[maybe_unused]] const bool game_mode = [] {
    if (auto arguments = tamsel::testing::child_arguments(game_flag)) play(*arguments);
    return false;
}();

// ---- the launcher's side -----------------------------------------------------------------------

const std::string ticket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// The suite's program as the game, started in `dir`.
LaunchPlan game_in(const TempDir& dir, std::uint32_t code, bool wait) {
    std::vector<std::string> arguments = {tamsel::testing::utf8_of(game_flag), "play",
                                          std::to_string(code)};
    if (wait) arguments.emplace_back("wait");
    return testing::held_plan(tamsel::testing::own_program(), dir.path(), std::move(arguments));
}

std::optional<std::int32_t> poll_now(GameProcessSlot& slot) {
    auto polled = poll_game_process(slot);
    EXPECT_TRUE(polled) << polled.error().to_string();
    return polled.value_or(std::nullopt);
}

// The game's report, once it has written it.
std::string report_of(const TempDir& dir) {
    return tamsel::testing::read_when_written(dir / "report.txt", "the game's report");
}

TEST(GameProcess, RefusesWhileItRunsAndReportsItsExitOnce) {
    TempDir dir;
    GameProcessSlot slot;
    EXPECT_EQ(poll_now(slot), std::nullopt);

    const auto plan = game_in(dir, 7, true);
    const auto id = spawn_game_process(slot, plan, ticket);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_GT(*id, 0u);
    EXPECT_EQ(spawn_game_process(slot, plan, ticket).error().kind, Kind::AlreadyRunning);
    EXPECT_EQ(poll_now(slot), std::nullopt);

    // Exactly the ticket and one line feed, then the end of its input; it runs in its folder.
    (void)report_of(dir);
    EXPECT_EQ(tamsel::testing::read_file(dir / "input.bin"), ticket + "\n");
    EXPECT_EQ(poll_now(slot), std::nullopt);
    dir.write("end", "");
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*id));
    EXPECT_EQ(poll_now(slot), 7);
    EXPECT_EQ(poll_now(slot), std::nullopt);
}

// The Java option variables go whatever the case of their names, as Windows compares them; the
// game's output streams are the null device and it runs in a job of its own (its group).
TEST(GameProcess, StartsWithTheScrubbedEnvironmentInAJobOfItsOwn) {
    TempDir dir;
    GameProcessSlot slot;
    std::optional<std::uint32_t> id;
    {
        const ScopedWideVariable tool(L"JAVA_TOOL_OPTIONS", L"-Dinjected=1");
        const ScopedWideVariable options(L"_java_options", L"-Dinjected=2");
        const ScopedWideVariable jdk(L"Jdk_Java_Options", L"-Dinjected=3");
        const ScopedWideVariable kept(L"TAMSEL_GAME_KEPT", L"kept \u00e4");
        auto started = spawn_game_process(slot, game_in(dir, 0, false), ticket);
        ASSERT_TRUE(started) << started.error().to_string();
        id = *started;
    }
    EXPECT_EQ(report_of(dir),
              "JAVA_TOOL_OPTIONS unset\n"
              "_JAVA_OPTIONS unset\n"
              "JDK_JAVA_OPTIONS unset\n"
              "TAMSEL_GAME_KEPT=kept \xC3\xA4\n"
              "input pipe, output char, error char\n"
              "in a job\n");
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*id));
    EXPECT_EQ(poll_now(slot), 0);
}

// Its exit was never polled: a new game takes its place, and only the new one is reported. An
// exit code with its top bit set is read as a negative number.
TEST(GameProcess, AnEndedGameIsReplacedUnreportedAndItsCodeIsReadAsSigned) {
    TempDir first_dir;
    TempDir second_dir;
    GameProcessSlot slot;
    const auto first = spawn_game_process(slot, game_in(first_dir, 3, false), ticket);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*first));

    constexpr std::uint32_t ended_by_ctrl_c = 0xC000013A;
    const auto second =
        spawn_game_process(slot, game_in(second_dir, ended_by_ctrl_c, false), ticket);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_NE(*second, *first);
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*second));
    EXPECT_EQ(poll_now(slot), static_cast<std::int32_t>(ended_by_ctrl_c));
    EXPECT_EQ(poll_now(slot), std::nullopt);
}

// A game outlives the record the launcher kept of it: closing the job's handle ends nobody.
TEST(GameProcess, AGameRunsOnWhenItsRecordGoes) {
    TempDir dir;
    HANDLE game = nullptr;
    {
        GameProcessSlot slot;
        const auto started = spawn_game_process(slot, game_in(dir, 0, true), ticket);
        ASSERT_TRUE(started) << started.error().to_string();
        game = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *started);
        ASSERT_NE(game, nullptr);
    }
    EXPECT_EQ(::WaitForSingleObject(game, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the game ended with its record";
    dir.write("end", "");
    EXPECT_EQ(::WaitForSingleObject(game, 60'000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 1;
    EXPECT_TRUE(::GetExitCodeProcess(game, &code));
    EXPECT_EQ(code, 0u) << "it was ended rather than told to end";
    ::CloseHandle(game);
}

TEST(GameProcess, AProgramThatCannotStartLeavesTheSlotAsItWas) {
    TempDir dir;
    GameProcessSlot slot;
    const auto started = spawn_game_process(
        slot, testing::held_plan(dir / "runtime/bin/javaw.exe", dir.path(), {"-version"}), ticket);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Kind::SpawnFailed);
    EXPECT_EQ(poll_now(slot), std::nullopt);

    // Nothing recorded stands in the way of the next start.
    const auto next = spawn_game_process(slot, game_in(dir, 0, false), ticket);
    ASSERT_TRUE(next) << next.error().to_string();
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*next));
    EXPECT_EQ(poll_now(slot), 0);
}

}  // namespace
}  // namespace tamsel::game_launch
