// Sets an environment variable of the test process for one scope and restores what was there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tamsel::testing {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        set(name, value);
    }
    ~ScopedVariable() {
        if (old_) {
            set(name_, old_->c_str());
        } else {
            unset(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
#ifdef _WIN32
    // Windows's C runtime has no setenv; an empty value there removes the variable.
    static void set(const char* name, const char* value) {
        ::_putenv_s(name, value);
    }
    static void unset(const char* name) {
        ::_putenv_s(name, "");
    }
#else
    static void set(const char* name, const char* value) {
        ::setenv(name, value, 1);
    }
    static void unset(const char* name) {
        ::unsetenv(name);
    }
#endif

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace tamsel::testing
