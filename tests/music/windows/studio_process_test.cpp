// Note Block Studio's process on Windows, with a copy of the suite's own program as the studio. The
// studio is started with nothing but the song, so the copy knows itself by its name: it writes
// what it was given into its working folder, then waits there for a file named "end".
#include "music/studio_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_dirs.hpp"
#include "support/held_program.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/suite_child.hpp"

namespace tamsel::music {
namespace {

namespace fs = std::filesystem;
using Kind = StudioError::Kind;
using tamsel::testing::TempDir;
using tamsel::testing::utf8_of;

constexpr std::wstring_view studio_name = L"Stand-in Note Block Studio.exe";

// ---- the studio --------------------------------------------------------------------------------

// The studio's settings as it finds them: "settings.ini" of "Minecraft_Note_Block_Studio" in the
// folder its APPDATA names; the value of the song-folder line, or why there is none.
std::string song_folder_setting() {
    const wchar_t* appdata = ::_wgetenv(L"APPDATA");
    if (appdata == nullptr) return "<no APPDATA>";
    const fs::path settings = fs::path(appdata) / L"Minecraft_Note_Block_Studio" / L"settings.ini";
    std::string text;
    try {
        text = tamsel::testing::read_file(settings);
    } catch (...) {
        return "<no settings>";
    }
    constexpr std::string_view key = "song_folder=";
    const auto at = text.find(key);
    if (at == std::string::npos) return "<no song folder>";
    const auto end = text.find_first_of("\r\n", at);
    return text.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// "report.txt": each argument, the working folder, APPDATA, the song folder of its settings and
// its streams' kinds.
[[noreturn]] void run_studio() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string report;
    for (int i = 1; i < count; ++i) report += "arg " + utf8_of(argv[i]) + "\n";
    std::wstring folder(32'768, L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    report += "cwd " + utf8_of(folder) + "\n";
    const wchar_t* appdata = ::_wgetenv(L"APPDATA");
    report += "APPDATA " + (appdata != nullptr ? utf8_of(appdata) : "<unset>") + "\n";
    report += "song_folder " + song_folder_setting() + "\n";
    report += "input " + tamsel::testing::stream_kind(STD_INPUT_HANDLE) + ", output " +
              tamsel::testing::stream_kind(STD_OUTPUT_HANDLE) + ", error " +
              tamsel::testing::stream_kind(STD_ERROR_HANDLE) + "\n";
    if (!tamsel::testing::write_whole(L"report.txt", report)) ::ExitProcess(101);
    if (!tamsel::testing::wait_for_file(L"end")) ::ExitProcess(102);
    ::ExitProcess(0);
}

// Runs before GoogleTest's main when this program is the studio's copy.
[[maybe_unused]] const bool studio_mode = [] {
    if (fs::path(tamsel::testing::own_program()).filename() == studio_name) run_studio();
    return false;
}();

// ---- the launcher's side -----------------------------------------------------------------------

// A studio folder holding the studio's program.
class Studio {
public:
    Studio() {
        fs::create_directories(folder());
        fs::copy_file(tamsel::testing::own_program(), program());
    }

    fs::path folder() const { return dir_.path() / "tools" / "noteblockstudio" / "studio"; }
    fs::path program() const { return folder() / studio_name; }
    fs::path report() const { return folder() / "report.txt"; }
    const TempDir& dir() const { return dir_; }

    // Starts it; the studio writes its report and waits for `tell_to_end`.
    std::expected<std::uint32_t, StudioError> start(
        StudioProcessSlot& slot, const std::optional<fs::path>& song = std::nullopt) const {
        tamsel::testing::remove_written(report());
        return spawn_note_block_studio(slot, tamsel::testing::held_program(program()),
                                       tamsel::testing::held_folder(folder()), song);
    }
    std::string report_text() const {
        return tamsel::testing::read_when_written(report(), "the studio's report");
    }
    void tell_to_end() const { dir_.write("tools/noteblockstudio/studio/end", ""); }

private:
    TempDir dir_;
};

// Sets APPDATA of this process, in the C library's copy the launcher reads and the system's the
// studio inherits, for one scope.
class ScopedAppData {
public:
    explicit ScopedAppData(const fs::path& folder) {
        if (const wchar_t* old = ::_wgetenv(L"APPDATA")) old_ = old;
        ::_wputenv_s(L"APPDATA", folder.c_str());
    }
    ~ScopedAppData() { ::_wputenv_s(L"APPDATA", old_ ? old_->c_str() : L""); }
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;

private:
    std::optional<std::wstring> old_;
};

TEST(StudioProcess, StartsInItsFolderWithTheSongAsItsOneArgumentAndNullStreams) {
    const Studio studio;
    const auto streams = "input char, output char, error char\n";
    {
        SCOPED_TRACE("no song");
        StudioProcessSlot slot;
        const auto id = studio.start(slot);
        ASSERT_TRUE(id) << id.error().to_string();
        const auto report = studio.report_text();
        EXPECT_EQ(report.find("arg "), std::string::npos) << report;
        EXPECT_NE(report.find("cwd " + tamsel::testing::path_text(studio.folder()) + "\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(streams), std::string::npos) << report;
        studio.tell_to_end();
        ASSERT_TRUE(tamsel::testing::wait_until_ended(*id));
    }
    fs::remove(studio.folder() / "end");
    {
        SCOPED_TRACE("a song whose path holds blanks and letters beyond ASCII");
        const fs::path song =
            (studio.dir().path() / u8"music/songs/a song \u00e9t\u00e9.nbs").make_preferred();
        StudioProcessSlot slot;
        const auto id = studio.start(slot, song);
        ASSERT_TRUE(id) << id.error().to_string();
        const auto report = studio.report_text();
        const auto first = report.find("arg ");
        ASSERT_NE(first, std::string::npos) << report;
        EXPECT_EQ(report.substr(first, report.find('\n', first) - first + 1),
                  "arg " + tamsel::testing::path_text(song) + "\n")
            << report;
        EXPECT_EQ(report.find("arg ", first + 1), std::string::npos) << report;
        studio.tell_to_end();
        ASSERT_TRUE(tamsel::testing::wait_until_ended(*id));
    }
}

TEST(StudioProcess, ARunningStudioIsRefusedAndAnEndedOneReplaced) {
    const Studio studio;
    StudioProcessSlot slot;
    const auto first = studio.start(slot);
    ASSERT_TRUE(first) << first.error().to_string();
    (void)studio.report_text();
    const auto refused = studio.start(slot);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::AlreadyRunning);

    // Nothing polls the studio: its end is seen by the next start.
    studio.tell_to_end();
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*first));
    const auto second = studio.start(slot);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_NE(*second, *first);
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*second));
}

TEST(StudioProcess, AProgramThatCannotStartLeavesTheSlotAsItWas) {
    const Studio studio;
    StudioProcessSlot slot;
    const auto missing = spawn_note_block_studio(
        slot, tamsel::testing::held_program(studio.folder() / "missing.exe"),
        tamsel::testing::held_folder(studio.folder()), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Kind::StartFailed);

    studio.tell_to_end();
    const auto started = studio.start(slot);
    ASSERT_TRUE(started) << started.error().to_string();
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*started));
}

// The launcher points the studio's settings at the songs folder in the folder that APPDATA names
// for it; the studio, given the launcher's environment unchanged, reads them there.
TEST(StudioProcess, TheStudioFindsItsSettingsWhereTheLauncherKeepsThem) {
    const Studio studio;
    const fs::path roaming = studio.dir().path() / u8"Roaming \u00fc";
    const ScopedAppData appdata(roaming);
    const auto found =
        platform::roaming_app_data_folder(platform::FolderEnvironment::from_process());
    ASSERT_EQ(found, roaming);
    const std::string songs = tamsel::testing::path_text(studio.dir() / "game/music/songs");
    const auto settings = *found / "Minecraft_Note_Block_Studio" / "settings.ini";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary) << "[settings]\r\nsong_folder=" << songs << "\r\n";

    StudioProcessSlot slot;
    studio.tell_to_end();
    const auto id = studio.start(slot);
    ASSERT_TRUE(id) << id.error().to_string();
    const auto report = studio.report_text();
    EXPECT_NE(report.find("APPDATA " + tamsel::testing::path_text(roaming) + "\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("song_folder " + songs + "\n"), std::string::npos) << report;
    ASSERT_TRUE(tamsel::testing::wait_until_ended(*id));
}

}  // namespace
}  // namespace tamsel::music
