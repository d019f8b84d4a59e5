// devnet-ca <folder>: makes the stand-in network's test CA in <folder> (ca.pem, ca.key) unless it
// is there already. The build runs it once for the devnet profile; the launcher trusts ca.pem.
#include <cstdio>
#include <string_view>

#include "devnet/tls_authority.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]).empty() ||
        std::string_view(argv[1]).starts_with('-')) {
        std::fputs("usage: devnet-ca <folder>\n", stderr);
        return 2;
    }
    const auto authority = tamsel::devnet::TlsAuthority::load_or_create(argv[1]);
    if (!authority) {
        std::fprintf(stderr, "devnet-ca: %s\n", authority.error().message.c_str());
        return 1;
    }
    return 0;
}
