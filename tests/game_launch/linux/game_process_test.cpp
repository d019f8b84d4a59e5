#include "game_launch/game_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game_launch/held_plan.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::game_launch {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchError::Kind;
using tamsel::testing::TempDir;

const std::string ticket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// A game made of a shell script, started in `dir` as the plan says.
LaunchPlan script_game(const TempDir& dir, std::string script) {
    return testing::held_plan("/bin/sh", dir.path(), {"-c", std::move(script)});
}

// One poll's answer; a failed poll fails the test.
std::optional<std::int32_t> poll_now(GameProcessSlot& slot) {
    auto polled = poll_game_process(slot);
    EXPECT_TRUE(polled) << polled.error().to_string();
    return polled.value_or(std::nullopt);
}

std::optional<std::int32_t> exit_of(GameProcessSlot& slot) {
    std::optional<std::int32_t> status;
    tamsel::testing::eventually(
        [&] {
            auto polled = poll_game_process(slot);
            EXPECT_TRUE(polled);
            status = polled.value_or(std::nullopt);
            return !polled || status.has_value();
        },
        "the game's exit");
    return status;
}

// Waits for the child to end without reaping it, so the slot still sees it as its own.
void wait_until_ended(std::uint32_t id) {
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT), 0);
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

TEST(GameProcess, RefusesWhileItRunsAndReportsItsExitOnce) {
    TempDir dir;
    GameProcessSlot slot;
    EXPECT_EQ(poll_now(slot), std::nullopt);

    // Keeps what it reads, then runs until told to end.
    const auto plan =
        script_game(dir, "cat > stdin.bin; until [ -e end ]; do sleep 0.01; done; exit 7");
    const auto id = spawn_game_process(slot, plan, ticket);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_GT(*id, 0u);
    EXPECT_EQ(spawn_game_process(slot, plan, ticket).error().kind, Kind::AlreadyRunning);
    EXPECT_EQ(poll_now(slot), std::nullopt);

    // Exactly the ticket and one line feed, then the end of its input.
    tamsel::testing::eventually(
        [&] { return present(dir / "stdin.bin") && fs::file_size(dir / "stdin.bin") == 44; },
        "the ticket");
    std::ofstream(dir / "end") << "";
    EXPECT_EQ(exit_of(slot), 7);
    EXPECT_EQ(tamsel::testing::read_file(dir / "stdin.bin"), ticket + "\n");
    EXPECT_EQ(poll_now(slot), std::nullopt);
}

TEST(GameProcess, StartsWithTheScrubbedEnvironmentInASessionOfItsOwn) {
    TempDir dir;
    ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
    ::setenv("_JAVA_OPTIONS", "-Dinjected=2", 1);
    ::setenv("JDK_JAVA_OPTIONS", "-Dinjected=3", 1);
    ::setenv("TAMSEL_GAME_KEPT", "kept", 1);
    GameProcessSlot slot;
    const auto id = spawn_game_process(
        slot,
        script_game(dir,
                    "cat > /dev/null; env > env.txt; set -- $(cat /proc/$$/stat); echo \"$1 $6\" > "
                    "session.txt; "
                    "fds=$(for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink $fd)\"; done); "
                    "printf '%s\\n' \"$fds\" > fds.txt"),
        ticket);
    for (const auto* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
        ::unsetenv(name);
    }
    ::unsetenv("TAMSEL_GAME_KEPT");
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(exit_of(slot), 0);

    const auto env = tamsel::testing::read_file(dir / "env.txt");
    EXPECT_EQ(env.find("JAVA_OPTIONS"), std::string::npos) << env;
    EXPECT_EQ(env.find("JAVA_TOOL_OPTIONS"), std::string::npos) << env;
    EXPECT_NE(env.find("TAMSEL_GAME_KEPT=kept"), std::string::npos) << env;
    const std::string self = std::to_string(*id);
    EXPECT_EQ(tamsel::testing::read_file(dir / "session.txt"), self + " " + self + "\n");
    // Its input is a pipe and its output streams go to the null device.
    const auto fds = tamsel::testing::read_file(dir / "fds.txt");
    EXPECT_NE(fds.find("1 /dev/null\n"), std::string::npos) << fds;
    EXPECT_NE(fds.find("2 /dev/null\n"), std::string::npos) << fds;
    EXPECT_NE(fds.find("0 pipe:"), std::string::npos) << fds;
}

TEST(GameProcess, AnEndedGameIsReplacedUnreportedAndSignalsCountAsExits) {
    TempDir dir;
    GameProcessSlot slot;
    const auto first =
        spawn_game_process(slot, script_game(dir, "cat > /dev/null; exit 3"), ticket);
    ASSERT_TRUE(first);
    wait_until_ended(*first);
    // Its exit was never polled: a new game takes its place, and only the new one is reported.
    const auto second =
        spawn_game_process(slot, script_game(dir, "cat > /dev/null; kill -9 $$"), ticket);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(exit_of(slot), 128 + 9);
    EXPECT_EQ(poll_now(slot), std::nullopt);
}

// A game outlives the record the launcher kept of it.
TEST(GameProcess, AGameRunsOnWhenItsRecordGoes) {
    TempDir dir;
    std::uint32_t id = 0;
    {
        GameProcessSlot slot;
        const auto started = spawn_game_process(
            slot, script_game(dir, "cat > /dev/null; until [ -e end ]; do sleep 0.01; done"),
            ticket);
        ASSERT_TRUE(started);
        id = *started;
    }
    EXPECT_EQ(::kill(static_cast<pid_t>(id), 0), 0) << "the game still runs";
    std::ofstream(dir / "end") << "";
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(id), &status, 0), static_cast<pid_t>(id));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(GameProcess, AProgramThatCannotStartLeavesTheSlotAsItWas) {
    TempDir dir;
    GameProcessSlot slot;
    for (const auto& plan : {testing::held_plan(dir / "no-such-java", dir.path(), {"-version"}),
                             LaunchPlan{"/bin/sh", dir.path(), {"-c", "true"}, {}, {}}}) {
        const auto started = spawn_game_process(slot, plan, ticket);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, Kind::SpawnFailed);
        EXPECT_EQ(poll_now(slot), std::nullopt);
    }
}

// The runtime's folder and the game directory swapped for others between the plan's checks and
// the start (moved away, a link or another folder put in their places): the program the plan
// holds runs, in the folder it holds.
TEST(GameProcess, StartsTheHeldProgramInTheHeldFolderWhateverTheirNamesStandForByThen) {
    TempDir dir;
    fs::create_directories(dir / "game");
    fs::create_directories(dir / "runtime/bin");
    fs::create_directories(dir / "other/bin");
    fs::copy_file("/bin/sh", dir / "runtime/bin/java");
    // What stands in would take its input and write nothing.
    fs::copy_file("/bin/cat", dir / "other/bin/java");
    const auto plan =
        testing::held_plan(dir / "runtime/bin/java", dir / "game", {"-c", "cat > stdin.bin"});

    fs::rename(dir / "runtime", dir / "runtime.proven");
    fs::create_directory_symlink(dir / "other", dir / "runtime");
    fs::rename(dir / "game", dir / "game.checked");
    fs::create_directories(dir / "game");

    GameProcessSlot slot;
    const auto started = spawn_game_process(slot, plan, ticket);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(exit_of(slot), 0);
    EXPECT_EQ(tamsel::testing::read_file(dir / "game.checked/stdin.bin"), ticket + "\n");
    EXPECT_TRUE(fs::is_empty(dir / "game"));
}

// A game that cannot be handed its ticket is ended and reaped at once, and the slot stays free
// for the next game.
TEST(GameProcess, AGameThatClosesItsInputIsEndedAndNotRecorded) {
    TempDir dir;
    GameProcessSlot slot;
    // More than a pipe holds, so the write is certainly still going on when the game closes its
    // input: it fails however the two processes happen to be scheduled.
    const std::string long_ticket(std::size_t{1} << 20, 'A');
    // Leaves its number (complete before it closes its input), then runs on.
    const auto started = spawn_game_process(
        slot,
        script_game(dir, "echo $$ > pid.part && mv pid.part pid && exec 0<&- && exec sleep 600"),
        long_ticket);
    // A game wrongly kept is not left running after the test.
    if (started) ::kill(-static_cast<pid_t>(*started), SIGKILL);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Kind::SpawnFailed);

    const auto pid = static_cast<pid_t>(std::stol(tamsel::testing::read_file(dir / "pid")));
    ASSERT_GT(pid, 0);
    // Gone, not even a zombie: ended and reaped.
    const int alive = ::kill(pid, 0);
    const int error = errno;
    EXPECT_EQ(alive, -1);
    EXPECT_EQ(error, ESRCH);
    if (alive == 0) ::kill(pid, SIGKILL);
    EXPECT_EQ(poll_now(slot), std::nullopt);

    const auto next = spawn_game_process(slot, script_game(dir, "cat > /dev/null"), ticket);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(exit_of(slot), 0);
}

}  // namespace
}  // namespace tamsel::game_launch
