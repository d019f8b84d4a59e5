// A Windows suite's own program as the child of its cases: started again with a flag of its own
// ("--game-process-test MODE ..."), it does what MODE says before GoogleTest starts, and ends.
// The child's side: its arguments, its standard streams, files written whole into its working
// folder and a wait for one to appear. The cases' side: the program's path and a wait for a
// child's end by its process id.
#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::testing {

inline std::wstring own_program() {
    std::wstring path(32'768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

inline std::string utf8_of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

// A path as UTF-8 text, for a child's command line.
inline std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The arguments after `flag` when the program was started with it first, else nullopt.
inline std::optional<std::vector<std::wstring>> child_arguments(std::wstring_view flag) {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return std::nullopt;
    std::optional<std::vector<std::wstring>> arguments;
    if (count >= 2 && argv[1] == flag) arguments.emplace(argv + 2, argv + count);
    ::LocalFree(argv);
    return arguments;
}

// What a standard stream is: "pipe", "char" (a character device, the null device among them),
// "disk", "none" or "other".
inline std::string stream_kind(DWORD stream) {
    const HANDLE handle = ::GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
    switch (::GetFileType(handle)) {
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "other";
    }
}

// The standard input to its end.
inline std::string read_input() {
    std::string input;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        input.append(buffer, got);
    }
    return input;
}

// Writes `name` in the working folder whole: under another name first, then moved into place, and
// only then the empty marker "<name>.written". A reader waits for the marker, not for the file:
// the move itself holds the file open for a moment after the name appears (under Wine without
// sharing its deletion), so a reader that opened the file as soon as it existed could be refused.
inline bool write_whole(const std::wstring& name, std::string_view text) {
    const std::wstring part = name + L".part";
    const HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool complete =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    ::CloseHandle(file);
    if (!complete || !::MoveFileExW(part.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return false;
    }
    const HANDLE marker = ::CreateFileW((name + L".written").c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(marker);
    return true;
}

// Waits until `path` (a bare name: in the working folder) exists, looking every 10 ms; false once
// `limit` has passed. A child waits twice the suites' safety limit, so that one whose case is gone
// ends by itself.
inline bool wait_for_file(const std::filesystem::path& path,
                          std::chrono::seconds limit = 2 * safety_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::Sleep(10);
    }
    return true;
}

// The marker `write_whole` leaves once `path` is in place and closed.
inline std::filesystem::path written_marker(const std::filesystem::path& path) {
    return std::filesystem::path(path).concat(L".written");
}

// The text of a file a child writes with `write_whole`, once it is whole; `what` names it if the
// child never gets there.
inline std::string read_when_written(const std::filesystem::path& path, const char* what) {
    if (!wait_for_file(written_marker(path), safety_limit)) hung(what);
    return read_file(path);
}

// Forgets a file a child wrote with `write_whole`, and its marker, before the next child writes it.
inline void remove_written(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(written_marker(path), ignored);
    std::filesystem::remove(path, ignored);
}

// Waits until the process of that id has ended, without taking anything from whoever started it
// (the id stays valid while its starter holds the process's handle). False when no process of
// that id can be opened.
inline bool wait_until_ended(DWORD id) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return false;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(safety_limit);
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    ::CloseHandle(process);
    if (waited != WAIT_OBJECT_0) hung("a child's end");
    return true;
}

}  // namespace tamsel::testing
