#include "platform/child_process.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "platform/captured_streams.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_files.hpp"
#include "platform/windows_command_line.hpp"

namespace tamsel::platform {

namespace {

using windows::Handle;

// What a child ended by kill() exits with: the status a Linux child ended by SIGKILL reports.
constexpr UINT killed_exit_code = 128 + 9;

// The buffer the system gives each pipe, so that a chatty child seldom waits for the launcher.
constexpr DWORD pipe_buffer_bytes = 65'536;

IoError invalid_input(std::string message) {
    return IoError::raised(IoErrorKind::InvalidInput, std::move(message));
}

// ---- the environment ---------------------------------------------------------------------------

// The name of an entry "NAME=value". Entries the system keeps for itself begin with "="
// ("=C:=C:\x", a drive's current folder): their name runs to the second "=".
std::wstring_view name_of(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

// Names as the system compares them: ordinal, ignoring case.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return compare_names(a, b) == CSTR_EQUAL;
}

struct EnvironmentStringsFree {
    void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};

// The child's environment block: the launcher's own entries less the removed names, the added
// ones replacing those of their names, sorted by name as the system requires, each ended by a NUL
// and the whole by one more.
std::expected<std::wstring, IoError> environment_block(const ChildCommand& command) {
    std::vector<std::wstring> removed;
    for (const auto& name : command.removed_environment) {
        // A name that is no UTF-8 (or that holds a NUL) is the name of no variable here.
        if (name.find('\0') != std::string::npos) continue;
        if (auto wide = windows::wide_from_utf8(name); wide && !wide->empty()) {
            removed.push_back(std::move(*wide));
        }
    }
    std::vector<std::wstring> added;
    for (const auto& entry : command.added_environment) {
        auto wide = windows::wide_from_utf8(entry);
        if (!wide) return std::unexpected(invalid_input("an added variable is not UTF-8"));
        if (wide->find(L'\0') != std::wstring::npos) {
            return std::unexpected(invalid_input("text contains a NUL"));
        }
        const auto equals = wide->find(L'=');
        if (equals == std::wstring::npos || equals == 0) {
            return std::unexpected(invalid_input("an added variable has no NAME="));
        }
        added.push_back(std::move(*wide));
    }

    const std::unique_ptr<wchar_t, EnvironmentStringsFree> own(::GetEnvironmentStringsW());
    if (!own) return std::unexpected(last_os_error());
    std::vector<std::wstring_view> entries;
    for (const wchar_t* entry = own.get(); *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        const auto name = name_of(text);
        if (std::any_of(removed.begin(), removed.end(),
                        [&](std::wstring_view other) { return same_name(name, other); })) {
            continue;
        }
        entries.push_back(text);
    }
    for (const auto& entry : added) {
        const auto name = name_of(entry);
        // It replaces the launcher's variable of its name, and a later addition an earlier one,
        // as a later assignment would.
        std::erase_if(entries, [&](std::wstring_view e) { return same_name(name_of(e), name); });
        entries.push_back(entry);
    }
    std::stable_sort(entries.begin(), entries.end(), [](std::wstring_view a, std::wstring_view b) {
        return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const auto entry : entries) {
        block += entry;
        block += L'\0';
    }
    // An empty block still needs its two NULs.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// ---- standard streams --------------------------------------------------------------------------

// One pipe: the child's end inheritable (it is named in the child's handle list, so no other
// child gets it), the launcher's end not.
struct Pipe {
    Handle child_end;
    File launcher_end;
};

std::expected<Pipe, IoError> make_pipe(bool child_reads) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, pipe_buffer_bytes)) {
        return std::unexpected(last_os_error());
    }
    Handle reading(read_end);
    Handle writing(write_end);
    Handle& child_end = child_reads ? reading : writing;
    Handle& launcher_end = child_reads ? writing : reading;
    if (!::SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return std::unexpected(last_os_error());
    }
    return Pipe{std::move(child_end), File(launcher_end.release())};
}

// The null device, inheritable.
std::expected<Handle, IoError> open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    const HANDLE handle = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    return Handle(handle);
}

// The attribute list that limits what the child inherits to its three standard streams.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (ready_) ::DeleteProcThreadAttributeList(list());
    }

    // `handles` must stay where they are until the child has been created.
    std::expected<void, IoError> set(std::span<const HANDLE> handles) {
        SIZE_T size = 0;
        (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
            return std::unexpected(last_os_error());
        }
        ready_ = true;
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         const_cast<HANDLE*>(handles.data()),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(last_os_error());
        }
        return {};
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<std::uint64_t> storage_;
    bool ready_ = false;
};

std::expected<std::wstring, IoError> command_line(const ChildCommand& command) {
    // The program's own name comes first, as the child's C runtime expects.
    const auto line =
        msvcrt_command_line(windows::utf8_from_wide(command.program.native()), command.arguments);
    if (!line) return std::unexpected(invalid_input("the program or an argument is unwritable"));
    auto wide = windows::wide_from_utf8(*line);
    if (!wide) return std::unexpected(invalid_input("an argument is not UTF-8"));
    return std::move(*wide);
}

}  // namespace

std::expected<ChildProcess, IoError> ChildProcess::spawn(const ChildCommand& command) {
    const auto& program = command.program.native();
    if (program.find(L'\0') != std::wstring::npos ||
        command.working_directory.native().find(L'\0') != std::wstring::npos) {
        return std::unexpected(invalid_input("text contains a NUL"));
    }
    if (program.empty()) return std::unexpected(invalid_input("no program"));
    // The system starts the program and gives the folder by path: a held program keeps its name
    // naming it (nothing can move or replace it or a folder above it while it is open), and a
    // held folder is named by working_directory.
    if ((command.program_file != nullptr && !command.program_file->is_open()) ||
        (command.working_folder != nullptr &&
         (!command.working_folder->is_open() || command.working_directory.empty()))) {
        return std::unexpected(invalid_input("a held program or folder is not open"));
    }
    auto line = command_line(command);
    if (!line) return std::unexpected(line.error());
    auto environment = environment_block(command);
    if (!environment) return std::unexpected(environment.error());
    std::wstring folder;
    if (!command.working_directory.empty()) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(command.working_directory, error);
        if (error) return std::unexpected(invalid_input("the working folder cannot be resolved"));
        folder = absolute.native();
    }

    ChildProcess child;
    child.own_group_ = command.own_group || command.own_session;

    // The child's ends close when this function returns; the launcher's stay in `child`.
    Handle child_input;
    Handle child_output;
    Handle child_error;
    if (command.input == ChildInput::Pipe) {
        auto pipe = make_pipe(true);
        if (!pipe) return std::unexpected(pipe.error());
        child_input = std::move(pipe->child_end);
        child.input_ = std::move(pipe->launcher_end);
    } else {
        auto null = open_null_device(GENERIC_READ);
        if (!null) return std::unexpected(null.error());
        child_input = std::move(*null);
    }
    if (command.output == ChildOutput::Pipes) {
        auto out = make_pipe(false);
        if (!out) return std::unexpected(out.error());
        auto err = make_pipe(false);
        if (!err) return std::unexpected(err.error());
        child_output = std::move(out->child_end);
        child.output_ = std::move(out->launcher_end);
        child_error = std::move(err->child_end);
        child.error_ = std::move(err->launcher_end);
    } else {
        auto null = open_null_device(GENERIC_WRITE);
        if (!null) return std::unexpected(null.error());
        child_output = std::move(*null);
    }
    const HANDLE error_stream =
        child_error.get() != nullptr ? child_error.get() : child_output.get();

    // Each handle once: the list refuses repeats.
    std::array<HANDLE, 3> inherited{child_input.get(), child_output.get()};
    std::size_t inherited_count = 2;
    if (error_stream != child_output.get()) inherited[inherited_count++] = error_stream;
    InheritedHandles attributes;
    if (auto set = attributes.set({inherited.data(), inherited_count}); !set) {
        return std::unexpected(set.error());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.get();
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = error_stream;
    startup.lpAttributeList = attributes.list();

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    // A child of its own group runs only once it is in its job, so nothing it starts escapes.
    if (child.own_group_) flags |= CREATE_SUSPENDED;
    if (command.without_console_window) flags |= CREATE_NO_WINDOW;

    PROCESS_INFORMATION created{};
    // The program is named, so no search path is tried and no extension added.
    if (!::CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                          environment->data(), folder.empty() ? nullptr : folder.c_str(),
                          &startup.StartupInfo, &created)) {
        return std::unexpected(last_os_error());
    }
    Handle process(created.hProcess);
    const Handle thread(created.hThread);

    if (child.own_group_) {
        Handle job(::CreateJobObjectW(nullptr, nullptr));
        std::optional<IoError> failed;
        if (job.get() == nullptr || !::AssignProcessToJobObject(job.get(), process.get()) ||
            ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            failed = last_os_error();
        }
        if (failed) {
            // It never ran a single instruction of its own.
            (void)::TerminateProcess(process.get(), killed_exit_code);
            (void)::WaitForSingleObject(process.get(), INFINITE);
            return std::unexpected(*failed);
        }
        child.job_ = job.release();
    }
    child.id_ = created.dwProcessId;
    child.process_ = process.release();
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      process_(std::exchange(other.process_, no_native_handle)),
      job_(std::exchange(other.job_, no_native_handle)),
      own_group_(other.own_group_),
      status_(other.status_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        abandon();
        release();
        id_ = std::exchange(other.id_, -1);
        process_ = std::exchange(other.process_, no_native_handle);
        job_ = std::exchange(other.job_, no_native_handle);
        own_group_ = other.own_group_;
        status_ = other.status_;
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    abandon();
    release();
}

void ChildProcess::release() noexcept {
    // The job ends no one when its handle closes: what runs in it runs on.
    for (NativeHandle* handle : {&process_, &job_}) {
        if (is_native_handle(*handle)) ::CloseHandle(*handle);
        *handle = no_native_handle;
    }
    id_ = -1;
    input_ = File();
    output_ = File();
    error_ = File();
}

void ChildProcess::abandon() noexcept {
    if (!is_native_handle(process_) || status_) return;
    (void)kill();
    (void)reap();
}

namespace {

std::expected<int, IoError> exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::unexpected(last_os_error());
    return static_cast<int>(static_cast<std::int32_t>(code));
}

}  // namespace

std::expected<std::optional<int>, IoError> ChildProcess::poll_exit() {
    if (status_) return status_;
    // The handle keeps the process's number (and its job) from being reused until it is closed.
    switch (::WaitForSingleObject(process_, 0)) {
        case WAIT_TIMEOUT:
            return std::optional<int>{};
        case WAIT_OBJECT_0:
            break;
        default:
            return std::unexpected(last_os_error());
    }
    auto code = exit_code_of(process_);
    if (!code) return std::unexpected(code.error());
    return std::optional<int>{*code};
}

std::expected<int, IoError> ChildProcess::reap() {
    if (status_) return *status_;
    if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(last_os_error());
    }
    auto code = exit_code_of(process_);
    if (!code) return std::unexpected(code.error());
    status_ = *code;
    return *status_;
}

std::expected<void, IoError> ChildProcess::kill() {
    // Once reaped, what the child left running is no longer ours to end, as on Linux.
    if (status_ || !is_native_handle(process_)) return {};
    if (is_native_handle(job_)) {
        // A job whose members have all gone ends without complaint.
        if (!::TerminateJobObject(job_, killed_exit_code)) return std::unexpected(last_os_error());
        return {};
    }
    if (::TerminateProcess(process_, killed_exit_code)) return {};
    const IoError refused = last_os_error();
    // An ended process refuses to be ended again.
    if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return {};
    return std::unexpected(refused);
}

namespace {

// Reads what the pipe holds now without waiting for more; the pipe's end closes the stream.
// Whether anything (bytes or the end) came.
std::expected<bool, IoError> read_ready(detail::CaptureStream& stream, std::vector<char>& buffer,
                                        std::size_t kept) {
    if (!stream.file.is_open()) return false;
    DWORD available = 0;
    if (!::PeekNamedPipe(stream.file.native_handle(), nullptr, 0, nullptr, &available, nullptr)) {
        if (::GetLastError() != ERROR_BROKEN_PIPE) return std::unexpected(last_os_error());
        (void)stream.file.close();
        return true;
    }
    if (available == 0) return false;
    const auto want = std::min<std::size_t>(buffer.size(), available);
    auto got =
        stream.file.read_some(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
        (void)stream.file.close();
        return true;
    }
    detail::keep_read(*stream.sink, buffer.data(), *got, kept);
    return true;
}

}  // namespace

// Reads both streams as far as they have something; when neither had, waits up to `wait`.
// (Anonymous pipes cannot be waited on, so a quiet stream is looked at again after the wait.)
std::expected<void, IoError> detail::pump(std::array<CaptureStream, 2>& streams,
                                          std::vector<char>& buffer, std::size_t kept,
                                          std::chrono::milliseconds wait) {
    bool any = false;
    for (auto& stream : streams) {
        auto got = read_ready(stream, buffer, kept);
        if (!got) return std::unexpected(got.error());
        any = any || *got;
    }
    if (!any && (streams[0].file.is_open() || streams[1].file.is_open())) {
        ::Sleep(static_cast<DWORD>(std::max<std::int64_t>(wait.count(), 0)));
    }
    return {};
}

std::chrono::milliseconds detail::drain_wait(const CaptureLimits& limits) {
    // A quiet stream is looked at again only after the wait.
    return limits.poll_interval;
}

}  // namespace tamsel::platform
