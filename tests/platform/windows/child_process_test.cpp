#include "platform/child_process.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process_fixture.hpp"
#include "support/bounded_wait.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/scoped_wide_variable.hpp"
#include "support/windows/suite_child.hpp"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;
using namespace child_process_test;
using testing::own_program;
using testing::ScopedWideVariable;
using testing::utf8_of;

// ---- the suite's own program as the child ------------------------------------------------------
//
// Started with "--child-process-test MODE ...", the suite's program does what MODE says before
// GoogleTest (or anything else of the suite) starts, and ends.

constexpr std::wstring_view child_flag = L"--child-process-test";

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

bool write_to(DWORD stream, std::string_view text) {
    const HANDLE handle = ::GetStdHandle(stream);
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

std::optional<std::string> read_input() {
    std::string input;
    char buffer[256];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) return input;
            return std::nullopt;
        }
        if (got == 0) return input;
        input.append(buffer, got);
    }
}

// Starts the suite's program again in `mode`, its standard output and error this process's own,
// and nothing else inherited.
bool start_sibling(const wchar_t* mode) {
    const std::wstring program = own_program();
    std::wstring line = L"\"" + program + L"\" " + std::wstring(child_flag) + L" " + mode;
    HANDLE streams[] = {::GetStdHandle(STD_OUTPUT_HANDLE)};
    SIZE_T size = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::uint64_t> storage((size + 7) / 8);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams,
                                     sizeof(streams), nullptr, nullptr)) {
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = streams[0];
    startup.StartupInfo.hStdError = streams[0];
    startup.lpAttributeList = list;
    PROCESS_INFORMATION created{};
    const bool started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                          &startup.StartupInfo, &created) != 0;
    ::DeleteProcThreadAttributeList(list);
    if (!started) return false;
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return true;
}

// Whether the suite's variables are in the environment block in the order the system keeps it:
// by name, ignoring case. (Only those: Wine appends variables of its own to each child's block.)
bool environment_sorted() {
    wchar_t* block = ::GetEnvironmentStringsW();
    bool sorted = true;
    std::wstring previous;
    constexpr std::wstring_view prefix = L"TAMSEL_CHILD_";
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::wstring name(text.substr(0, text.find(L'=', 1)));
        if (name.size() < prefix.size() ||
            ::CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                                   static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
            continue;
        }
        if (!previous.empty() &&
            ::CompareStringOrdinal(previous.data(), static_cast<int>(previous.size()), name.data(),
                                   static_cast<int>(name.size()), TRUE) == CSTR_GREATER_THAN) {
            sorted = false;
        }
        previous = name;
    }
    ::FreeEnvironmentStringsW(block);
    return sorted;
}

// Modes:
//   report CODE [ARG...]  writes each ARG on a line, the working folder, the variables named by
//                         TAMSEL_CHILD_NAMES (comma-separated) as NAME=value or NAME unset,
//                         whether the environment is sorted and the standard input read to its
//                         end; exits with CODE.
//   quiet                 exits 0 when its input is at its end at once and both outputs take
//                         bytes; else 3 (the input unreadable), 4 (it held bytes) or 5.
//   signal HANDLE         sets the event of that handle number, if it has one; exits 0.
//   console               writes whether its console has a window, and how many processes
//                         share the console (0 without one).
//   bytes COUNT           writes COUNT bytes to its output, then "tail" and LF to its error.
//   wait                  waits for ever.
//   sibling-then-exit     starts a "wait" sibling holding its output, writes "started", exits 0.
//   sibling-then-wait     the same, then waits for ever.
[[noreturn]] void run_child(const std::vector<std::wstring>& arguments) {
    const std::wstring& mode = arguments.at(0);
    if (mode == L"report") {
        std::string text;
        for (std::size_t i = 2; i < arguments.size(); ++i)
            text += "arg " + utf8_of(arguments[i]) + "\n";
        std::wstring folder(32'768, L'\0');
        folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
        text += "cwd " + utf8_of(folder) + "\n";
        const char* names = std::getenv("TAMSEL_CHILD_NAMES");
        std::string_view list = names != nullptr ? names : "";
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string name(list.substr(0, comma));
            list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
            std::wstring value(32'768, L'\0');
            ::SetLastError(0);
            const DWORD length = ::GetEnvironmentVariableW(widen(name).c_str(), value.data(),
                                                           static_cast<DWORD>(value.size()));
            if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                text += name + " unset\n";
            } else {
                value.resize(length);
                text += name + "=" + utf8_of(value) + "\n";
            }
        }
        text += environment_sorted() ? "sorted\n" : "unsorted\n";
        const auto input = read_input();
        text += "input " + input.value_or("<unreadable>");
        write_to(STD_OUTPUT_HANDLE, text);
        ::ExitProcess(static_cast<UINT>(std::stoul(arguments.at(1))));
    }
    if (mode == L"quiet") {
        const auto input = read_input();
        if (!input) ::ExitProcess(3);
        if (!input->empty()) ::ExitProcess(4);
        if (!write_to(STD_OUTPUT_HANDLE, "out") || !write_to(STD_ERROR_HANDLE, "err")) {
            ::ExitProcess(5);
        }
        ::ExitProcess(0);
    }
    if (mode == L"signal") {
        const auto value = static_cast<std::uintptr_t>(std::stoull(arguments.at(1)));
        (void)::SetEvent(reinterpret_cast<HANDLE>(value));
        ::ExitProcess(0);
    }
    if (mode == L"console") {
        DWORD processes[8];
        const DWORD sharing = ::GetConsoleProcessList(processes, 8);
        write_to(STD_OUTPUT_HANDLE,
                 std::string(::GetConsoleWindow() == nullptr ? "no window" : "a window") +
                     ", processes " + std::to_string(sharing));
        ::ExitProcess(0);
    }
    if (mode == L"bytes") {
        write_to(STD_OUTPUT_HANDLE, std::string(std::stoul(arguments.at(1)), 'x'));
        write_to(STD_ERROR_HANDLE, "tail\n");
        ::ExitProcess(0);
    }
    if (mode == L"sibling-then-exit" || mode == L"sibling-then-wait") {
        if (!start_sibling(L"wait")) ::ExitProcess(4);
        write_to(STD_OUTPUT_HANDLE, "started\n");
        if (mode == L"sibling-then-exit") ::ExitProcess(0);
    }
    ::Sleep(INFINITE);
    ::ExitProcess(5);
}

// Runs before GoogleTest's main when the program was started as a child.
[[maybe_unused]] const bool child_mode = [] {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return false;
    if (count >= 3 && argv[1] == child_flag) {
        std::vector<std::wstring> arguments(argv + 2, argv + count);
        ::LocalFree(argv);
        run_child(arguments);
    }
    ::LocalFree(argv);
    return false;
}();

// ---- the launcher's side -----------------------------------------------------------------------

ChildCommand child(std::vector<std::string> arguments) {
    ChildCommand command;
    command.program = own_program();
    command.arguments = {utf8_of(child_flag)};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

std::string read_to_end(File& file) {
    std::expected<std::string, IoError> text;
    tamsel::testing::run_bounded([&] { text = file.read_all(); }, "the child's output");
    EXPECT_TRUE(text) << text.error().to_string();
    return text.value_or("");
}

TEST(ChildProcess, GetsItsArgumentsFolderEnvironmentAndInput) {
    tamsel::testing::TempDir dir;
    const ScopedWideVariable names(
        L"TAMSEL_CHILD_NAMES",
        L"TAMSEL_CHILD_REMOVED,tamsel_child_other_case,TAMSEL_CHILD_KEPT,"
        L"TAMSEL_CHILD_REPLACED,TAMSEL_CHILD_ADDED");
    const ScopedWideVariable removed(L"TAMSEL_CHILD_REMOVED", L"gone");
    // The system's names ignore case: this one is removed by its name in capitals.
    const ScopedWideVariable other_case(L"Tamsel_Child_Other_Case", L"gone too");
    const ScopedWideVariable kept(L"TAMSEL_CHILD_KEPT", L"kept");
    const ScopedWideVariable replaced(L"TAMSEL_CHILD_REPLACED", L"old");

    const std::vector<std::string> arguments = {"plain",      "with blank",   "",
                                                R"(a"quote)", R"(trailing\)", "Grüße"};
    auto command = child({"report", "7"});
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.working_directory = dir.path();
    command.removed_environment = {"TAMSEL_CHILD_REMOVED", "TAMSEL_CHILD_OTHER_CASE"};
    command.added_environment = {"tamsel_child_replaced=new", "TAMSEL_CHILD_ADDED=added"};
    command.input = ChildInput::Pipe;
    command.output = ChildOutput::Pipes;
    auto started = ChildProcess::spawn(command);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_GT(started->id(), 0);
    {
        auto input = started->take_input();
        ASSERT_TRUE(input.write_all(std::string_view("ticket\n")));
    }
    auto output = started->take_output();
    std::string expected;
    for (const auto& argument : arguments) expected += "arg " + argument + "\n";
    expected += "cwd " + utf8_of(dir.path().native()) + "\n";
    expected += "TAMSEL_CHILD_REMOVED unset\n";
    expected += "tamsel_child_other_case unset\n";
    expected += "TAMSEL_CHILD_KEPT=kept\n";
    expected += "TAMSEL_CHILD_REPLACED=new\n";
    expected += "TAMSEL_CHILD_ADDED=added\n";
    expected += "sorted\n";
    expected += "input ticket\n";
    EXPECT_EQ(read_to_end(output), expected);
    EXPECT_EQ(started->reap().value_or(-1), 7);
    EXPECT_EQ(started->poll_exit().value_or(std::nullopt), std::optional<int>(7));
}

TEST(ChildProcess, GivesTheNullDeviceForStreamsNotAskedFor) {
    auto started = ChildProcess::spawn(child({"quiet"}));
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_FALSE(started->take_input().is_open());
    EXPECT_FALSE(started->take_output().is_open());
    EXPECT_EQ(started->reap().value_or(-1), 0);
}

TEST(ChildProcess, PassesOnNoHandleButItsStreams) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    // An inheritable handle some other part of the launcher holds.
    const HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    auto started = ChildProcess::spawn(
        child({"signal", std::to_string(reinterpret_cast<std::uintptr_t>(event))}));
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(started->reap().value_or(-1), 0);
    const bool reached_child = ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    ::CloseHandle(event);
    EXPECT_FALSE(reached_child) << "the child could set the launcher's event";
}

TEST(ChildProcess, ReportsExitCodesAndRefusesWhatCannotStart) {
    // Windows exit codes are 32 bits, read as signed.
    for (const char* code : {"0", "3", "4294967295"}) {
        SCOPED_TRACE(code);
        auto started = ChildProcess::spawn(child({"report", code}));
        ASSERT_TRUE(started) << started.error().to_string();
        EXPECT_EQ(started->reap().value_or(-2),
                  static_cast<int>(static_cast<std::int32_t>(std::stoul(code))));
    }

    tamsel::testing::TempDir dir;
    ChildCommand missing;
    missing.program = dir / "missing.exe";
    auto started = ChildProcess::spawn(missing);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, IoErrorKind::NotFound) << started.error().to_string();

    ChildCommand refused = child({"quiet"});
    refused.program = own_program() + std::wstring(1, L'\0') + L"x";
    EXPECT_EQ(ChildProcess::spawn(refused).error().kind, IoErrorKind::InvalidInput);
    for (const char* added : {"NO_EQUALS", "=value"}) {
        SCOPED_TRACE(added);
        refused = child({"quiet"});
        refused.added_environment = {added};
        EXPECT_EQ(ChildProcess::spawn(refused).error().kind, IoErrorKind::InvalidInput);
    }
    refused = child({"quiet", std::string("a\0b", 3)});
    EXPECT_EQ(ChildProcess::spawn(refused).error().kind, IoErrorKind::InvalidInput);
}

TEST(ChildProcess, EndsAChildThatWouldWaitForEver) {
    auto started = ChildProcess::spawn(child({"wait"}));
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(started->poll_exit().value_or(std::optional<int>(-1)), std::nullopt);
    ASSERT_TRUE(started->kill());
    std::expected<int, IoError> status;
    tamsel::testing::run_bounded([&] { status = started->reap(); }, "the ended child");
    EXPECT_EQ(status.value_or(-1), 128 + 9);
    // Ending it again, once it is gone, succeeds.
    EXPECT_TRUE(started->kill());
    EXPECT_EQ(started->poll_exit().value_or(std::nullopt), std::optional<int>(128 + 9));
}

TEST(ChildProcess, EndsItsWholeGroupWhenItHasOne) {
    auto command = child({"sibling-then-wait"});
    command.output = ChildOutput::Pipes;
    command.own_group = true;
    auto started = ChildProcess::spawn(command);
    ASSERT_TRUE(started) << started.error().to_string();
    auto output = started->take_output();
    std::string line(8, '\0');
    std::expected<std::size_t, IoError> got;
    tamsel::testing::run_bounded(
        [&] {
            got = output.read_some({reinterpret_cast<std::uint8_t*>(line.data()), 8});
        },
        "the child's first line");
    ASSERT_EQ(got.value_or(0), 8u);
    EXPECT_EQ(line, "started\n");
    ASSERT_TRUE(started->kill());
    // The output ends only once the sibling holding it has been ended too.
    EXPECT_EQ(read_to_end(output), "");
    EXPECT_EQ(started->reap().value_or(-1), 128 + 9);
}

TEST(ChildProcess, DroppingAChildEndsIt) {
    auto command = child({"wait"});
    command.output = ChildOutput::Pipes;
    File output;
    {
        auto started = ChildProcess::spawn(command);
        ASSERT_TRUE(started) << started.error().to_string();
        output = started->take_output();
    }
    // Its end closes the pipe.
    EXPECT_EQ(read_to_end(output), "");
}

// A console program gets a console of its own that shows no window: neither a new window nor the
// launcher's console.
TEST(RunCaptured, RunsWithoutAConsoleWindow) {
    const auto run = captured(child({"console"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.bytes, "no window, processes 1");
}

TEST(RunCaptured, KeepsEachStreamUpToItsCapAndReadsOnToTheEnd) {
    CaptureLimits limits = generous();
    limits.kept_per_stream = 1000;
    const auto run = captured(child({"bytes", "200000"}), limits);
    EXPECT_EQ(run.outcome, CapturedRun::Outcome::Exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.bytes, std::string(1000, 'x'));
    EXPECT_TRUE(run.output.truncated);
    EXPECT_EQ(run.error.bytes, "tail\n");
    EXPECT_FALSE(run.error.truncated);
}

TEST(RunCaptured, EndsWhatTheChildLeftHoldingItsStreams) {
    // Without the group's end the sibling would hold the output until the deadline.
    const auto run = captured(child({"sibling-then-exit"}));
    EXPECT_EQ(run.outcome, CapturedRun::Outcome::Exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.bytes, "started\n");
}

TEST(RunCaptured, EndsAChildThatOutlivesTheDeadline) {
    CaptureLimits limits;
    limits.deadline = 200ms;
    for (const char* mode : {"wait", "sibling-then-wait"}) {
        SCOPED_TRACE(mode);
        const auto run = captured(child({mode}), limits);
        EXPECT_EQ(run.outcome, CapturedRun::Outcome::TimedOut);
    }
}

}  // namespace
}  // namespace tamsel::platform
