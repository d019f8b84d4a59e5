// Sets an environment variable of the test process by its wide name for one scope and removes it
// again (the variables these cases set are their own).
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

namespace tamsel::testing {

class ScopedWideVariable {
public:
    ScopedWideVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        ::SetEnvironmentVariableW(name, value);
    }
    ~ScopedWideVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
    ScopedWideVariable(const ScopedWideVariable&) = delete;
    ScopedWideVariable& operator=(const ScopedWideVariable&) = delete;

private:
    const wchar_t* name_;
};

}  // namespace tamsel::testing
