#include "music/song_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha256.hpp"
#include "support/nbs_file.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::music {
namespace {

namespace fs = std::filesystem;
using Kind = SongFileError::Kind;

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> song_bytes(std::uint8_t version) {
    testing::NbsSong song;
    song.version = version;
    song.title = "Lullaby";
    song.author = "note_keeper";
    song.notes = {{0, 0, 0, 45}, {4, 0, 1, 50}};
    return testing::write_nbs(song);
}

TEST(SongFiles, FileNameRule) {
    const std::pair<std::string, bool> cases[] = {
        {"Song.NBS", true},
        {"song.nbs", true},
        {"mixed.NbS", true},
        {"a .nbs", true},
        {"a.nbs ", false},
        {".nbs", false},
        {"...nbs", false},
        {". .nbs", false},
        {" song.nbs", false},
        {"song.txt", false},
        {"song", false},
        {"con.nbs", false},
        {"CON.backup.nbs", false},
        {"com1.nbs", false},
        {"lpt9.nbs", false},
        {"Aux.nbs", false},
        {"com0.nbs", true},
        {"lpt10.nbs", true},
        {"console.nbs", true},
        {"a:b.nbs", false},
        {"a/b.nbs", false},
        {"a\\b.nbs", false},
        {"a|b.nbs", false},
        {"a\"b.nbs", false},
        {"a?b.nbs", false},
        {"a*b.nbs", false},
        {"a<b>.nbs", false},
        {"tab\t.nbs", false},
        {"line\n.nbs", false},
        {"del\x7F.nbs", true},
        {repeated("Ж", 92) + ".nbs", true},  // 96 characters, 188 bytes
        {repeated("Ж", 93) + ".nbs", false},
        {repeated("€", 79) + ".nbs", false},  // 83 characters but 241 bytes
        {repeated("€", 78) + ".nbs", true},   // 238 bytes
        {"\xFF.nbs", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(is_valid_song_file_name(name), valid) << name;
    }
}

TEST(SongFiles, HeaderTestTakesVersionsThreeToFive) {
    for (std::uint8_t version : {3, 4, 5}) {
        EXPECT_TRUE(is_song_content(song_bytes(version))) << int{version};
    }
    for (std::uint8_t version : {0, 1, 2}) {  // 0: the old layout, whose first short is the length
        EXPECT_FALSE(is_song_content(song_bytes(version))) << int{version};
    }
    std::vector<std::uint8_t> six = song_bytes(5);
    six[2] = 6;
    EXPECT_FALSE(is_song_content(six));

    std::vector<std::uint8_t> bytes(16, 0);
    bytes[2] = 4;
    EXPECT_TRUE(is_song_content(bytes));
    bytes.pop_back();
    EXPECT_FALSE(is_song_content(bytes));  // 15 bytes
    bytes.resize(max_song_file_size, 0);
    EXPECT_TRUE(is_song_content(bytes));
    bytes.push_back(0);
    EXPECT_FALSE(is_song_content(bytes));
}

class SongFolder : public ::testing::Test {
protected:
    fs::path game() const { return dir_.path() / "game"; }
    fs::path songs() const { return game() / "music" / "songs"; }

    void SetUp() override { fs::create_directories(game()); }

    std::expected<SongFileContent, SongFileError> read(std::string_view name) const {
        return read_song_file(game(), name);
    }

    tamsel::testing::TempDir dir_;
};

TEST_F(SongFolder, ReadsASongAndItsDigest) {
    const auto bytes = song_bytes(4);
    ASSERT_TRUE(prepare_songs_folder(game()).has_value());
    write_file(songs() / "Колыбельная.nbs", bytes);

    const auto song = read("Колыбельная.nbs");
    ASSERT_TRUE(song.has_value()) << song.error().to_string();
    EXPECT_EQ(song->bytes, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(song->sha256, core::sha256_hex(bytes).value());
}

TEST_F(SongFolder, CreatesTheFolderBelowTheGameDirectoryOnly) {
    EXPECT_EQ(songs_directory(game()), songs());
    const auto prepared = prepare_songs_folder(game());
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    EXPECT_EQ(*prepared, songs());
    EXPECT_TRUE(fs::is_directory(songs()));

    // A linked "music" is refused even though the folder it leads to holds "songs".
    tamsel::testing::TempDir other;
    fs::create_directories(other.path() / "songs");
    fs::remove_all(game() / "music");
    fs::create_directory_symlink(other.path(), game() / "music");
    const auto linked = prepare_songs_folder(game());
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind(), Kind::Install);
    EXPECT_EQ(linked.error().install_error()->kind(), distribution::InstallError::Kind::ReparsePoint);

    // A linked game directory, and a missing one.
    const fs::path link = dir_.path() / "linked-game";
    fs::create_directory_symlink(other.path(), link);
    EXPECT_EQ(prepare_songs_folder(link).error().install_error()->kind(),
              distribution::InstallError::Kind::ReparsePoint);
    EXPECT_EQ(prepare_songs_folder(dir_.path() / "missing").error().install_error()->kind(),
              distribution::InstallError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(SongFolder, RefusesWhatIsNotASongFile) {
    ASSERT_TRUE(prepare_songs_folder(game()).has_value());
    const auto song = song_bytes(5);
    write_file(dir_.path() / "outside.nbs", song);
    fs::create_symlink(dir_.path() / "outside.nbs", songs() / "link.nbs");
    fs::create_directory(songs() / "folder.nbs");
    ASSERT_EQ(::mkfifo((songs() / "pipe.nbs").c_str(), 0600), 0);
    write_file(songs() / "short.nbs", std::vector<std::uint8_t>(song.begin(), song.begin() + 15));
    std::vector<std::uint8_t> big(max_song_file_size + 1, 0);
    big[2] = 5;
    write_file(songs() / "big.nbs", big);
    write_file(songs() / "old.nbs", song_bytes(0));
    write_file(songs() / "text.nbs", std::vector<std::uint8_t>(64, 'x'));

    const std::pair<std::string, Kind> cases[] = {
        {" song.nbs", Kind::InvalidName},      // never trimmed
        {"../outside.nbs", Kind::InvalidName},
        {"missing.nbs", Kind::NotAFile},
        {"folder.nbs", Kind::NotAFile},
        {"pipe.nbs", Kind::NotAFile},          // would block a read
        {"link.nbs", Kind::Install},
        {"short.nbs", Kind::NotASong},
        {"old.nbs", Kind::NotASong},
        {"text.nbs", Kind::NotASong},
        {"big.nbs", Kind::TooLarge},
    };
    for (const auto& [name, kind] : cases) {
        const auto read_back = read(name);
        ASSERT_FALSE(read_back.has_value()) << name;
        EXPECT_EQ(read_back.error().kind(), kind) << name << ": " << read_back.error().to_string();
    }
    EXPECT_EQ(read("link.nbs").error().install_error()->kind(),
              distribution::InstallError::Kind::ReparsePoint);
}

}  // namespace
}  // namespace tamsel::music
