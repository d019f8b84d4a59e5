// Loopback tests talk to their own servers: a proxy from the machine's environment would stand
// between the client and them.
#pragma once

#include <cstdlib>

namespace tamsel::testing {

inline void clear_proxy_environment() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

}  // namespace tamsel::testing
