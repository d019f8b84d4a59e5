// The modules that work below the game directory reach it only through folder handles: none of
// their sources calls a function that takes a whole path and acts on the disk (the platform's
// path-taking calls and the standard library's), except where a line says why that path lies
// outside the game directory or is its root ("path-ok:" in a comment on the line or the one above).
// And the game directory's root is opened by its path only by the commands, once each: every
// module below them works from the root they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tamsel::game_folder {
namespace {

namespace stdfs = std::filesystem;

// Folders of src/ whose every file works below the game directory, and the files left out: what
// lies in the launcher's own folders. The game_folder module is not among them: it is the layer
// these calls go through (it prepares the root itself by its path and walks from it by handles).
constexpr std::array scanned_folders = {"distribution", "java_runtime", "music", "game_launch"};
constexpr std::array left_out = {
    // The route cache lies in the launcher's own data folder.
    "distribution/mirror_route.cpp",
};

// Calls that take a whole path and touch the disk, or that check only a path's last component.
const std::regex& path_taking_call() {
    static const std::regex call(
        R"(platform::(open_regular_file|own_attributes|target_attributes|regular_file_check|)"
        R"(directory_check|read_file_limited|sync_directory|remove_file|rename_replace|)"
        R"(real_path|available_space)\s*\()"
        // The sweeps have forms for a held folder too (`*folder`, `walked.folder()`,
        // `held->folder`).
        R"(|platform::remove_abandoned_(temporaries|folders)\s*\((?!\s*\*)(?!\s*[\w.>-]*(folder|directory)\b))"
        R"(|Directory::open\s*\(|AtomicFileWriter::open\s*\()"
        R"(|(std::filesystem|stdfs)::(exists|status|symlink_status|is_regular_file|is_directory|)"
        R"(is_symlink|file_size|create_directory|create_directories|remove|remove_all|rename|)"
        R"(copy|copy_file|directory_iterator|recursive_directory_iterator|last_write_time|)"
        R"(canonical|weakly_canonical|space)\s*\()"
        R"(|\b(check_real_folder|check_not_reparse_point|verify_file)\s*\()");
    return call;
}

// Calls that open the game directory's root by its path (or make it and then open it).
const std::regex& root_opening_call() {
    static const std::regex call(
        R"(\b(GameFolder::open|prepare_game_folder|prepare_managed_layout|create_dir_all_safely|)"
        R"(remove_tree_under_root)\s*\()");
    return call;
}

// Whether a line's code calls one of `calls` (a call's arguments may go on on the next line): a
// declaration (the name after its return type) is no call.
bool calls_one_of(const std::regex& calls, const std::string& code, const std::string& next) {
    const std::string joined = code + " " + next;
    for (auto it = std::sregex_iterator(joined.begin(), joined.end(), calls);
         it != std::sregex_iterator(); ++it) {
        const auto at = static_cast<std::size_t>(it->position());
        if (at >= code.size()) break;
        auto before = code.substr(0, at);
        while (!before.empty() && before.back() == ' ') before.pop_back();
        if (before.empty() || before.back() != '>') return true;
    }
    return false;
}

bool calls_by_path(const std::string& code, const std::string& next = {}) {
    return calls_one_of(path_taking_call(), code, next);
}

bool opens_the_root(const std::string& code, const std::string& next = {}) {
    return calls_one_of(root_opening_call(), code, next);
}

struct Finding {
    std::string where;
    std::string line;
};

// The code of a line, without its comment.
std::string code_of(const std::string& line) {
    return line.substr(0, line.find("//"));
}

using LineCheck = std::function<bool(const std::string& code, const std::string& next)>;

std::vector<Finding> findings_in(const stdfs::path& file, const std::string& shown,
                                 const LineCheck& check) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    std::vector<Finding> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool excused = lines[i].find("path-ok:") != std::string::npos ||
                             (i > 0 && lines[i - 1].find("path-ok:") != std::string::npos);
        const std::string next = i + 1 < lines.size() ? code_of(lines[i + 1]) : "";
        if (!excused && check(code_of(lines[i]), next)) {
            found.push_back({shown + ":" + std::to_string(i + 1), lines[i]});
        }
    }
    return found;
}

TEST(GameFolderCalls, NoPathTakingCallBelowTheGameDirectory) {
    const auto src = testing::source_path("src");
    if (!stdfs::is_directory(src)) GTEST_SKIP() << "the sources are not here: " << src.string();
    std::vector<Finding> found;
    std::size_t files = 0;
    for (const auto* folder : scanned_folders) {
        for (const auto& entry : stdfs::recursive_directory_iterator(src / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".hpp") continue;
            const auto shown = entry.path().lexically_relative(src).generic_string();
            if (std::ranges::find(left_out, std::string_view(shown)) != left_out.end()) continue;
            ++files;
            auto more = findings_in(entry.path(), shown, calls_by_path);
            found.insert(found.end(), more.begin(), more.end());
        }
    }
    EXPECT_GT(files, 20U);
    for (const auto& finding : found) {
        ADD_FAILURE() << finding.where << " calls the disk by a whole path: " << finding.line;
    }
}

// Folders of src/ that may open the root by its path: the commands, each once for its whole run,
// and the game_folder module, which defines the opening.
constexpr std::array root_openers = {"commands", "game_folder"};

TEST(GameFolderCalls, OnlyTheCommandsOpenTheGameDirectorysRoot) {
    const auto src = testing::source_path("src");
    if (!stdfs::is_directory(src)) GTEST_SKIP() << "the sources are not here: " << src.string();
    std::vector<Finding> found;
    std::size_t files = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        const auto shown = entry.path().lexically_relative(src).generic_string();
        const auto module = shown.substr(0, shown.find('/'));
        if (std::ranges::find(root_openers, std::string_view(module)) != root_openers.end()) {
            continue;
        }
        ++files;
        auto more = findings_in(entry.path(), shown, opens_the_root);
        found.insert(found.end(), more.begin(), more.end());
    }
    EXPECT_GT(files, 50U);
    for (const auto& finding : found) {
        ADD_FAILURE() << finding.where
                      << " opens the game directory's root itself: " << finding.line;
    }
}

TEST(GameFolderCalls, TheRootCheckCatchesEachOpening) {
    struct Case {
        std::string_view line;
        bool caught;
    };
    const Case cases[] = {
        {"auto game = GameFolder::open(game_directory);", true},
        {"auto game = game_folder::GameFolder::open(layout.root);", true},
        {"auto prepared = game_folder::prepare_game_folder(*game_directory);", true},
        {"auto layout = prepare_managed_layout(root);", true},
        {"if (auto made = create_dir_all_safely(root, path); !made) {", true},
        {"(void)game_folder::remove_tree_under_root(root, folder);", true},
        {"std::expected<PreparedGameFolder, FolderError> prepare_game_folder(", false},
        {"auto songs = game.walk(songs_relative, WalkMode::Create);", false},
        {"auto writer = StagingWriter::open(folders, file);", false},
        {"// GameFolder::open(root) was called here", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opens_the_root(code_of(std::string(c.line))), c.caught) << c.line;
    }
}

// The check itself: each kind of call it must catch, and the excused and commented forms it must
// let through.
TEST(GameFolderCalls, TheCheckCatchesEachKindOfCall) {
    struct Case {
        std::string_view line;
        bool caught;
    };
    const Case cases[] = {
        {"auto f = platform::open_regular_file(path, platform::FileAccess::Read);", true},
        {"if (!platform::target_attributes(entry)) return std::nullopt;", true},
        {"(void)platform::remove_abandoned_temporaries(root / name, is_target);", true},
        {"(void)platform::remove_abandoned_temporaries(*folder, is_target);", false},
        {"(void)platform::remove_abandoned_folders(walked.folder(), is_candidate, remove);", false},
        {"(void)platform::remove_abandoned_temporaries(managed->folder, is_target);", false},
        {"(void)platform::remove_abandoned_temporaries(layout.managed_dir, is_target);", true},
        {"if (auto checked = game_folder::check_real_folder(path); !checked) {", true},
        {"const auto intact = game_folder::verify_file(path, size, sha256);", true},
        {"std::expected<bool, FolderError> verify_file(const stdfs::path& path,", false},
        {"auto intact = verify_file_in(folder, name, shown, size, sha256);", false},
        {"const auto own = platform::own_attributes(paths.root);", true},
        {"auto bytes = platform::read_file_limited(path, max_size);", true},
        {"auto folder = platform::Directory::open(layout.root);", true},
        {"auto writer = platform::AtomicFileWriter::open(target);", true},
        {"stdfs::create_directories(base, error);", true},
        {"std::filesystem::remove_all(folder);", true},
        {"auto writer = platform::AtomicFileWriter::open_in(*folder, name);", false},
        {"auto own = folder.own_attributes(name);", false},
        {"// platform::open_regular_file(path, ...) was used here", false},
        {"const stdfs::path shown = root / name;", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calls_by_path(code_of(std::string(c.line))), c.caught) << c.line;
    }
    // A call whose arguments start on the next line.
    EXPECT_TRUE(
        calls_by_path("(void)platform::remove_abandoned_temporaries(", "root, is_target);"));
    EXPECT_FALSE(
        calls_by_path("(void)platform::remove_abandoned_temporaries(", "*held, is_target);"));
    EXPECT_FALSE(calls_by_path("auto x = 1;", "platform::open_regular_file(path, access);"));
}

}  // namespace
}  // namespace tamsel::game_folder
