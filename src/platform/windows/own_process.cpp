#include "platform/own_process.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <span>
#include <string_view>

#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

namespace tamsel::platform {

void survive_closed_pipes() {
    // A write to a pipe without a reader fails with ERROR_NO_DATA on Windows; nothing ends the
    // process.
}

std::filesystem::path own_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A full buffer means the name was cut.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(std::move(path));
        }
        if (path.size() >= 32'768) return {};
        path.resize(path.size() * 2);
    }
}

std::string replace_process(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments) {
    const std::wstring& program = executable.native();
    if (program.find(L'\0') != std::wstring::npos) return "the program's path holds a NUL";
    // The first argument is the name the program sees (in the command line's first place).
    const std::vector<std::string> none;
    const std::string name =
        arguments.empty() ? windows::utf8_from_wide(program) : arguments.front();
    const std::span<const std::string> rest =
        arguments.empty() ? std::span<const std::string>(none)
                          : std::span<const std::string>(arguments).subspan(1);
    const auto written = msvcrt_command_line(name, rest);
    if (!written) return "the command line cannot be written (a NUL, or a quote in the name)";
    auto line = windows::wide_from_utf8(*written);
    if (!line) return "an argument is not valid text";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Nothing is inherited: this process's handles stay its own.
    if (!::CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started)) {
        const DWORD code = ::GetLastError();
        return windows::system_message(code).value_or("error " + std::to_string(code));
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    // As an exec would: nothing more of this process runs (no exit handlers, no library clean-up).
    ::TerminateProcess(::GetCurrentProcess(), 0);
    return "the process could not end";
}

}  // namespace tamsel::platform
