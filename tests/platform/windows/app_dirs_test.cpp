// The roaming application-data folder: the system's known folder, and "APPDATA" read literally.
#include "platform/app_dirs.hpp"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tamsel::platform {
namespace {

namespace stdfs = std::filesystem;

TEST(WindowsAppDirs, TheProcessGivesTheKnownFolderAndTheVariable) {
    PWSTR known = nullptr;
    ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known), S_OK);
    // The path copies the text, so it must be built before CoTaskMemFree releases the buffer.
    const stdfs::path expected(known);
    ::CoTaskMemFree(known);

    const auto read = FolderEnvironment::from_process();
    EXPECT_EQ(read.roaming_known_folder, expected);
    EXPECT_TRUE(read.roaming_known_folder.is_absolute());
    EXPECT_EQ(user_data_folder(read), expected);

    const wchar_t* appdata = ::_wgetenv(L"APPDATA");
    const auto found = read.variables.find("APPDATA");
    // The map must have an entry exactly when the process has the variable. A fatal check, because
    // the code below dereferences the iterator once appdata is set.
    ASSERT_EQ(found != read.variables.end(), appdata != nullptr);
    if (appdata != nullptr) {
        // The map holds UTF-8 in plain chars; going through char8_t makes the path read them as
        // UTF-8 and not in the system's code page.
        EXPECT_EQ(stdfs::path(std::u8string(found->second.begin(), found->second.end())),
                  stdfs::path(appdata));
    }
}

TEST(WindowsAppDirs, OnlyAnAbsoluteKnownFolderIsTheUsersDataFolder) {
    FolderEnvironment given;
    // "APPDATA" never stands in for the known folder.
    given.variables.emplace("APPDATA", "C:\\Users\\player\\AppData\\Roaming");
    // The known folder is still empty here, and an empty path is not absolute.
    EXPECT_EQ(user_data_folder(given), std::nullopt);
    given.roaming_known_folder = "Roaming";
    EXPECT_EQ(user_data_folder(given), std::nullopt);
    given.roaming_known_folder = "\\Users\\player";  // the current drive's
    EXPECT_EQ(user_data_folder(given), std::nullopt);
    given.roaming_known_folder = "D:\\Profiles\\player\\Roaming";
    EXPECT_EQ(user_data_folder(given), stdfs::path("D:\\Profiles\\player\\Roaming"));
}

TEST(WindowsAppDirs, OnlyAnAbsoluteAppdataNamesTheRoamingFolder) {
    const struct {
        std::optional<std::string> appdata;
        // An absolute Windows path needs both a drive or share and a root separator: "C:Users"
        // lacks the separator, "/srv/roaming" the drive. The byte FF never occurs in UTF-8, so
        // that row gives nullopt and not an altered path.
        std::optional<stdfs::path> expected;
    } cases[] = {
        {"C:\\Users\\player\\AppData\\Roaming",
         stdfs::path(L"C:\\Users\\player\\AppData\\Roaming")},
        {"\\\\server\\share\\roaming", stdfs::path(L"\\\\server\\share\\roaming")},
        // UTF-8 beyond ASCII: a user name in Cyrillic.
        {"C:\\Users\\\xD0\xB8\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA",
         stdfs::path(L"C:\\Users\\\u0438\u0433\u0440\u043e\u043a")},
        {"", std::nullopt},
        {"roaming", std::nullopt},
        {"\\Users\\player", std::nullopt},
        {"C:Users", std::nullopt},
        {"/srv/roaming", std::nullopt},
        {"C:\\\xFF", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FolderEnvironment given;
        // A usable known folder is present in every case, so the nullopt rows show that it never
        // replaces a missing or rejected "APPDATA".
        given.roaming_known_folder = "C:\\Known";
        // The unset row leaves the variable out of the map, unlike the row that stores an empty
        // string; both expect nullopt.
        if (c.appdata) given.variables.emplace("APPDATA", *c.appdata);
        EXPECT_EQ(roaming_app_data_folder(given), c.expected) << c.appdata.value_or("<unset>");
    }
}

}  // namespace
}  // namespace tamsel::platform
