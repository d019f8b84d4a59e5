// Locked folders in Windows terms (an open that shares adding entries with nobody), and the locks
// of files and folders seen from a second process: the suite's own program, started again with
// "--platform-lock-holder FILE FOLDER", takes both locks, says so and waits to be ended.
#include "platform/locked_folder.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/locked_folder_fixture.hpp"
#include "platform/rename.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using testing::names_in;
using testing::TempDir;
namespace stdfs = std::filesystem;
using namespace locked_folder_test;

constexpr std::wstring_view holder_flag = L"--platform-lock-holder";

// ---- the second process ------------------------------------------------------------------------

[[noreturn]] void hold_locks(const stdfs::path& file_path, const stdfs::path& folder_path) {
    auto file = open_regular_file(file_path, FileAccess::ReadWrite, FileCreation::OpenOrCreate);
    auto folder = Directory::open(folder_path);
    if (!file || !folder || try_lock_exclusive(*file) != LockAttempt::Acquired ||
        try_lock_exclusive(*folder) != LockAttempt::Acquired) {
        ::ExitProcess(3);
    }
    DWORD written = 0;
    (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "locked\n", 7, &written, nullptr);
    // Held until the process is ended from outside.
    ::Sleep(INFINITE);
    ::ExitProcess(4);
}

// Runs before GoogleTest's main when the program was started as the holder.
[[maybe_unused]] const bool holder_mode = [] {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return false;
    if (count == 4 && argv[1] == holder_flag) hold_locks(argv[2], argv[3]);
    ::LocalFree(argv);
    return false;
}();

// The holder started and holding its locks; ended (killed, as a crash would) on destruction.
class Holder {
public:
    Holder(const stdfs::path& file, const stdfs::path& folder) {
        std::wstring program(MAX_PATH, L'\0');
        program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
        std::wstring line = L"\"" + program + L"\" " + std::wstring(holder_flag) + L" \"" +
                            file.wstring() + L"\" \"" + folder.wstring() + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return;
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = write_end;
        startup.hStdInput = nullptr;
        PROCESS_INFORMATION started{};
        const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &startup, &started);
        ::CloseHandle(write_end);
        if (ok) {
            ::CloseHandle(started.hThread);
            process_ = started.hProcess;
            // Its word arrives once both locks are held; an early end closes the pipe instead.
            std::string said;
            char buffer[256];
            DWORD got = 0;
            while (said.find("locked\n") == std::string::npos &&
                   ::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                said.append(buffer, got);
            }
            holding_ = said.find("locked\n") != std::string::npos;
        }
        ::CloseHandle(read_end);
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return holding_; }
    // Ends it at once and waits until it is gone, with everything it held.
    void end() {
        if (process_ == nullptr) return;
        ::TerminateProcess(process_, 9);
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
        process_ = nullptr;
    }

private:
    HANDLE process_ = nullptr;
    bool holding_ = false;
};

// ---- the launcher's side -----------------------------------------------------------------------

TEST(LockedFolderWindows, IsCreatedUnderAFreeNameAndFilledInPlaceUnderItsLock) {
    TempDir dir;
    dir.write("taken/inside", "someone else's");
    dir.write("file", "a file");
    stdfs::create_directory(dir / "elsewhere");
    auto parent = Directory::open(dir.path());
    ASSERT_TRUE(parent);

    ScriptedNames names{{"taken", "file", "fresh"}};
    auto created = create_locked_folder(*parent, names.source());
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->name, "fresh");
    EXPECT_EQ(dir.read("taken/inside"), "someone else's");
    EXPECT_TRUE(locked_elsewhere(dir / "fresh"));
    // A second lock through the same folder is the same lock.
    EXPECT_EQ(try_lock_exclusive(created->folder), LockAttempt::Acquired);

    // Filled while locked: through the folder itself and by path, files and folders alike.
    {
        auto inner =
            created->folder.open_regular_file("bin", FileAccess::Write, FileCreation::CreateNew);
        ASSERT_TRUE(inner) << inner.error().to_string();
        ASSERT_TRUE(inner->write_all("program"));
        ASSERT_TRUE(created->folder.create_directory("lib"));
        auto by_path = open_regular_file(dir / "fresh" / "lib" / "part", FileAccess::Write,
                                         FileCreation::CreateNew);
        ASSERT_TRUE(by_path) << by_path.error().to_string();
        EXPECT_TRUE(created->folder.sync());
    }
    EXPECT_EQ(names_in(dir / "fresh"), (std::vector<std::string>{"bin", "lib"}));
    EXPECT_TRUE(created->folder.remove_file("bin"));

    // Moved away whole while still locked, and still locked where it went.
    auto elsewhere = Directory::open(dir / "elsewhere");
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(rename_no_replace(*parent, "fresh", *elsewhere, "moved"));
    EXPECT_TRUE(locked_elsewhere(dir / "elsewhere" / "moved"));
    created->folder = Directory();
    EXPECT_FALSE(locked_elsewhere(dir / "elsewhere" / "moved"));
}

TEST(LockedFolderWindows, OnlyUnlockedFoldersOfTheCandidateNamesGo) {
    TempDir dir;
    const auto folder = dir / "folder";
    dir.write("folder/cand-killed/bin/java", "half written");
    stdfs::create_directories(folder / "cand-stuck");
    dir.write("folder/other/kept", "another name");
    dir.write("folder/cand-file", "not a folder");
    auto parent = Directory::open(folder);
    ASSERT_TRUE(parent);
    ScriptedNames live_name{{"cand-live"}};
    auto live = create_locked_folder(*parent, live_name.source());
    ASSERT_TRUE(live);

    std::vector<std::string> asked;
    const auto is_candidate = [](std::string_view name) { return name.starts_with("cand-"); };
    const auto remove = [&](std::string_view name) {
        asked.emplace_back(name);
        EXPECT_TRUE(locked_elsewhere(folder / name)) << name;
        if (name == "cand-stuck") return false;
        std::error_code error;
        stdfs::remove_all(folder / name, error);
        EXPECT_FALSE(error) << name << ": " << error.message();
        return !error;
    };
    const auto removed = remove_abandoned_folders(folder, is_candidate, remove);
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, 1u);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"cand-killed", "cand-stuck"}));
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"cand-file", "cand-live", "cand-stuck", "other"}));

    live->folder = Directory();
    asked.clear();
    EXPECT_EQ(remove_abandoned_folders(folder, is_candidate, remove), 1u);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"cand-file", "cand-stuck", "other"}));
}

// Another process's locks are busy here, for a second handle as for a removal of abandoned
// folders, until that process ends: a killed holder leaves no stale lock.
TEST(LocksAcrossProcesses, AreBusyUntilTheHolderEnds) {
    TempDir dir;
    stdfs::create_directory(dir / "staging");
    stdfs::create_directory(dir / "staging" / "held");
    const auto lock_path = dir / "update.lock";
    Holder holder(lock_path, dir / "staging" / "held");
    ASSERT_TRUE(holder.holding());

    auto file = open_regular_file(lock_path, FileAccess::ReadWrite, FileCreation::OpenOrCreate);
    ASSERT_TRUE(file);
    EXPECT_EQ(try_lock_exclusive(*file), LockAttempt::Busy);
    EXPECT_TRUE(locked_elsewhere(dir / "staging" / "held"));
    const auto any = [](std::string_view) { return true; };
    EXPECT_EQ(remove_abandoned_folders(dir / "staging", any, any), 0u);

    holder.end();
    EXPECT_EQ(try_lock_exclusive(*file), LockAttempt::Acquired);
    EXPECT_FALSE(locked_elsewhere(dir / "staging" / "held"));
    EXPECT_EQ(testing::read_file(lock_path), "");
}

}  // namespace
}  // namespace tamsel::platform
