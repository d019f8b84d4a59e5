// The stand-in network's Java runtime launcher ("bin/java"): a small program that answers the
// runtime's self-check and records how it was started as the game.
//
// With the single argument "-version" it prints the pinned runtime's version banner on standard
// error and exits 0. A file "stand-in-mode" beside the program changes that answer, so each test
// fixture chooses its own behaviour without touching the environment:
//   stdout           the banner on standard output instead
//   exit-1           the banner, then exit code 1
//   wrong-version    a banner of another version
//   flood            70,000 bytes on standard output before the banner
//   flood-both       40,000 bytes on standard output and 30,000 more on standard error
//   invalid-utf8     the banner followed by a byte that is not UTF-8
//   hang             the banner, then never exits
//   grandchild       starts a program that keeps both streams open for ever, prints the banner
//                    and exits 0
//   hang-grandchild  the same, and the program itself never exits either
//   report-environment
//                    writes the environment it sees to "stand-in-environment" beside itself (an
//                    "env" item per variable, as in the record below), then, that file closed,
//                    an empty "stand-in-environment.done", then prints the banner and exits 0
// With any other arguments it runs as the game: it writes its argument list, working folder,
// environment and everything it reads from standard input to "stand-in-record" beside itself and
// exits 0. Each record item is a tag, a blank, the byte count and a line feed, then the bytes and
// a line feed: "arg" for each argument (the program's own name first), "cwd", "env" for each
// variable, "stdin".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

extern char** environ;

namespace {

constexpr std::string_view banner =
    "openjdk version \"21.0.11\" 2026-04-21 LTS\n"
    "OpenJDK Runtime Environment Temurin-21.0.11+10 (build 21.0.11+10-LTS)\n"
    "OpenJDK 64-Bit Server VM Temurin-21.0.11+10 (build 21.0.11+10-LTS, mixed mode, sharing)\n";

constexpr std::string_view wrong_banner =
    "openjdk version \"21.0.10\" 2026-01-20 LTS\n"
    "OpenJDK Runtime Environment Temurin-21.0.10+7 (build 21.0.10+7-LTS)\n";

std::filesystem::path own_folder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

std::string mode() {
    std::ifstream file(own_folder() / "stand-in-mode", std::ios::binary);
    std::string word((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) {
        word.pop_back();
    }
    return word;
}

void put(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void flood(int fd, std::size_t count) {
    const std::string chunk(4096, 'x');
    while (count > 0) {
        const auto take = count < chunk.size() ? count : chunk.size();
        put(fd, std::string_view(chunk).substr(0, take));
        count -= take;
    }
}

[[noreturn]] void hang() {
    for (;;) ::pause();
}

// A second program in the same process group that inherits both streams and outlives this one.
void leave_grandchild() {
    const pid_t pid = ::fork();
    if (pid == 0) hang();
}

void record_item(std::string& out, std::string_view tag, std::string_view bytes) {
    out += tag;
    out += ' ';
    out += std::to_string(bytes.size());
    out += '\n';
    out += bytes;
    out += '\n';
}

// The marker comes only after the report is closed, so a reader that sees it reads it whole.
bool report_environment() {
    std::string report;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        record_item(report, "env", *entry);
    }
    {
        std::ofstream file(own_folder() / "stand-in-environment",
                           std::ios::binary | std::ios::trunc);
        file << report;
        file.close();
        if (!file) return false;
    }
    std::ofstream done(own_folder() / "stand-in-environment.done", std::ios::binary);
    done.close();
    return static_cast<bool>(done);
}

int answer_version() {
    const std::string chosen = mode();
    if (chosen == "stdout") {
        put(STDOUT_FILENO, banner);
    } else if (chosen == "wrong-version") {
        put(STDERR_FILENO, wrong_banner);
    } else if (chosen == "flood") {
        flood(STDOUT_FILENO, 70'000);
        put(STDERR_FILENO, banner);
    } else if (chosen == "flood-both") {
        flood(STDOUT_FILENO, 40'000);
        put(STDERR_FILENO, banner);
        flood(STDERR_FILENO, 30'000);
    } else if (chosen == "invalid-utf8") {
        put(STDERR_FILENO, banner);
        put(STDERR_FILENO, "\xff\n");
    } else if (chosen == "report-environment") {
        if (!report_environment()) return 3;
        put(STDERR_FILENO, banner);
    } else if (chosen == "grandchild" || chosen == "hang-grandchild") {
        leave_grandchild();
        put(STDERR_FILENO, banner);
        if (chosen == "hang-grandchild") hang();
    } else {
        put(STDERR_FILENO, banner);
        if (chosen == "exit-1") return 1;
        if (chosen == "hang") hang();
    }
    return 0;
}

int run_as_game(int argc, char** argv) {
    std::string record;
    for (int i = 0; i < argc; ++i) record_item(record, "arg", argv[i]);
    std::error_code error;
    record_item(record, "cwd", std::filesystem::current_path(error).native());
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        record_item(record, "env", *entry);
    }
    std::string input;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) break;
        input.append(buffer, static_cast<std::size_t>(got));
    }
    record_item(record, "stdin", input);
    std::ofstream file(own_folder() / "stand-in-record", std::ios::binary | std::ios::trunc);
    file << record;
    return file ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-version") == 0) return answer_version();
    return run_as_game(argc, argv);
}
