// Feeds arbitrary bytes to the song file checks: as a song file's content (the header test, then
// stored in a songs folder in a scratch folder and read back by read_song_file, as publishing
// reads it) and as a song file name (the name rule, then read_song_file with that name).
// Asserts: the header test takes exactly 16 bytes to 1 MiB starting 00 00 and a version of 3, 4 or
// 5; read_song_file gives back exactly those bytes and their SHA-256, or NotASong for any other
// content; a name the rule passes can only name an entry of the songs folder itself (no
// separator, no NUL, not "." or "..") and is not refused by the read, and a name it refuses is
// InvalidName; no exception.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "core/sha256.hpp"
#include "fuzz_support.hpp"
#include "game_folder/game_folder.hpp"
#include "music/song_files.hpp"

namespace {

namespace stdfs = std::filesystem;
using tamsel::music::SongFileError;

constexpr std::string_view stored_name = "fuzzed.nbs";

const stdfs::path& game_directory() {
    static const tamsel::fuzz::ScratchFolder folder("song");
    static const stdfs::path path = [] {
        stdfs::path game = folder.path() / "game";
        stdfs::create_directory(game);
        return game;
    }();
    return path;
}

// The game directory's root, opened once, as a command holds it.
const tamsel::game_folder::GameFolder& game_root() {
    static const tamsel::game_folder::GameFolder root = [] {
        auto opened = tamsel::game_folder::GameFolder::open(game_directory());
        FUZZ_REQUIRE(opened.has_value(), "the scratch game directory could not be opened");
        return std::move(*opened);
    }();
    return root;
}

bool header_rule(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 16 && bytes.size() <= 1'048'576 && bytes[0] == 0 && bytes[1] == 0 &&
           bytes[2] >= 3 && bytes[2] <= 5;
}

void check_content(std::span<const std::uint8_t> bytes) {
    const bool song = tamsel::music::is_song_content(bytes);
    FUZZ_REQUIRE(song == header_rule(bytes), "the header test disagrees with its rule");

    const tamsel::music::SongsFolderSurroundings nothing_around;
    const auto folder =
        tamsel::music::prepare_songs_folder(game_root(), game_directory(), nothing_around);
    FUZZ_REQUIRE(folder.has_value(), "the songs folder could not be prepared");
    {
        std::ofstream file(*folder / stored_name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        FUZZ_REQUIRE(file.good(), "the song file could not be written");
    }
    const auto read =
        tamsel::music::read_song_file(game_root(), game_directory(), nothing_around, stored_name);
    if (!song) {
        FUZZ_REQUIRE(!read && read.error().kind() == SongFileError::Kind::NotASong,
                     "content that is not a song was not refused as such");
        return;
    }
    FUZZ_REQUIRE(read.has_value(), "a song was not read");
    FUZZ_REQUIRE(read->bytes.size() == bytes.size() &&
                     std::equal(bytes.begin(), bytes.end(),
                                reinterpret_cast<const std::uint8_t*>(read->bytes.data())),
                 "a song was read with other bytes");
    const auto digest = tamsel::core::sha256_hex(bytes);
    FUZZ_REQUIRE(digest.has_value() && read->sha256 == *digest, "a song came with another digest");
}

void check_name(std::string_view name) {
    const bool valid = tamsel::music::is_valid_song_file_name(name);
    const auto read = tamsel::music::read_song_file(game_root(), game_directory(), {}, name);
    if (!valid) {
        FUZZ_REQUIRE(!read && read.error().kind() == SongFileError::Kind::InvalidName,
                     "a refused name was not InvalidName");
        return;
    }
    FUZZ_REQUIRE(name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
                     name != "." && name != "..",
                 "a valid name reaches out of the songs folder");
    FUZZ_REQUIRE(stdfs::path(std::string(name)).filename() == stdfs::path(std::string(name)),
                 "a valid name is more than one path component");
    FUZZ_REQUIRE(read || read.error().kind() != SongFileError::Kind::InvalidName,
                 "a valid name was refused by the read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_content(std::span(data, size));
    check_name(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
