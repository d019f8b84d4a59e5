// The stand-in network's HTTPS server run in-process under real host names and reached through
// this build's own transport (its stand-in CA and connect-to mappings): what the API suites test
// the launcher's clients against.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"
#include "support/proxy_environment.hpp"

#if TAMSEL_STAND_IN_TRANSPORT

namespace tamsel::testing {

// This build's stand-in CA, made on first use where the launcher expects it.
inline const devnet::TlsAuthority& stand_in_build_ca() {
    static const devnet::TlsAuthority authority = [] {
        const auto folder = std::filesystem::path(net::stand_in_ca_file()).parent_path();
        return devnet::TlsAuthority::load_or_create(folder).value();
    }();
    return authority;
}

// A leaf of that CA for `hosts`, which the launcher's transport trusts.
inline devnet::TlsIdentity stand_in_leaf(const std::vector<std::string>& hosts) {
    return stand_in_build_ca().issue_leaf(hosts).value();
}

class StandInApi {
public:
    // Serves `hosts` on loopback with `identity` (by default a leaf of the build's CA for them)
    // and maps each host there for the launcher's clients until the server ends.
    explicit StandInApi(std::vector<std::string> hosts,
                        std::optional<devnet::TlsIdentity> identity = std::nullopt) {
        clear_proxy_environment();
        devnet::ServerOptions options;
        options.identity = identity ? std::move(*identity) : stand_in_leaf(hosts);
        server_ = devnet::Server::start(std::move(options)).value();
        std::vector<std::string> mappings;
        for (const auto& host : hosts) mappings.push_back(server_->connect_to(host));
        net::set_stand_in_connect_to(std::move(mappings));
    }
    ~StandInApi() { net::set_stand_in_connect_to({}); }
    StandInApi(const StandInApi&) = delete;
    StandInApi& operator=(const StandInApi&) = delete;

    devnet::Server& server() const { return *server_; }

private:
    std::unique_ptr<devnet::Server> server_;
};

}  // namespace tamsel::testing

#endif
