/*
 * Checks how lists of paths and whole command lines are written for the game's launch, for Linux
 * and for Windows. Path lists are joined under both systems' profiles, and an entry that cannot be
 * written must give an error. Windows quoting is checked twice: against the exact text expected,
 * and by reading that text back with a small splitter written here, which must return the
 * arguments unchanged. The splitter is itself held to known examples, since the later tests lean
 * on it. Whole command lines go through the same two checks, then the inputs that must be refused.
 */
#include "game_launch/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamsel::game_launch {
namespace {

using Strings = std::vector<std::string>;

TEST(CommandLine, JoinsPathListsByEachSystemsRule) {
    struct Row {
        const char* what;
        Strings entries;
        // An empty optional means the join must fail with LaunchError::invalid() on that system.
        std::optional<std::string> linux_joined;
        std::optional<std::string> windows_joined;
    };
    // The Windows paths fail on Linux because the colon after a drive letter is the separator
    // there, so "C:\g\a.jar" would read as two entries.
    const Row rows[] = {
        {"one entry", {"/g/a.jar"}, "/g/a.jar", "/g/a.jar"},
        {"in order",
         {"/g/b.jar", "/g/a.jar", "/g/c d.jar"},
         "/g/b.jar:/g/a.jar:/g/c d.jar",
         "/g/b.jar;/g/a.jar;/g/c d.jar"},
        {"Windows paths",
         {"C:\\g\\a.jar", "C:\\g\\b.jar"},
         std::nullopt,
         "C:\\g\\a.jar;C:\\g\\b.jar"},
        {"a semicolon is quoted on Windows only",
         {"/g;x/a.jar", "/g;x/b.jar"},
         "/g;x/a.jar:/g;x/b.jar",
         "\"/g;x/a.jar\";\"/g;x/b.jar\""},
        {"only the entry holding it is quoted",
         {"/g/a.jar", "/g/;b.jar"},
         "/g/a.jar:/g/;b.jar",
         "/g/a.jar;\"/g/;b.jar\""},
        {"a double quote cannot be joined", {"/g/a.jar", "/g/\"b.jar"}, std::nullopt, std::nullopt},
        {"nor a double quote with a semicolon", {"/g/\";b.jar"}, std::nullopt, std::nullopt},
        {"nor an empty entry, the current folder to Java",
         {"/g/a.jar", ""},
         std::nullopt,
         std::nullopt},
        {"nor a NUL", {std::string("/g/a\0.jar", 9)}, std::nullopt, std::nullopt},
        {"nor nothing", {}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The profile is an argument, so each row checks both systems' rules in one run.
        const auto linux_joined = join_path_list(row.entries, linux_launch_profile);
        const auto windows_joined = join_path_list(row.entries, windows_launch_profile);
        if (row.linux_joined) {
            EXPECT_EQ(linux_joined, *row.linux_joined);
        } else {
            EXPECT_EQ(linux_joined, std::unexpected(LaunchError::invalid()));
        }
        if (row.windows_joined) {
            EXPECT_EQ(windows_joined, *row.windows_joined);
        } else {
            EXPECT_EQ(windows_joined, std::unexpected(LaunchError::invalid()));
        }
    }
}

// How a Windows program's C runtime splits its command line: the program's name up to the next
// quote or blank, then arguments where 2n backslashes before a quote are n backslashes and a
// quote that opens or closes a quoted part, 2n + 1 are n backslashes and a quote, and any other
// backslash stands for itself. (The rules as the runtime documents them, with its own examples
// checked below.)
Strings split_msvcrt(std::string_view line) {
    Strings argv;
    std::size_t i = 0;
    std::string program;
    if (i < line.size() && line[i] == '"') {
        // No backslash is treated as an escape in the program's name: it runs to the next quote,
        // or to the end of the line if none follows.
        ++i;
        while (i < line.size() && line[i] != '"') program += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
    }
    argv.push_back(program);
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Checked after the blanks are skipped, so blanks at the end of the line add no empty
        // argument.
        if (i == line.size()) return argv;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a quote give 3 / 2 = 1 backslash, and the odd one left
                // makes the quote literal; four give two backslashes and the quote opens or closes
                // a part.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else {
                    // The quote itself adds no text, so "" yields an empty argument and d"e f"g
                    // yields the single argument de fg.
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                    argument += line[i++];
                }
            }
        }
        argv.push_back(argument);
    }
}

TEST(CommandLine, TheSplitterFollowsTheRuntimesOwnExamples) {
    EXPECT_EQ(split_msvcrt(R"(p "abc" d e)"), (Strings{"p", "abc", "d", "e"}));
    EXPECT_EQ(split_msvcrt(R"(p a\\\b d"e f"g h)"), (Strings{"p", R"(a\\\b)", "de fg", "h"}));
    EXPECT_EQ(split_msvcrt(R"(p a\\\"b c d)"), (Strings{"p", R"(a\"b)", "c", "d"}));
    EXPECT_EQ(split_msvcrt(R"(p a\\\\"b c" d e)"), (Strings{"p", R"(a\\b c)", "d", "e"}));
    EXPECT_EQ(split_msvcrt(R"("C:\Program Files\j\javaw.exe" x)"),
              (Strings{R"(C:\Program Files\j\javaw.exe)", "x"}));
}

TEST(CommandLine, QuotesWindowsArgumentsSoTheyReadBackExactly) {
    struct Row {
        std::string argument;
        std::string written;
    };
    // Backslashes are doubled only where a quote follows, so a\"b is written with three before its
    // quote. The closing quote counts too: a quoted path ending in one backslash ends in two.
    const Row rows[] = {
        {"abc", "abc"},
        {"-Xmx4096M", "-Xmx4096M"},
        {R"(C:\g\natives)", R"(C:\g\natives)"},
        {R"(a\\b)", R"(a\\b)"},
        {"", R"("")"},
        {"Tamsel 1.21.1", R"("Tamsel 1.21.1")"},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {R"(a"b)", R"("a\"b")"},
        {R"(")", R"("\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(C:\Program Files\g\)", R"("C:\Program Files\g\\")"},
        {R"(C:\Program Files\g\\)", R"("C:\Program Files\g\\\\")"},
        {R"(a b\c)", R"("a b\c")"},
        {R"("C:\g;x\a.jar";"C:\g;x\b.jar")", R"("\"C:\g;x\a.jar\";\"C:\g;x\b.jar\"")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        std::string line;
        append_msvcrt_argument(line, row.argument);
        // The exact text matters beyond the reading back: the splitter does not break at a newline
        // or vertical tab, so it would accept those arguments unquoted.
        EXPECT_EQ(line, row.written);
        // The leading p takes the place of the program's name, which is split by other rules than
        // the arguments.
        EXPECT_EQ(split_msvcrt("p " + line), (Strings{"p", row.argument}));
    }
}

TEST(CommandLine, WritesAWholeWindowsCommandLine) {
    const Strings arguments = {"-cp", R"("C:\My Games\a;b.jar";C:\c.jar)", "", R"(x\)", "--y"};
    const auto line = msvcrt_command_line(R"(C:\My Games\javaw.exe)", arguments);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"("C:\My Games\javaw.exe" -cp "\"C:\My Games\a;b.jar\";C:\c.jar" "" x\ --y)");
    Strings expected = {R"(C:\My Games\javaw.exe)"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split_msvcrt(*line), expected);

    // The program's name is read without escapes, so a quote in it cannot be written.
    EXPECT_EQ(msvcrt_command_line(R"(C:\a"b\javaw.exe)", arguments),
              std::unexpected(LaunchError::invalid()));
    EXPECT_EQ(msvcrt_command_line("", arguments), std::unexpected(LaunchError::invalid()));
    // The explicit length keeps the NUL and what follows it in the string; built from the literal
    // alone, it would stop at C:\j.
    EXPECT_EQ(msvcrt_command_line(std::string("C:\\j\0.exe", 9), arguments),
              std::unexpected(LaunchError::invalid()));
    EXPECT_EQ(msvcrt_command_line(R"(C:\j.exe)", Strings{"a", std::string("b\0c", 3)}),
              std::unexpected(LaunchError::invalid()));
}

}  // namespace
}  // namespace tamsel::game_launch
