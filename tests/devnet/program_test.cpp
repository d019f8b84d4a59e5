// The tamsel-devnet program as ./dev run starts it: its CA folder, its readiness line, one log
// line per request without secrets, and a clean end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "curl_client.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tamsel::devnet {
namespace {

// The program, its stdout on a pipe.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv_text = {TAMSEL_DEVNET_PROGRAM};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : argv_text) argv.push_back(text.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (spawned != 0) throw std::runtime_error("cannot start tamsel-devnet");
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads stdout until `marker` has arrived or the output ends; all of it so far.
    const std::string& read_until(std::string_view marker) {
        while (output_.find(marker) == std::string::npos) {
            pollfd fd{out_, POLLIN, 0};
            // A safety net only: the program answers at once.
            if (::poll(&fd, 1, 20'000) <= 0) break;
            char buffer[4096];
            const auto got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        return output_;
    }

    // Sends `signal`, reads the rest of the output and returns the exit status.
    int end_with(int signal) {
        ::kill(pid_, signal);
        read_until("\x01never");
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

std::uint16_t port_of(const std::string& ready_line) {
    const auto at = ready_line.find("127.0.0.1:");
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoi(ready_line.substr(at + 10)));
}

TEST(DevnetProgram, ServesLogsWithoutSecretsAndStopsOnSigterm) {
    tamsel::testing::TempDir folder;
    const auto ca = folder / "ca";
    Program program({"--listen", "127.0.0.1:0", "--ca", ca.string()});
    const std::uint16_t port = port_of(program.read_until("\n"));
    ASSERT_NE(port, 0) << program.read_until("\n");
    const std::string ca_pem = folder.read("ca/ca.pem");

    const std::string mapped = ":443:127.0.0.1:" + std::to_string(port);
    testing::CurlClient client((ca / "ca.pem").string(),
                               {"localhost" + mapped, "releases.localhost" + mapped});
    const auto feed = client.fetch("https://releases.localhost/launcher-updates/stable/latest.json",
                                   {"GET", {"Authorization: Bearer top-secret-token"}, ""});
    ASSERT_EQ(feed.code, CURLE_OK) << feed.error;
    EXPECT_EQ(feed.status, 200);
    const auto login = client.fetch("https://localhost/api/v1/auth/login?from=test",
                                    {"POST", {}, R"({"password":"hunter2"})"});
    EXPECT_EQ(login.status, 400);  // no username: refused, and the password is never logged
    program.read_until("/api/v1/auth/login?from=test 400\n");

    const int status = program.end_with(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string& output = program.read_until("");
    EXPECT_NE(output.find("\nGET releases.localhost/launcher-updates/stable/latest.json 200\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nPOST localhost/api/v1/auth/login?from=test 400\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("top-secret-token"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with("stopped (SIGTERM)\n")) << output;

    // A second start keeps the CA it made.
    Program again({"--listen", "127.0.0.1:0", "--ca", ca.string()});
    ASSERT_NE(port_of(again.read_until("\n")), 0);
    EXPECT_EQ(folder.read("ca/ca.pem"), ca_pem);
    EXPECT_EQ(again.end_with(SIGINT), 0);
}

TEST(DevnetProgram, RefusesBadArgumentsBeforeTouchingAnything) {
    tamsel::testing::TempDir folder;
    const std::string ca = (folder / "ca").string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--ca", ca, "--listen", "localhost"},
          {"--ca", ca, "--listen", "127.0.0.1:70000"},
          {"--ca", ca, "--listen", "example.net:443"},
          {"--ca", ca, "--listen", "127.0.0.1:"},
          {"--ca", ca, "--frobnicate"},
          {"--ca"}}) {
        Program program(arguments);
        const int status = program.end_with(0);
        ASSERT_TRUE(WIFEXITED(status)) << arguments[0];
        EXPECT_EQ(WEXITSTATUS(status), 2) << arguments.back();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "ca"));
}

}  // namespace
}  // namespace tamsel::devnet
