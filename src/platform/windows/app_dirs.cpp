// The roaming application-data folder from the system's known folders; "APPDATA" read literally.
#include "platform/app_dirs.hpp"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstdlib>
#include <string_view>

#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_files.hpp"

namespace tamsel::platform {

namespace {

constexpr std::string_view roaming = "APPDATA";

std::filesystem::path known_roaming_folder() {
    PWSTR folder = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::filesystem::path path;
    if (SUCCEEDED(result) && folder != nullptr) path = folder;
    // Freed on failure too (the call may hand back a buffer either way).
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace

FolderEnvironment FolderEnvironment::from_process() {
    FolderEnvironment environment;
    if (const wchar_t* value = ::_wgetenv(L"APPDATA"); value != nullptr) {
        environment.variables.emplace(roaming, windows::utf8_from_wide(value));
    }
    environment.roaming_known_folder = known_roaming_folder();
    return environment;
}

std::optional<std::filesystem::path> user_data_folder(const FolderEnvironment& environment) {
    // A relative folder would depend on the current one.
    if (windows::is_absolute_path(environment.roaming_known_folder.native())) {
        return environment.roaming_known_folder;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_folder(const FolderEnvironment& environment) {
    const auto found = environment.variables.find(roaming);
    if (found == environment.variables.end() || found->second.empty()) return std::nullopt;
    auto folder = windows::wide_from_utf8(found->second);
    // "\Users\x" (relative to the current drive) and "C:Users" (to that drive's current folder)
    // are not absolute.
    if (!folder || !windows::is_absolute_path(*folder)) return std::nullopt;
    return std::filesystem::path(std::move(*folder));
}

}  // namespace tamsel::platform
