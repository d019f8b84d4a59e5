// Win32 threads: a stack size of one's own (reserved, committed as it grows) and a name for
// debuggers, which std::thread offers neither of.
#include "platform/threads.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <memory>

#include "platform/windows/wide_text.hpp"

namespace tamsel::platform {

namespace {

struct Start {
    ThreadEntry entry;
    void* arg;
    std::string name;
};

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up instead of linked: only Windows 10 (1607) and later have it, and a name only helps
// debugging.
void name_this_thread(const std::string& name) {
    static const auto set_description = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? nullptr
                                 : reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
                                       ::GetProcAddress(kernel, "SetThreadDescription")));
    }();
    if (set_description == nullptr) return;
    if (const auto wide = windows::wide_from_utf8(name)) {
        (void)set_description(::GetCurrentThread(), wide->c_str());
    }
}

DWORD WINAPI thread_main(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    if (!start->name.empty()) name_this_thread(start->name);
    try {
        start->entry(start->arg);
    } catch (...) {
        // The last guard against std::terminate for anything an entry lets slip.
    }
    return 0;
}

}  // namespace

std::expected<void, int> start_thread(const ThreadSpec& spec, ThreadEntry entry, void* arg) {
    auto start = std::make_unique<Start>(Start{entry, arg, spec.name});
    // The size reserves the stack; pages are committed as it grows.
    const HANDLE thread =
        ::CreateThread(nullptr, spec.stack_size, &thread_main, start.get(),
                       spec.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (thread == nullptr) return std::unexpected(static_cast<int>(::GetLastError()));
    start.release();  // the thread frees it

    if (spec.wait) (void)::WaitForSingleObject(thread, INFINITE);
    // Closing the handle detaches it: the thread's resources go back when it ends.
    ::CloseHandle(thread);
    return {};
}

std::string thread_error_text(int code) {
    return windows::system_message(static_cast<DWORD>(code))
        .value_or("error " + std::to_string(code));
}

}  // namespace tamsel::platform
