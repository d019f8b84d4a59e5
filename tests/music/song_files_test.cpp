#include "music/song_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha256.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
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
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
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

    // The root of `game_directory`, opened as a command opens it for its run.
    const game_folder::GameFolder& held(const fs::path& game_directory) const {
        return roots_.emplace_back(tamsel::testing::held_root(game_directory));
    }

    std::expected<SongFileContent, SongFileError> read(std::string_view name) const {
        return read_song_file(held(game()), game(), surroundings_, name);
    }
    std::expected<fs::path, SongFileError> prepare(const fs::path& game_directory) const {
        return prepare_songs_folder(held(game_directory), game_directory, surroundings_);
    }
    std::expected<fs::path, SongFileError> prepare() const { return prepare(game()); }

    tamsel::testing::TempDir dir_;
    mutable std::deque<game_folder::GameFolder> roots_;
    // No older songs and no studio settings, unless a case sets them.
    SongsFolderSurroundings surroundings_;
};

TEST_F(SongFolder, ReadsASongAndItsDigest) {
    const auto bytes = song_bytes(4);
    ASSERT_TRUE(prepare().has_value());
    write_file(songs() / "Колыбельная.nbs", bytes);

    const auto song = read("Колыбельная.nbs");
    ASSERT_TRUE(song.has_value()) << song.error().to_string();
    EXPECT_EQ(song->bytes, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(song->sha256, core::sha256_hex(bytes).value());
}

TEST_F(SongFolder, CreatesTheFolderBelowTheGameDirectoryOnly) {
    EXPECT_EQ(songs_directory(game()), songs());
    const auto prepared = prepare();
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    EXPECT_EQ(*prepared, songs());
    EXPECT_TRUE(fs::is_directory(songs()));

    // A linked "music" is refused even though the folder it leads to holds "songs".
    tamsel::testing::TempDir other;
    fs::create_directories(other.path() / "songs");
    fs::remove_all(game() / "music");
    fs::create_directory_symlink(other.path(), game() / "music");
    const auto linked = prepare();
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind(), Kind::Folder);
    EXPECT_EQ(linked.error().folder_error()->kind, game_folder::FolderError::Kind::UnsafePath);
    // A linked or missing game directory is refused where the command opens its root.
}

TEST_F(SongFolder, RefusesWhatIsNotASongFile) {
    ASSERT_TRUE(prepare().has_value());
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
        {" song.nbs", Kind::InvalidName},  // never trimmed
        {"../outside.nbs", Kind::InvalidName},
        {"missing.nbs", Kind::NotAFile},
        {"folder.nbs", Kind::NotAFile},
        {"pipe.nbs", Kind::NotAFile},  // would block a read
        {"link.nbs", Kind::Folder},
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
    EXPECT_EQ(read("link.nbs").error().folder_error()->kind,
              game_folder::FolderError::Kind::UnsafePath);
}

TEST(SongFiles, SongFolderSettingRewrite) {
    const std::string line = "song_folder=/g/music/songs";
    const std::pair<std::string, std::string> cases[] = {
        {"", line + "\n"},
        {"[settings]\r\nSong_Folder = C:\\old\r\n", "[settings]\r\n" + line + "\n"},
        {"a=1\nsong_folder=x\nb=2\nSONG_FOLDER=y\n", "a=1\r\n" + line + "\r\nb=2\n"},
        {"song_folder\nz=1", "song_folder\r\nz=1\r\n" + line + "\n"},
        {"a=1\r", "a=1\r\r\n" + line + "\n"},  // a CR without its LF is the line's own
        {"\n\n", "\r\n\r\n" + line + "\n"},
        {"\xC2\xA0song_folder\t=x\n", line + "\n"},  // the key is trimmed of white space
        {"my_song_folder=x\n", "my_song_folder=x\r\n" + line + "\n"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(rewrite_song_folder_setting(text, line), expected) << text;
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SongFolder, PointsTheStudioSettingsAtTheSongsFolder) {
    const fs::path settings =
        dir_.path() / "roaming" / "Minecraft_Note_Block_Studio" / "settings.ini";
    surroundings_.studio_settings = settings;
    const std::string line = "song_folder=" + songs().string();

    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(read_text(settings), line + "\n");  // created with its folder

    // An unchanged text is not written again: the file stays the same node.
    const auto before = fs::last_write_time(settings);
    fs::last_write_time(settings, before - std::chrono::hours(1));
    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(fs::last_write_time(settings), before - std::chrono::hours(1));

    std::ofstream(settings, std::ios::binary) << "[s]\r\nSong_Folder = /old\r\nx=1\r\n";
    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(read_text(settings), "[s]\r\n" + line + "\r\nx=1\n");

    // Left alone: a file that is not UTF-8, one above 256 KiB, a link.
    const std::string not_utf8 = "song_folder=\xFF\n";
    std::ofstream(settings, std::ios::binary) << not_utf8;
    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(read_text(settings), not_utf8);
    const std::string large(max_studio_settings_bytes + 1, 'x');
    std::ofstream(settings, std::ios::binary) << large;
    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(read_text(settings), large);
    fs::remove(settings);
    const fs::path elsewhere = dir_.path() / "elsewhere.ini";
    std::ofstream(elsewhere) << "a=1\n";
    fs::create_symlink(elsewhere, settings);
    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(read_text(elsewhere), "a=1\n");
    EXPECT_TRUE(fs::is_symlink(settings));
}

// A song and a game folder named in Cyrillic, reached through std::filesystem's own UTF-8 paths:
// the name listed is the text the song is read by and the studio started with, and the studio's
// settings name the songs folder in UTF-8.
TEST_F(SongFolder, ARussianSongInARussianGameFolderIsListedReadAndPointedAt) {
    const fs::path game = dir_.path() / u8"Игры" / u8"Тамсел";
    const fs::path songs = game / "music" / "songs";
    const fs::path song_path = songs / u8"Колыбельная.nbs";
    const fs::path settings = dir_.path() / "roaming" / "settings.ini";
    surroundings_.studio_settings = settings;
    fs::create_directories(game);
    ASSERT_TRUE(prepare(game).has_value());
    const auto bytes = song_bytes(5);
    write_file(song_path, bytes);

    const auto listed = list_studio_songs_files(held(game), game, surroundings_);
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).fileName, "Колыбельная.nbs");
    EXPECT_EQ(listed->at(0).title, "Колыбельная");
    const auto song = read_song_file(held(game), game, surroundings_, listed->at(0).fileName);
    ASSERT_TRUE(song.has_value()) << song.error().to_string();
    EXPECT_EQ(song->sha256, core::sha256_hex(bytes).value());
    // The path the studio is given for the listed song.
    EXPECT_EQ(songs_directory(game) / platform::path_from_utf8(listed->at(0).fileName), song_path);

    const std::u8string folder = songs.u8string();
    EXPECT_EQ(read_text(settings),
              "song_folder=" + std::string(folder.begin(), folder.end()) + "\n");
}

TEST_F(SongFolder, APathThatWouldBreakTheSettingsLinesIsNotWritten) {
    const fs::path settings = dir_.path() / "roaming" / "settings.ini";
    surroundings_.studio_settings = settings;
    const fs::path odd_game = dir_.path() / "game\nsong_folder=C:\\evil";
    fs::create_directories(odd_game);
    ASSERT_TRUE(prepare(odd_game).has_value());
    EXPECT_FALSE(fs::exists(settings));
}

TEST_F(SongFolder, TakesInTheStudiosOlderSongsOnce) {
    const fs::path legacy = dir_.path() / "studio" / "Songs";
    fs::create_directories(legacy);
    surroundings_.legacy_songs = legacy;
    const auto song = song_bytes(5);
    for (int i = 0; i < 501; ++i) write_file(legacy / ("song " + std::to_string(i) + ".nbs"), song);
    std::vector<std::uint8_t> big(max_song_file_size + 1, 0);
    big[2] = 5;
    write_file(legacy / "big.nbs", big);
    write_file(legacy / "notes.txt", song);
    write_file(dir_.path() / "outside.nbs", song);
    fs::create_symlink(dir_.path() / "outside.nbs", legacy / "linked.nbs");
    // A song of that name is already there: never overwritten.
    ASSERT_TRUE(prepare().has_value());
    fs::remove_all(songs());
    fs::create_directories(songs());
    const std::vector<std::uint8_t> mine(32, 7);
    write_file(songs() / "song 1.nbs", mine);
    fs::create_symlink(dir_.path() / "nowhere.nbs", songs() / "song 2.nbs");

    ASSERT_TRUE(prepare().has_value());
    std::size_t copied = 0;
    for (const auto& entry : fs::directory_iterator(songs())) {
        copied += fs::is_regular_file(fs::symlink_status(entry.path()));
    }
    // At most 500 of the 504 entries are looked at; the taken names and the refused files stay
    // out.
    EXPECT_LE(copied, 500u);
    EXPECT_GE(copied, 495u);
    EXPECT_EQ(read_text(songs() / "song 1.nbs"), std::string(mine.begin(), mine.end()));
    EXPECT_TRUE(fs::is_symlink(songs() / "song 2.nbs"));
    EXPECT_FALSE(fs::exists(songs() / "big.nbs"));
    EXPECT_FALSE(fs::exists(songs() / "notes.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(songs() / "linked.nbs")));
}

// An older song taken in keeps the time the player last wrote it, so the listing does not show
// every one of them as the newest.
TEST_F(SongFolder, AnOlderSongTakenInKeepsItsLastWriteTime) {
    const fs::path legacy = dir_.path() / "studio" / "Songs";
    fs::create_directories(legacy);
    surroundings_.legacy_songs = legacy;
    write_file(legacy / "old.nbs", song_bytes(5));
    const auto written = fs::last_write_time(legacy / "old.nbs") - std::chrono::hours(24 * 400);
    fs::last_write_time(legacy / "old.nbs", written);
    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(fs::last_write_time(songs() / "old.nbs"), written);
}

// The names of the regular files directly in `folder`, sorted.
std::vector<std::string> regular_files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
            names.push_back(platform::utf8_of(entry.path().filename()));
        }
    }
    std::ranges::sort(names);
    return names;
}

// An older song is taken in up to 1 MiB, by the size the listing reports.
TEST_F(SongFolder, TakesInOlderSongsOfAtMost1MiB) {
    const fs::path legacy = dir_.path() / "studio" / "Songs";
    fs::create_directories(legacy);
    surroundings_.legacy_songs = legacy;
    const struct {
        const char* name;
        std::size_t size;
        bool taken;
    } cases[] = {
        {"exact.nbs", max_song_file_size, true},
        {"over.nbs", max_song_file_size + 1, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = song_bytes(5);
        bytes.resize(c.size, 0);
        write_file(legacy / c.name, bytes);
    }
    ASSERT_TRUE(prepare().has_value());
    for (const auto& c : cases) {
        const fs::path copied = songs() / c.name;
        const bool present = fs::exists(copied);
        EXPECT_EQ(present, c.taken) << c.name;
        if (present) {
            EXPECT_EQ(fs::file_size(copied), c.size) << c.name;
        }
    }
}

// While it lives, writes of this process stop at `bytes` into a file, as on a full disk: the
// write that reaches the limit is cut short and the next one fails (EFBIG; the signal the system
// sends with it is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        (void)::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

// A copy of an older song cut short leaves nothing under the song's name (nor its temporary), so
// the name stays free and the next preparation copies the song whole.
TEST_F(SongFolder, AnOlderSongCopyCutShortIsTakenInWholeNextTime) {
    const fs::path legacy = dir_.path() / "studio" / "Songs";
    fs::create_directories(legacy);
    surroundings_.legacy_songs = legacy;
    std::vector<std::uint8_t> song = song_bytes(5);
    song.resize(64 * 1024, 1);
    write_file(legacy / "long.nbs", song);
    {
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(prepare().has_value());
    }
    EXPECT_EQ(regular_files_in(songs()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(songs() / "long.nbs")));

    ASSERT_TRUE(prepare().has_value());
    EXPECT_EQ(regular_files_in(songs()), std::vector<std::string>{"long.nbs"});
    EXPECT_EQ(fs::file_size(songs() / "long.nbs"), song.size());
    EXPECT_TRUE(read_text(songs() / "long.nbs") == std::string(song.begin(), song.end()));
}

// The first 500 of 501 fresh names that the listing yields are copied, and only those.
TEST_F(SongFolder, TakesInTheFirst500OlderSongsTheListingYields) {
    const fs::path legacy = dir_.path() / "studio" / "Songs";
    fs::create_directories(legacy);
    surroundings_.legacy_songs = legacy;
    const auto song = song_bytes(5);
    for (int i = 0; i < 501; ++i) write_file(legacy / ("song " + std::to_string(i) + ".nbs"), song);
    auto folder = platform::Directory::open(legacy);
    ASSERT_TRUE(folder.has_value());
    const auto listed = folder->entries();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 501u);

    ASSERT_TRUE(prepare().has_value());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < max_legacy_entries; ++i) expected.push_back(listed->at(i).name);
    std::ranges::sort(expected);
    EXPECT_EQ(regular_files_in(songs()), expected);
    EXPECT_FALSE(fs::exists(songs() / listed->back().name));
}

// The system's listing, with the entries of some names failing as entries that cannot be read
// (listed first, so that everything a walk does after one is at stake).
class ListingWithUnreadable final : public FolderListing {
public:
    explicit ListingWithUnreadable(std::vector<std::string> names) : names_(std::move(names)) {}

    std::expected<std::vector<platform::ListedEntry>, platform::IoError> list(
        const platform::Directory& folder) const override {
        auto listed = system_folder_listing().list(folder);
        if (!listed) return listed;
        const auto unreadable = [&](const platform::ListedEntry& entry) {
            return entry && std::ranges::find(names_, entry->name) != names_.end();
        };
        std::vector<platform::ListedEntry> entries;
        for (const auto& entry : *listed) {
            if (unreadable(entry)) entries.push_back(std::unexpected(platform::os_error(EIO)));
        }
        for (auto& entry : *listed) {
            if (!unreadable(entry)) entries.push_back(std::move(entry));
        }
        return entries;
    }

private:
    std::vector<std::string> names_;
};

TEST_F(SongFolder, AnEntryTheListingCannotReadIsPassedOver) {
    const auto song = song_bytes(5);
    ASSERT_TRUE(prepare().has_value());
    for (const char* name : {"a.nbs", "b.nbs", "c.nbs"}) write_file(songs() / name, song);
    const ListingWithUnreadable listing({"b.nbs"});

    const auto listed = list_studio_songs_files(listing, held(game()), game(), surroundings_);
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    std::vector<std::string> names;
    for (const auto& file : *listed) names.push_back(file.fileName);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.nbs", "c.nbs"}));
}

// An older song that cannot be read is passed over and does not count towards the 500.
TEST_F(SongFolder, AnOlderSongTheListingCannotReadIsPassedOverUncounted) {
    const fs::path legacy = dir_.path() / "studio" / "Songs";
    fs::create_directories(legacy);
    surroundings_.legacy_songs = legacy;
    const auto song = song_bytes(5);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < max_legacy_entries; ++i) {
        expected.push_back("song " + std::to_string(i) + ".nbs");
        write_file(legacy / expected.back(), song);
    }
    write_file(legacy / "unreadable.nbs", song);
    const ListingWithUnreadable listing({"unreadable.nbs"});

    ASSERT_TRUE(prepare_songs_folder(listing, held(game()), game(), surroundings_).has_value());
    std::ranges::sort(expected);
    EXPECT_EQ(regular_files_in(songs()), expected);
}

TEST_F(SongFolder, ListsTheSongsNewestFirst) {
    ASSERT_TRUE(prepare().has_value());
    const auto song = song_bytes(5);
    // One base for every time stamp, whole seconds, so their differences are exact.
    const auto base = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                      std::chrono::hours(1);
    const auto at = [base](int seconds) { return base + std::chrono::seconds(seconds); };
    write_file(songs() / "  Old.nbs", song);  // refused: a leading blank
    write_file(songs() / "old.nbs", song);
    write_file(songs() / "new.NBS", song);
    write_file(songs() / "mid.nbs", std::vector<std::uint8_t>(16, 1));  // listed: no header test
    fs::last_write_time(songs() / "old.nbs", at(0));
    fs::last_write_time(songs() / "new.NBS", at(20));
    fs::last_write_time(songs() / "mid.nbs", at(10));
    write_file(songs() / "short.nbs", std::vector<std::uint8_t>(15, 0));
    fs::create_directory(songs() / "folder.nbs");
    fs::create_symlink(songs() / "old.nbs", songs() / "link.nbs");
    ASSERT_EQ(::mkfifo((songs() / "pipe.nbs").c_str(), 0600), 0);
    write_file(songs() / "x.nbs.part", song);

    const auto listed = list_studio_songs_files(held(game()), game(), surroundings_);
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ(listed->at(0).fileName, "new.NBS");
    EXPECT_EQ(listed->at(0).title, "new");
    EXPECT_EQ(listed->at(1).fileName, "mid.nbs");
    EXPECT_EQ(listed->at(2).fileName, "old.nbs");
    EXPECT_EQ(listed->at(2).sizeBytes, song.size());
    EXPECT_EQ(listed->at(2).sha256, core::sha256_hex(song).value());
    EXPECT_GT(listed->at(0).modifiedMs, listed->at(1).modifiedMs);
    EXPECT_EQ(listed->at(0).modifiedMs - listed->at(2).modifiedMs, 20'000u);
}

TEST_F(SongFolder, ListsAtMost500Songs) {
    ASSERT_TRUE(prepare().has_value());
    const auto song = song_bytes(5);
    for (int i = 0; i < 600; ++i) write_file(songs() / ("s" + std::to_string(i) + ".nbs"), song);
    const auto listed = list_studio_songs_files(held(game()), game(), surroundings_);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 500u);
}

TEST_F(SongFolder, StoresADownloadedSongKeepingThePlayersEdits) {
    const auto first = song_bytes(5);
    auto second = song_bytes(4);
    struct Refused {
        std::string id;
        std::vector<std::uint8_t> bytes;
        Kind kind;
    };
    std::vector<std::uint8_t> six = first;
    six[2] = 6;
    const Refused refused[] = {
        {"Abc", first, Kind::InvalidName},
        {"", first, Kind::InvalidName},
        {"abc", six, Kind::NotASong},
        {"abc", std::vector<std::uint8_t>(15, 0), Kind::NotASong},
    };
    for (const auto& c : refused) {
        const auto saved = save_song_file(held(game()), game(), surroundings_, c.id, c.bytes);
        ASSERT_FALSE(saved.has_value()) << c.id;
        EXPECT_EQ(saved.error().kind(), c.kind) << c.id;
    }
    // Refused before the songs folder is touched.
    EXPECT_FALSE(fs::exists(game() / "music"));
    // A valid id whose file name is not: con.nbs breaks the name rule.
    const auto device = save_song_file(held(game()), game(), surroundings_, "con", first);
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().kind(), Kind::InvalidName);

    const auto saved = save_song_file(held(game()), game(), surroundings_, "abc", first);
    ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
    EXPECT_EQ(*saved, "abc.nbs");
    EXPECT_EQ(read_text(songs() / "abc.nbs"), std::string(first.begin(), first.end()));
    EXPECT_FALSE(fs::exists(songs() / "abc.nbs.part"));

    // The same song again changes nothing.
    const auto node = fs::last_write_time(songs() / "abc.nbs");
    fs::last_write_time(songs() / "abc.nbs", node - std::chrono::hours(1));
    ASSERT_TRUE(save_song_file(held(game()), game(), surroundings_, "abc", first).has_value());
    EXPECT_EQ(fs::last_write_time(songs() / "abc.nbs"), node - std::chrono::hours(1));

    // The player's edited copy is kept before the other song replaces it.
    const std::vector<std::uint8_t> edited = [&] {
        auto bytes = first;
        bytes.back() ^= 1;
        return bytes;
    }();
    write_file(songs() / "abc.nbs", edited);
    const std::string kept = "abc-" + core::sha256_hex(edited).value().substr(0, 8) + ".nbs";
    ASSERT_TRUE(save_song_file(held(game()), game(), surroundings_, "abc", second).has_value());
    EXPECT_EQ(read_text(songs() / "abc.nbs"), std::string(second.begin(), second.end()));
    EXPECT_EQ(read_text(songs() / kept), std::string(edited.begin(), edited.end()));
    EXPECT_FALSE(fs::exists(songs() / (kept + ".part")));
}

// A kept copy is trusted only when it holds the edits: one that an earlier store cut short (a full
// disk) never lets the song replace them, and one made whole is reused as it is.
TEST_F(SongFolder, TheEditsAreKeptWholeBeforeASongReplacesThem) {
    ASSERT_TRUE(prepare().has_value());
    const auto song = song_bytes(5);
    auto edited = song_bytes(6);
    edited.back() ^= 1;
    const std::string kept = "abc-" + core::sha256_hex(edited).value().substr(0, 8) + ".nbs";
    write_file(songs() / "abc.nbs", edited);
    std::ofstream(songs() / kept) << "cut short";

    const auto refused = save_song_file(held(game()), game(), surroundings_, "abc", song);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(read_text(songs() / "abc.nbs"), std::string(edited.begin(), edited.end()));
    EXPECT_EQ(read_text(songs() / kept), "cut short");
    EXPECT_FALSE(fs::exists(songs() / (kept + ".part")));

    write_file(songs() / kept, edited);
    const auto node = fs::last_write_time(songs() / kept);
    fs::last_write_time(songs() / kept, node - std::chrono::hours(1));
    const auto stored = save_song_file(held(game()), game(), surroundings_, "abc", song);
    ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
    EXPECT_EQ(read_text(songs() / "abc.nbs"), std::string(song.begin(), song.end()));
    EXPECT_EQ(read_text(songs() / kept), std::string(edited.begin(), edited.end()));
    EXPECT_EQ(fs::last_write_time(songs() / kept), node - std::chrono::hours(1));
}

TEST_F(SongFolder, StoringNeverWritesThroughALink) {
    ASSERT_TRUE(prepare().has_value());
    const auto song = song_bytes(5);
    const fs::path victim = dir_.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, songs() / "abc.nbs.part");
    const auto saved = save_song_file(held(game()), game(), surroundings_, "abc", song);
    ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_EQ(read_text(songs() / "abc.nbs"), std::string(song.begin(), song.end()));

    fs::remove(songs() / "abc.nbs");
    fs::create_symlink(victim, songs() / "abc.nbs");
    const auto linked = save_song_file(held(game()), game(), surroundings_, "abc", song);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind(), Kind::Folder);
    EXPECT_EQ(read_text(victim), "keep");
}

// The songs folder, or the folder above it, made a link to a folder outside that holds songs of
// the very names each operation looks for (the stored song, its temporary and an edited copy, a
// song to read, a place for the studio's older songs). Every operation is refused as a link (the
// songs folder's failure at the command boundary) and the outside folder stays byte for byte.
TEST_F(SongFolder, APlantedLinkOnTheSongsFoldersPathIsRefusedAndWhatItLeadsToKept) {
    const auto song = song_bytes(5);
    const std::string song_text(song.begin(), song.end());
    // The older songs lie below the game directory, where the studio's folder keeps them.
    const fs::path legacy = game() / "tools/noteblockstudio/0123456789abcdef/Songs";
    fs::create_directories(legacy);
    write_file(legacy / "older.nbs", song);
    surroundings_.legacy_songs = legacy;

    using Operation = std::function<std::expected<void, SongFileError>()>;
    const auto done = [](auto&& result) -> std::expected<void, SongFileError> {
        if (!result) return std::unexpected(std::move(result.error()));
        return {};
    };
    const std::pair<const char*, Operation> operations[] = {
        {"store",
         [&] { return done(save_song_file(held(game()), game(), surroundings_, "abc", song)); }},
        {"list",
         [&] { return done(list_studio_songs_files(held(game()), game(), surroundings_)); }},
        {"read", [&] { return done(read("mine.nbs")); }},
        {"take in older songs", [&] { return done(prepare()); }},
    };
    for (const char* level : {"music", "music/songs"}) {
        for (const auto& [what, operation] : operations) {
            SCOPED_TRACE(std::string(level) + ": " + what);
            fs::remove_all(game() / "music");
            tamsel::testing::TempDir outside;
            const std::string below = std::string_view(level) == "music" ? "songs/" : "";
            outside.write(below + "abc.nbs", "the player's own edits");
            outside.write(below + "abc.nbs.part", "outside temporary");
            outside.write(below + "mine.nbs", song_text);
            const auto before = tamsel::testing::tree_snapshot(outside.path());
            if (auto none = tamsel::testing::link_folder(game(), level, outside.path())) {
                GTEST_SKIP() << *none;
            }

            const auto result = operation();
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().to_string(),
                      SongFileError::folder(game_folder::FolderError::unsafe_path()).to_string());
            EXPECT_EQ(tamsel::testing::tree_snapshot(outside.path()), before);
        }
    }
}

// The studio's older songs are reached from the game directory's root like the songs folder:
// taken in from a real folder, but never read from behind a link on the way to them.
TEST_F(SongFolder, OlderSongsBehindALinkBelowTheGameDirectoryAreLeftAlone) {
    const auto song = song_bytes(5);
    const fs::path legacy = game() / "tools/noteblockstudio/0123456789abcdef/Songs";
    surroundings_.legacy_songs = legacy;
    fs::create_directories(legacy);
    write_file(legacy / "real.nbs", song);
    ASSERT_TRUE(prepare().has_value());
    EXPECT_TRUE(fs::is_regular_file(songs() / "real.nbs"));

    tamsel::testing::TempDir outside;
    const std::string song_text(song.begin(), song.end());
    outside.write("0123456789abcdef/Songs/elsewhere.nbs", song_text);
    if (auto none = tamsel::testing::link_folder(game(), "tools/noteblockstudio", outside.path())) {
        GTEST_SKIP() << *none;
    }
    ASSERT_TRUE(prepare().has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(songs() / "elsewhere.nbs")));
}

}  // namespace
}  // namespace tamsel::music
