// The stand-in runtime is a fixture of these suites and of the game launch's: started as the game
// it must record exactly how it was started.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "runtime_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::java_runtime {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::TempDir;

TEST(StandInRuntime, RecordsHowTheGameWasStarted) {
    TempDir dir;
    testing::make_runtime(dir / "runtime");
    fs::create_directory(dir / "game");

    platform::ChildCommand command;
    command.program = dir / "runtime/bin/java";
    command.arguments = {"-Xmx4096M", "with blank",
                         "net.fabricmc.loader.impl.launch.knot.KnotClient"};
    command.working_directory = dir / "game";
    // The value holds a line feed, so the record shows that an entry comes back whole and is not
    // cut at the line's end.
    command.added_environment = {"TAMSEL_STAND_IN_PROBE=line\nbreak"};
    command.input = platform::ChildInput::Pipe;
    auto child = platform::ChildProcess::spawn(command);
    ASSERT_TRUE(child);
    {
        // The writing end lives only in this block and is gone before the wait below; a program
        // that reads its input to the end could otherwise wait for ever on a pipe still held open
        // here.
        auto input = child->take_input();
        ASSERT_TRUE(input.write_all(std::string_view("one-time-ticket\n")));
    }
    std::expected<int, platform::IoError> status;
    tamsel::testing::run_bounded([&] { status = child->reap(); }, "the stand-in game");
    // A failed wait becomes -1 and so fails here just as a non-zero exit status does, before the
    // record is read.
    ASSERT_EQ(status.value_or(-1), 0);

    const auto items =
        testing::record_items(tamsel::testing::read_file(dir / "runtime/bin/stand-in-record"));
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string folder;
    std::string input;
    for (const auto& [tag, bytes] : items) {
        if (tag == "arg") arguments.push_back(bytes);
        if (tag == "env") environment.push_back(bytes);
        if (tag == "cwd") folder = bytes;
        if (tag == "stdin") input = bytes;
    }
    // The program's own path comes first, and "with blank" stays one argument: nothing splits it
    // at the space.
    EXPECT_EQ(arguments,
              (std::vector<std::string>{command.program.string(), "-Xmx4096M", "with blank",
                                        "net.fabricmc.loader.impl.launch.knot.KnotClient"}));
    // The expected path is made canonical because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(folder, fs::canonical(dir / "game").string());
    EXPECT_NE(
        std::find(environment.begin(), environment.end(), "TAMSEL_STAND_IN_PROBE=line\nbreak"),
        environment.end());
    EXPECT_EQ(input, "one-time-ticket\n");
}

}  // namespace
}  // namespace tamsel::java_runtime
