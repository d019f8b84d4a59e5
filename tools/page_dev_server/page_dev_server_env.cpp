// Prints, one "NAME=value" line each, the settings the page's development server takes from its
// environment (ui/vite.config.ts): a fresh nonce, the page's policy for that nonce and the build's
// apex domain. `./dev run --dev` reads them before it starts the server.
#include <cstdio>
#include <string>

#include "build_config.hpp"
#include "shell/linux/app_scheme.hpp"
#include "shell/shell_config.hpp"

int main(int argc, char**) {
    using namespace tamsel;
    if (argc != 1) {
        std::fputs("usage: page-dev-server-env (no arguments)\n", stderr);
        return 2;
    }
    const auto config = shell::build_shell_config();
    if (!config) {
        std::fprintf(stderr, "page-dev-server-env: %s\n",
                     std::string(shell::to_string(config.error())).c_str());
        return 1;
    }
    const std::string nonce = shell::fresh_page_nonce();
    const auto policy = shell::development_page_csp(config->content_security_policy, nonce);
    if (!policy) {
        std::fprintf(stderr, "page-dev-server-env: the page's policy cannot be composed: %s\n",
                     std::string(shell::to_string(policy.error())).c_str());
        return 1;
    }
    std::printf("TAMSEL_PAGE_NONCE=%s\nTAMSEL_PAGE_POLICY=%s\nTAMSEL_APEX_DOMAIN=%s\n",
                nonce.c_str(), policy->c_str(), std::string(build::apex_domain).c_str());
    return 0;
}
