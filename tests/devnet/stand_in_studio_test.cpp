// The stand-in Note Block Studio: its archive as libzip reads it, the demo releases that carry it
// in their signed manifests, the package record a devnet launcher is built with, and the program
// itself, started the way the launcher starts the studio, reporting how it was started.
#include "devnet/stand_in_studio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json_reader.hpp"
#include "core/sha256.hpp"
#include "devnet/body_source.hpp"
#include "devnet/release_builder.hpp"
#include "devnet/release_routes.hpp"
#include "manifest/manifest_rules.hpp"
#include "manifest/manifest_verifier.hpp"
#include "manifest/trusted_keys.hpp"
#include "music/studio_archive.hpp"
#include "net/url.hpp"
#include "platform/child_process.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::devnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program as the build made it (tools/stand_in_studio).
const fs::path studio_program{TAMSEL_STAND_IN_STUDIO};

struct ArchiveEntry {
    std::string name;
    std::uint32_t mode = 0;
    std::uint16_t method = 0;
    std::string data;
};

// Every entry as libzip reads it (contents read to their end, so each CRC is checked).
std::vector<ArchiveEntry> read_archive(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    EXPECT_NE(source, nullptr);
    if (source == nullptr) return {};
    zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return {};
    }
    std::vector<ArchiveEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        EXPECT_EQ(zip_stat_index(archive, index, 0, &stat), 0);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        EXPECT_EQ(zip_file_get_external_attributes(archive, index, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX) << stat.name;
        ArchiveEntry entry{stat.name, attributes >> 16, stat.comp_method, {}};
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        EXPECT_NE(file, nullptr) << stat.name;
        if (file != nullptr) {
            entry.data.resize(stat.size);
            EXPECT_EQ(zip_fread(file, entry.data.data(), stat.size),
                      static_cast<zip_int64_t>(stat.size))
                << stat.name;
            char beyond;
            EXPECT_EQ(zip_fread(file, &beyond, 1), 0) << stat.name;
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

TEST(StandInStudioArchive, HoldsTheBuiltProgramExecutableAtTheTopAndIsTheSameEveryTime) {
    const std::string archive = stand_in_studio_archive();
    EXPECT_EQ(stand_in_studio_archive(), archive);

    const auto entries = read_archive(archive);
    ASSERT_EQ(entries.size(), 3u);
    const auto& program = entries[0];
    EXPECT_EQ(program.name, "Minecraft Note Block Studio.exe");
    EXPECT_EQ(program.name, stand_in_studio_executable);
    EXPECT_EQ(program.mode, 0100755u);
    // Byte for byte the program the build made, which is an ELF executable.
    EXPECT_EQ(program.data, stand_in_studio_program());
    EXPECT_EQ(program.data, tamsel::testing::read_file(studio_program));
    EXPECT_TRUE(program.data.starts_with("\177ELF"));

    EXPECT_EQ(entries[1].name, "data/");
    EXPECT_EQ(entries[1].mode, 040755u);
    EXPECT_EQ(entries[2].name, stand_in_studio_instruments_path);
    EXPECT_EQ(entries[2].mode, 0100644u);
    EXPECT_EQ(entries[2].method, ZIP_CM_DEFLATE);
    EXPECT_TRUE(entries[2].data.starts_with("0 harp\n")) << entries[2].data;
    // Nothing but the executable lies at the top level.
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.name.starts_with('/')) << entry.name;
        EXPECT_TRUE(entry.name == program.name || entry.name.starts_with("data/")) << entry.name;
    }
}

// What the launcher meets: the record it is built with proves the archive the demo releases list
// in their signed manifests and serve.
TEST(StandInStudioArchive, TheDemoReleasesListItAndTheDevnetLauncherPinsIt) {
    const std::string archive = stand_in_studio_archive();
    const std::string digest = core::sha256_hex(archive).value();
    EXPECT_EQ(music::config::studio_archive_size, archive.size());
    EXPECT_EQ(music::config::studio_archive_sha256, digest);

    const auto& releases = default_demo_releases();
    ASSERT_EQ(releases.size(), 2u);
    for (const auto& release : releases) {
        SCOPED_TRACE(release->manifest.releaseId);
        const auto origin = net::parse_url(release->artifact_origin).value();
        const auto verified = manifest::verify_client_manifest(
            release->manifest_bytes, release->envelope_bytes, manifest::built_in_trusted_keys(),
            manifest::allowed_artifact_origins(origin), 0);
        ASSERT_TRUE(verified.has_value());
        const auto listed = std::ranges::find(verified->files, studio_archive_path,
                                              [](const auto& file) { return file.path; });
        ASSERT_NE(listed, verified->files.end());
        EXPECT_EQ(listed->path, "tools/noteblockstudio.zip");
        EXPECT_EQ(listed->size, archive.size());
        EXPECT_EQ(listed->sha256, digest);
        EXPECT_EQ(listed->category, manifest::FileCategory::Client);
        EXPECT_FALSE(listed->executable);
        EXPECT_EQ(listed->url, release->artifact_origin + "sha256/" + digest);
        const auto served = std::ranges::find(release->files, studio_archive_path,
                                              [](const auto& file) { return file.entry.path; });
        ASSERT_NE(served, release->files.end());
        EXPECT_EQ(read_all(*served->body), archive);
    }

    // The launch shape carries it as the demo does; the sized shapes keep their file counts.
    EXPECT_TRUE(ReleaseShape::launch_bench().studio_archive);
    EXPECT_FALSE(ReleaseShape::bench().studio_archive);
    EXPECT_FALSE(ReleaseShape::sized(10, 10'000).studio_archive);
    ReleaseShape without;
    without.asset_files = 3;
    const auto built = build_release(without).value();
    EXPECT_EQ(std::ranges::count(built.manifest.files, std::string(studio_archive_path),
                                 [](const auto& file) { return file.path; }),
              0);
}

// A start of the program in `folder`, as the launcher starts the studio: its own session, the
// null device on all three streams, nothing else inherited.
struct Start {
    fs::path folder;
    std::vector<std::string> arguments;
    // APPDATA as the program sees it: removed when absent.
    std::optional<std::string> app_data;
};

platform::ChildProcess start(const Start& how) {
    platform::ChildCommand command;
    command.program = studio_program;
    command.arguments = how.arguments;
    command.working_directory = how.folder;
    command.removed_environment = {"APPDATA"};
    if (how.app_data) command.added_environment = {"APPDATA=" + *how.app_data};
    command.input = platform::ChildInput::Null;
    command.output = platform::ChildOutput::Null;
    command.own_session = true;
    auto child = platform::ChildProcess::spawn(command);
    if (!child) throw std::runtime_error("cannot start the stand-in studio");
    return std::move(*child);
}

// Looks at `condition` until it holds or the safety limit (far above any real start) passes.
template <class Condition>
bool within_limit(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + tamsel::testing::safety_limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The exit status once the program has ended by itself.
std::optional<int> exit_status(platform::ChildProcess& child) {
    std::optional<int> status;
    const bool ended = within_limit([&] {
        const auto polled = child.poll_exit();
        if (!polled) return true;
        status = *polled;
        return status.has_value();
    });
    if (!ended) ADD_FAILURE() << "the stand-in studio did not end";
    return status;
}

std::string file_or_empty(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) ? tamsel::testing::read_file(path) : std::string();
}

// The record's lines; the program renames a whole record into place, so every line is complete.
std::vector<core::JsonValue> record_lines(const fs::path& folder) {
    std::vector<core::JsonValue> lines;
    const std::string text = file_or_empty(folder / "stand-in-record");
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "an unfinished record line";
        if (end == std::string::npos) break;
        auto line = core::parse_json(std::string_view(text).substr(at, end - at));
        EXPECT_TRUE(line.has_value()) << text.substr(at, end - at);
        if (line) lines.push_back(std::move(*line));
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> strings_of(const core::JsonValue& array) {
    std::vector<std::string> out;
    for (const auto& item : array.as_array()) out.push_back(item.as_string());
    return out;
}

TEST(StandInStudioProgram, RecordsHowTheLauncherStartedItAndEndsWhenTold) {
    tamsel::testing::TempDir scratch;
    const auto folder = scratch / "studio folder";
    fs::create_directories(folder);
    scratch.write("app data/Minecraft_Note_Block_Studio/settings.ini",
                  "[General]\r\nvolume=80\r\n  Song_Folder = /x/y\r\nsong_folder=/later\r\n");
    const std::string song = (scratch / "my songs/A Song With Blanks.nbs").string();

    auto child =
        start({.folder = folder, .arguments = {song}, .app_data = (scratch / "app data").string()});
    std::vector<core::JsonValue> lines;
    ASSERT_TRUE(within_limit([&] {
        return file_or_empty(folder / "stand-in-record").ends_with('\n');
    })) << "no record line";
    lines = record_lines(folder);
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines.front();
    ASSERT_TRUE(line.is_object());
    std::vector<std::string> keys;
    for (const auto& member : line.as_object()) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "workingDirectory", "arguments", "stdin",
                                              "stdout", "stderr", "extraDescriptors", "sessionId",
                                              "sessionLeader", "songFolder"}));
    EXPECT_EQ(line.find("pid")->as_unsigned(), static_cast<std::uint64_t>(child.id()));
    EXPECT_EQ(line.find("workingDirectory")->as_string(), fs::canonical(folder).string());
    EXPECT_EQ(strings_of(*line.find("arguments")), std::vector<std::string>{song});
    for (const auto* stream : {"stdin", "stdout", "stderr"}) {
        EXPECT_EQ(line.find(stream)->as_string(), "/dev/null") << stream;
    }
    EXPECT_TRUE(line.find("extraDescriptors")->as_array().empty());
    EXPECT_EQ(line.find("sessionId")->as_unsigned(), static_cast<std::uint64_t>(child.id()));
    EXPECT_TRUE(line.find("sessionLeader")->as_bool());
    EXPECT_EQ(line.find("songFolder")->as_string(), "/x/y");
    // The name the record was written under went with the rename.
    EXPECT_EQ(tamsel::testing::names_in(folder), std::vector<std::string>{"stand-in-record"});

    // It lives on until told to end.
    EXPECT_EQ(child.poll_exit().value(), std::nullopt);
    scratch.write("studio folder/stand-in-exit", "");
    EXPECT_EQ(exit_status(child), 0);
    EXPECT_EQ(record_lines(folder).size(), 1u);
}

// Each case starts the program once with a lifetime of 0 in a folder of its own, where
// "app-data/Minecraft_Note_Block_Studio/settings.ini" holds `settings` (a folder for "<folder>",
// nothing when absent).
TEST(StandInStudioProgram, FindsTheSongFolderInTheStudiosSettingsFile) {
    struct Case {
        const char* what;
        // APPDATA, with "@" standing for the case's folder; absent: not set.
        std::optional<std::string> app_data;
        std::optional<std::string> settings;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"CRLF lines, blanks around the key", "@/app-data", "a=1\r\n Song_Folder = /x/y\r\n",
         "/x/y"},
        {"LF lines, tabs, upper case", "@/app-data", "[General]\n\tSONG_FOLDER\t=\t/a b/c \n",
         "/a b/c"},
        {"the first line counts", "@/app-data", "song_folder=/first\nsong_folder=/second\n",
         "/first"},
        {"a last line without its end", "@/app-data", "x=1\nsong_folder=/last", "/last"},
        {"an empty value", "@/app-data", "song_folder=\r\n", ""},
        {"no such line", "@/app-data", "song_folders=/no\nsong folder=/no\n# song_folder\n",
         std::nullopt},
        {"no settings file", "@/app-data", std::nullopt, std::nullopt},
        {"the settings file is a folder", "@/app-data", "<folder>", std::nullopt},
        {"APPDATA unset", std::nullopt, "song_folder=/x/y\n", std::nullopt},
        {"APPDATA empty", "", "song_folder=/x/y\n", std::nullopt},
        // Relative to the working folder, where the file does exist.
        {"APPDATA relative", "app-data", "song_folder=/x/y\n", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        tamsel::testing::TempDir folder;
        const std::string settings = "app-data/Minecraft_Note_Block_Studio/settings.ini";
        if (test.settings == "<folder>") {
            fs::create_directories(folder / settings);
        } else if (test.settings) {
            folder.write(settings, *test.settings);
        }
        folder.write("stand-in-lifetime", "0\n");
        std::optional<std::string> app_data = test.app_data;
        if (app_data && app_data->starts_with('@')) {
            app_data->replace(0, 1, folder.path().string());
        }
        auto child = start({.folder = folder.path(), .arguments = {}, .app_data = app_data});
        ASSERT_EQ(exit_status(child), 0);
        const auto lines = record_lines(folder.path());
        ASSERT_EQ(lines.size(), 1u);
        const auto* found = lines.front().find("songFolder");
        ASSERT_NE(found, nullptr);
        if (test.expected) {
            ASSERT_TRUE(found->is_string());
            EXPECT_EQ(found->as_string(), *test.expected);
        } else {
            EXPECT_TRUE(found->is_null());
        }
        EXPECT_TRUE(lines.front().find("arguments")->as_array().empty());
    }
}

// Without a told end, a lifetime of 0 ends it at once (the default would be a minute), and every
// start adds its own line.
TEST(StandInStudioProgram, ALifetimeOfZeroEndsItAtOnceAndEachStartAddsALine) {
    tamsel::testing::TempDir folder;
    folder.write("stand-in-lifetime", "0");
    std::vector<std::uint64_t> pids;
    for (int i = 0; i < 2; ++i) {
        auto child = start({.folder = folder.path(), .arguments = {"--second"}, .app_data = {}});
        pids.push_back(static_cast<std::uint64_t>(child.id()));
        ASSERT_EQ(exit_status(child), 0);
    }
    const auto lines = record_lines(folder.path());
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("pid")->as_unsigned(), pids[i]);
        EXPECT_TRUE(lines[i].find("songFolder")->is_null());
    }
}

TEST(StandInStudioProgram, RecordsOddArgumentsExactly) {
    tamsel::testing::TempDir folder;
    folder.write("stand-in-lifetime", "0");
    const std::vector<std::string> arguments = {
        "",
        "quote \" and back\\slash",
        "line\nfeed, return\r, tab\t, \x01\x1f\x7f\b\f",
        "\xc3\xa9 \xe2\x99\xab",
        "/songs/with blanks/and ünïcode.nbs",
    };
    auto child = start({.folder = folder.path(), .arguments = arguments, .app_data = {}});
    ASSERT_EQ(exit_status(child), 0);
    const auto lines = record_lines(folder.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(strings_of(*lines.front().find("arguments")), arguments);
}

// What it cannot record or read stops nothing: it still lives out its lifetime and exits 0.
TEST(StandInStudioProgram, ARecordItCannotWriteOrAnOddLifetimeFileStopsNothing) {
    tamsel::testing::TempDir folder;
    // The record's name is taken by a folder.
    fs::create_directories(folder / "stand-in-record");
    folder.write("stand-in-lifetime", "0");
    auto child = start({.folder = folder.path(), .arguments = {"x"}, .app_data = "/nonexistent"});
    EXPECT_EQ(exit_status(child), 0);
    EXPECT_TRUE(fs::is_directory(folder / "stand-in-record"));

    // A lifetime that is no number is the default one; the exit file still ends it.
    for (const auto* lifetime : {"soon", "-1", "nan", "1e999", ""}) {
        SCOPED_TRACE(lifetime);
        tamsel::testing::TempDir other;
        other.write("stand-in-lifetime", lifetime);
        auto waiting = start({.folder = other.path(), .arguments = {}, .app_data = {}});
        ASSERT_TRUE(
            within_limit([&] { return file_or_empty(other / "stand-in-record").ends_with('\n'); }));
        EXPECT_EQ(waiting.poll_exit().value(), std::nullopt);
        other.write("stand-in-exit", "");
        EXPECT_EQ(exit_status(waiting), 0);
    }
}

}  // namespace
}  // namespace tamsel::devnet
