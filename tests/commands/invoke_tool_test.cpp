// The tamsel-invoke tool end to end: a child process fed JSON lines, with a scratch data home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"
#include "support/repeated_keys.hpp"
#include "support/temp_dir.hpp"

#ifdef TAMSEL_INVOKE_LINE
#include "invoke/invoke_line.hpp"
#endif

// POSIX leaves this declaration to the program. run_tool reads it to build the child's
// environment, so a change this process makes to its own variables before the call reaches the
// tool too.
extern char** environ;

namespace tamsel::commands {
namespace {

namespace stdfs = std::filesystem;

// An exit_status of -1 means the tool never started. A line that fails to parse is reported as a
// test failure and left out of `lines`, so positions match the output only when all of it parsed.
struct ToolRun {
    int exit_status = -1;
    std::vector<core::JsonValue> lines;
};

// Runs the tool with `input` on its standard input, XDG_DATA_HOME set to `data_home` and
// TAMSEL_DEVNET_ADDRESS to `stand_in_address` (unset when empty); its standard output is read to
// the end, line by line.
ToolRun run_tool(const stdfs::path& tool, const stdfs::path& data_home, std::string_view input,
                 std::string_view stand_in_address = {}) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child that inherited the
    // write end of its own input would never see that input end, and the read loop below would
    // wait forever.
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);

    std::vector<std::string> variables;
    // Both variables are dropped from the inherited environment first, so a value set on the host
    // can neither reach the tool nor stand beside the one added below. With no address given, the
    // tool sees the variable as unset.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view entry_text(*entry);
        if (!entry_text.starts_with("XDG_DATA_HOME=") &&
            !entry_text.starts_with("TAMSEL_DEVNET_ADDRESS=")) {
            variables.emplace_back(entry_text);
        }
    }
    variables.push_back("XDG_DATA_HOME=" + data_home.string());
    if (!stand_in_address.empty()) {
        variables.push_back("TAMSEL_DEVNET_ADDRESS=" + std::string(stand_in_address));
    }
    // The pointers refer to the strings inside `variables`, so they are taken after its last
    // push_back: growing the vector later could move the strings and leave the pointers dangling.
    // The null pointer ends the array, as posix_spawn expects.
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive into the tool while
    // the original ends close. Standard error is not redirected, so the tool's messages appear
    // with the test's own output.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string path = tool.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, which is why the
    // message below prints `spawned`.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    ToolRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << path << ": errno " << spawned;
        ::close(to_child[1]);
        ::close(from_child[0]);
        return run;
    }

    // The input is far below a pipe's capacity, so writing it all first cannot block on a
    // child that is itself waiting to write.
    std::string_view rest = input;
    // A write may take part of the text: if 40 of 100 bytes go out, the next round offers the
    // remaining 60. Closing the descriptor after the loop is what tells the tool that its input
    // has ended.
    while (!rest.empty()) {
        const auto written = ::write(to_child[1], rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(to_child[1]);

    std::string output;
    char buffer[4096];
    // Reading runs to the end of the stream before waitpid. In the other order, a tool that filled
    // the output pipe would block on writing while the test waited for it to exit.
    for (;;) {
        const auto got = ::read(from_child[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(from_child[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is mapped the way shells do it, so signal 6 gives 134 and cannot pass for
    // an exit status of 0 or 2, the two the tests expect.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::size_t start = 0;
    // For "{}\n" the line is [0, 2) and start becomes 3, the size, which ends the loop. If the
    // last line feed is missing, substr clamps the oversized length to the remaining text, so the
    // fragment is still parsed before the break.
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
        const auto line = std::string_view(output).substr(start, end - start);
        auto parsed = core::parse_json(line);
        EXPECT_TRUE(parsed.has_value()) << line;
        if (parsed) run.lines.push_back(std::move(*parsed));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return run;
}

// Where the build put the tool; nullopt in builds without it.
std::optional<stdfs::path> tool_path() {
    // Two conditions must hold: the build is for the devnet, and the build system passed the
    // tool's path as a macro. Callers skip their test on nullopt.
    if (!build::is_devnet) return std::nullopt;
#ifdef TAMSEL_INVOKE_TOOL
    return stdfs::path(TAMSEL_INVOKE_TOOL);
#else
    return std::nullopt;
#endif
}

// The result is dereferenced unchecked, so the value must be one the writer accepts. Comparing
// texts is stricter than comparing fields: an extra key or another key order shows up as well.
std::string text_of(const core::JsonValue& value) {
    return *core::write_json_compact(value);
}

#ifdef TAMSEL_INVOKE_LINE
// The cases come from a shared table that pairs the raw members with the command name and the
// compact arguments expected from them. Here they are wrapped in braces to form a whole input
// line.
TEST(InvokeLine, RepeatedKeysKeepTheirLastValue) {
    for (const auto& c : tamsel::testing::repeated_key_cases) {
        const std::string line = "{" + std::string(c.members) + "}";
        auto request = invoke::read_invoke_line(line);
        ASSERT_TRUE(request.has_value()) << line << ": " << request.error();
        EXPECT_EQ(request->call.name, c.cmd) << line;
        EXPECT_EQ(text_of(request->call.arguments), c.args) << line;
    }
    // The tool's own keys too.
    auto request = invoke::read_invoke_line(
        R"({"cmd":"poll_game","window":"popup","wait":true,"window":"main","wait":false})");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->call.window, "main");
    EXPECT_FALSE(request->wait);
}

// A call needs nothing but `cmd`: the window defaults to "main", the arguments to an empty object
// and `wait` to true.
TEST(InvokeLine, DefaultsAndRefusals) {
    auto bare = invoke::read_invoke_line(R"({"cmd":"load_settings"})");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->call.window, "main");
    EXPECT_EQ(bare->call.arguments, core::JsonValue(core::JsonObject{}));
    EXPECT_TRUE(bare->wait);

    // The second text is a prefix, not the whole message, so the parser's own detail after "not a
    // JSON object: " may vary. An array is valid JSON, yet it falls under that same refusal.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"this is not json", "not a JSON object: "},
        {R"(["load_settings"])", "not a JSON object: "},
        {R"({})", "not a call: $.cmd: missing field"},
        {R"({"cmd":1})", "not a call: $.cmd: invalid type: integer, expected a string"},
        {R"({"cmd":"x","args":[]})", "not a call: $.args: expected an object"},
        {R"({"cmd":"x","wait":"yes"})",
         "not a call: $.wait: invalid type: string, expected a boolean"},
        {R"({"cmd":"x","extra":1})", "not a call: $.extra: unknown field"},
    };
    for (const auto& [line, why] : refused) {
        auto request = invoke::read_invoke_line(line);
        ASSERT_FALSE(request.has_value()) << line;
        EXPECT_TRUE(request.error().starts_with(why)) << line << " → " << request.error();
    }
}
#endif

TEST(InvokeTool, RunsCommandsFromJsonLines) {
    const auto tool = tool_path();
    if (!tool) GTEST_SKIP() << "the tool is built for the stand-in network only";
    tamsel::testing::TempDir dir;

    // Seven lines carry text and one is blank. The save and the first load are waited for by
    // default; the later calls set "wait" to false. The "popup" call and the misspelt command are
    // well-formed lines, so their refusals come back as command answers, unlike the line that is
    // not JSON.
    const std::string input =
        // A repeated field keeps its last value, as in the window.
        R"({"cmd": "save_settings", "args": {"request": {"gameDirectory": null, "ramMb": 1024,)"
        R"( "width": 1920, "height": 1080, "fullscreen": true, "closeBehavior": "minimize",)"
        R"( "language": "ru", "downloadConcurrency": 9, "ramMb": 2048}}})"
        "\n"
        R"({"cmd": "load_settings", "window": "main"})"
        "\n"
        "\n"
        R"({"cmd": "load_settings", "wait": false})"
        "\n"
        R"({"cmd": "get_environment_snapshot", "wait": false})"
        "\n"
        R"({"cmd": "load_settings", "window": "popup", "wait": false})"
        "\n"
        "this is not json\n"
        R"({"cmd": "loadSettings", "wait": false})"
        "\n";
    const auto run = run_tool(*tool, dir.path(), input);
    EXPECT_EQ(run.exit_status, 0);
    // The blank line produces no answer, so eight input lines give seven output lines.
    ASSERT_EQ(run.lines.size(), 7u);

    // Waited calls answer in input order; the save answers the record as stored.
    const std::string stored =
        R"({"gameDirectory":null,"ramMb":2048,"width":1920,"height":1080,"fullscreen":true,)"
        R"("closeBehavior":"minimize","language":"ru","downloadConcurrency":8})";
    EXPECT_EQ(text_of(run.lines[0]), R"({"cmd":"save_settings","ok":)" + stored + "}");
    EXPECT_EQ(text_of(run.lines[1]), R"({"cmd":"load_settings","ok":)" + stored + "}");

    // The calls that were not waited for all answer before the tool ends, in whatever order
    // they finish; the bad line is reported and the tool goes on. No command emitted events.
    std::vector<std::pair<std::string, std::string>> rest;
    // Indexes 0 and 1 are the waited calls checked above; from here on the order is not fixed.
    for (std::size_t i = 2; i < run.lines.size(); ++i) {
        const auto& line = run.lines[i];
        ASSERT_TRUE(line.is_object());
        EXPECT_EQ(line.find("event"), nullptr);
        if (const auto* error = line.find("error")) {
            rest.emplace_back("error", error->is_string() ? "text" : "not a text");
        } else {
            ASSERT_NE(line.find("cmd"), nullptr);
            // text_of keeps the JSON quotes around an error string, which is why the expected
            // texts below carry quotes while the plain "ok" marker does not.
            std::string outcome = line.find("ok") != nullptr ? "ok" : text_of(*line.find("err"));
            rest.emplace_back(line.find("cmd")->as_string(), outcome);
        }
    }
    std::vector<std::pair<std::string, std::string>> expected{
        {"error", "text"},
        {"load_settings", "ok"},
        {"get_environment_snapshot", "ok"},
        {"load_settings", R"("TMS-NATIVE-0001: command rejected for this window")"},
        {"loadSettings", R"("Command loadSettings not found")"},
    };
    // Sorting both sides makes the comparison independent of order but still sensitive to a
    // missing or duplicated answer.
    std::sort(rest.begin(), rest.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rest, expected);

    // The file lies below the scratch directory, which shows that the tool followed XDG_DATA_HOME
    // and did not write to the user's own data.
    EXPECT_TRUE(
        stdfs::is_regular_file(dir / std::string(build::application_identifier) / "settings.json"));
}

#if TAMSEL_STAND_IN_TRANSPORT
// Two stand-in networks on one machine, the first on 127.0.0.1 and the second on 127.0.0.2: the
// tool reaches the one TAMSEL_DEVNET_ADDRESS names, and refuses to start with a malformed one.
TEST(InvokeTool, ReachesTheStandInNetworkTheAddressVariableNames) {
    const auto tool = tool_path();
    if (!tool) GTEST_SKIP() << "the tool is built for the stand-in network only";
    // This has to come before run_tool, which copies this process's environment into the child.
    tamsel::testing::clear_proxy_environment();
    std::vector<std::unique_ptr<devnet::Server>> networks;
    // Both servers get an identity for the same domain, so nothing but the address variable
    // decides which of them the tool reaches.
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        devnet::ServerOptions options;
        options.identity = tamsel::testing::stand_in_leaf({std::string(build::apex_domain)});
        options.address = address;
        auto server = devnet::Server::start(std::move(options));
        ASSERT_TRUE(server.has_value()) << server.error().message;
        networks.push_back(std::move(*server));
    }
    tamsel::testing::TempDir dir;
    // An unknown account: the sign-in reaches the network and touches no credential store.
    const std::string login = R"({"cmd": "login_local", "args": {"request": {"username": "nobody",)"
                              R"( "password": "not-a-password-1"}}})"
                              "\n";
    // Counts sign-in requests alone, so other traffic the tool may cause does not disturb the
    // result.
    const auto logins = [](const devnet::Server& server) {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == devnet::login_path;
        return count;
    };
    // Logs are cleared each round, so the counts belong to one run. With two networks, `1 -
    // target` is the other one, and it must have seen no sign-in.
    for (std::size_t target = 0; target < networks.size(); ++target) {
        SCOPED_TRACE(target == 0 ? "first network" : "second network");
        for (const auto& network : networks) network->clear_requests();
        const std::string address = std::string(target == 0 ? "127.0.0.1:" : "127.0.0.2:") +
                                    std::to_string(networks[target]->port());
        const auto run = run_tool(*tool, dir.path(), login, address);
        EXPECT_EQ(run.exit_status, 0);
        ASSERT_EQ(run.lines.size(), 1u);
        // The refused sign-in is an ordinary command answer, so the tool still exits with 0.
        EXPECT_NE(run.lines[0].find("err"), nullptr) << text_of(run.lines[0]);
        EXPECT_EQ(logins(*networks[target]), 1u);
        EXPECT_EQ(logins(*networks[1 - target]), 0u);
    }

    for (const auto& network : networks) network->clear_requests();
    const auto refused = run_tool(*tool, dir.path(), login, "stand-in.example:443");
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_TRUE(refused.lines.empty());
    // Counts requests of any kind, not just sign-ins: the refusal comes before the tool contacts
    // either network.
    for (const auto& network : networks) EXPECT_EQ(network->request_count(), 0u);
}
#endif

}  // namespace
}  // namespace tamsel::commands
