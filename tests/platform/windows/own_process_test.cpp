// The process's own program, threads, handle hand-over and replacement on Windows. Started with
// "--platform-replacement EVENT", the suite's program signals that named event and ends: the
// program a replacement started.
#include "platform/own_process.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <io.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/handle_transfer.hpp"
#include "platform/threads.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

constexpr std::wstring_view replacement_flag = L"--platform-replacement";
constexpr std::wstring_view replacing_flag = L"--platform-replacing";

std::wstring event_name() {
    return L"Local\\tamsel-replacement-" + std::to_wstring(::GetCurrentProcessId());
}

// Runs before GoogleTest's main when the program was started for the replacement test.
[[maybe_unused]] const bool replacement_mode = [] {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return false;
    if (count == 4 && argv[1] == replacement_flag && std::wstring_view(argv[3]) == L"two words") {
        // The program the replacement started: it says so to the test and ends.
        const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        ::ExitProcess(event != nullptr && ::SetEvent(event) ? 0 : 3);
    }
    if (count == 3 && argv[1] == replacing_flag) {
        // The process to be replaced: never returns when the replacement starts.
        const std::string event(argv[2], argv[2] + std::wcslen(argv[2]));
        (void)replace_process(own_executable_path(),
                              {"renamed", "--platform-replacement", event, "two words"});
        ::ExitProcess(5);
    }
    ::LocalFree(argv);
    return false;
}();

TEST(WindowsOwnProcess, KnowsItsProgramAndIsReplacedByAFreshStart) {
    const auto program = own_executable_path();
    ASSERT_TRUE(program.is_absolute()) << program;
    EXPECT_TRUE(regular_file_check(program));
    EXPECT_EQ(program.extension(), ".exe");

    // A program that cannot start leaves this process as it was, with the system's reason.
    EXPECT_FALSE(replace_process(program.parent_path() / "missing.exe", {}).empty());

    const std::wstring name = event_name();
    const HANDLE started = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(started, nullptr);
    std::wstring line =
        L"\"" + program.wstring() + L"\" " + std::wstring(replacing_flag) + L" " + name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION replaced{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &replaced));
    ::CloseHandle(replaced.hThread);
    // The replaced process ends with 0 once its replacement runs, and the replacement (given its
    // arguments, one of them with a blank) signals the event. The limit only keeps a broken
    // start from hanging the suite.
    EXPECT_EQ(::WaitForSingleObject(replaced.hProcess, 120'000), WAIT_OBJECT_0);
    DWORD status = 99;
    ::GetExitCodeProcess(replaced.hProcess, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(::WaitForSingleObject(started, 120'000), WAIT_OBJECT_0);
    ::CloseHandle(replaced.hProcess);
    ::CloseHandle(started);
}

struct Named {
    std::wstring name;
    bool ran = false;
};

TEST(WindowsThreads, RunWithTheirNameAndStackAndAreWaitedFor) {
    Named seen;
    const auto started = start_thread(
        ThreadSpec{.name = "tamsel-worker", .stack_size = 8u << 20, .wait = true},
        [](void* raw) {
            auto* named = static_cast<Named*>(raw);
            named->ran = true;
            // Only systems with thread names answer; elsewhere the name is simply dropped.
            using Get = HRESULT(WINAPI*)(HANDLE, PWSTR*);
            const auto get = reinterpret_cast<Get>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
            PWSTR text = nullptr;
            if (get != nullptr && SUCCEEDED(get(::GetCurrentThread(), &text))) {
                named->name = text;
                ::LocalFree(text);
            }
            // Far more than the default 1 MiB of stack, well within the 8 MiB asked for.
            volatile char big[4u << 20];
            big[0] = 1;
            big[sizeof big - 1] = 1;
        },
        &seen);
    ASSERT_TRUE(started);
    EXPECT_TRUE(seen.ran);
    if (!seen.name.empty()) {
        EXPECT_EQ(seen.name, L"tamsel-worker");
    }

    const std::string text = thread_error_text(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
}

TEST(WindowsHandleTransfer, GivesADescriptorOfTheSameOpenFile) {
    TempDir dir;
    dir.write("file", "0123456789");
    int descriptor = -1;
    {
        auto file = open_regular_file(dir / "file", FileAccess::Read);
        ASSERT_TRUE(file);
        std::uint8_t head[4];
        ASSERT_EQ(file->read_some(head), 4u);
        auto duplicate = duplicate_handle(*file);
        ASSERT_TRUE(duplicate) << duplicate.error().to_string();
        descriptor = *duplicate;
    }
    // The File is closed; the descriptor lives on, at the same position.
    char rest[16] = {};
    EXPECT_EQ(::_read(descriptor, rest, sizeof rest), 6);
    EXPECT_EQ(std::string(rest, 6), "456789");
    close_transferred_handle(descriptor);
    EXPECT_EQ(::_get_osfhandle(descriptor), -1);
}

}  // namespace
}  // namespace tamsel::platform
