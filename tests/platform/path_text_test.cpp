// Paths from the launcher's UTF-8 text and back. The expected paths are built from char8_t text,
// which std::filesystem reads as UTF-8 on every system; a conversion through the system's code
// page (what a plain std::string gives on Windows) names another file.
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

namespace stdfs = std::filesystem;
using testing::utf8_path;

// Plain ASCII, Cyrillic (a song, the mods folder's explanation), Latin with accents, CJK and a
// character beyond the Basic Multilingual Plane (a surrogate pair on Windows).
constexpr std::string_view names[] = {
    "plain.txt",
    "\xD0\x9A\xD0\xBE\xD0\xBB\xD1\x8B\xD0\xB1\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xB0\xD1\x8F.nbs",
    "\xD0\xA7\xD0\xA2\xD0\x9E-\xD0\xAD\xD0\xA2\xD0\x9E.txt",
    "caf\xC3\xA9 \xC3\xA9t\xC3\xA9.json",
    "\xE9\x9F\xB3\xE6\xA5\xBD",
    "\xF0\x9F\x8E\xB5 tune.nbs",
};

TEST(PathText, TextAndPathConvertBothWaysAsUtf8) {
    for (const std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        const stdfs::path path = path_from_utf8(name);
        EXPECT_EQ(path, utf8_path(name));
        EXPECT_EQ(utf8_of(path), name);
        // Whole paths too, separators included.
        const std::string nested = "games/" + std::string(name) + "/mods";
        EXPECT_EQ(path_from_utf8(nested), utf8_path(nested));
        EXPECT_EQ(utf8_of(path_from_utf8(nested)), nested);
    }
    EXPECT_EQ(path_from_utf8(""), stdfs::path());
    EXPECT_EQ(utf8_of(stdfs::path()), "");
}

// What the launcher names from text is the file the system lists under that text, whichever way
// the name is reached: by a path, or by a child name of an open folder.
TEST(PathText, AFileNamedFromTextIsListedAndOpenedUnderThatText) {
    const testing::TempDir dir;
    const std::string folder_name = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B";  // a game folder
    const stdfs::path folder = dir.path() / path_from_utf8(folder_name);
    ASSERT_TRUE(stdfs::create_directory(folder));
    for (const std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        auto file = open_regular_file(folder / path_from_utf8(name), FileAccess::Write,
                                      FileCreation::CreateNew);
        ASSERT_TRUE(file) << file.error().to_string();
        ASSERT_TRUE(file->write_all(name));
        ASSERT_TRUE(file->close());
    }

    auto opened = Directory::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto top = opened->entries();
    ASSERT_TRUE(top) << top.error().to_string();
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ(top->front().name, folder_name);

    auto games = Directory::open(dir / folder_name);
    ASSERT_TRUE(games) << games.error().to_string();
    auto listed = games->entries();
    ASSERT_TRUE(listed) << listed.error().to_string();
    std::vector<std::string> found;
    for (const auto& entry : *listed) found.push_back(entry.name);
    std::ranges::sort(found);
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::ranges::sort(expected);
    EXPECT_EQ(found, expected);

    for (const std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        // Through std::filesystem's own UTF-8 path, the listing's name and the text's path.
        EXPECT_EQ(testing::read_file(dir.path() / utf8_path(folder_name) / utf8_path(name)), name);
        auto by_name = games->open_regular_file(name, FileAccess::Read);
        ASSERT_TRUE(by_name) << by_name.error().to_string();
        auto read = read_file_limited(folder / path_from_utf8(name), 1024);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, name);
    }
    // Every path the system hands back reads as the text it was named with.
    std::vector<std::string> iterated;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
        iterated.push_back(utf8_of(entry.path().filename()));
        EXPECT_EQ(entry.path(), folder / path_from_utf8(iterated.back()));
    }
    std::ranges::sort(iterated);
    EXPECT_EQ(iterated, expected);
}

}  // namespace
}  // namespace tamsel::platform
