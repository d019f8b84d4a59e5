#include "test_network.hpp"

#include <stdexcept>

namespace tamsel::devnet::testing {

const TlsAuthority& suite_authority() {
    static const TlsAuthority authority = [] {
        auto made = TlsAuthority::create();
        if (!made) throw std::runtime_error(made.error().message);
        return std::move(*made);
    }();
    return authority;
}

namespace {

TlsIdentity leaf_for(const std::vector<std::string>& names) {
    auto leaf = suite_authority().issue_leaf(names);
    if (!leaf) throw std::runtime_error(leaf.error().message);
    return std::move(*leaf);
}

}  // namespace

TestNetwork::TestNetwork(std::vector<std::string> names) : TestNetwork(leaf_for(names)) {}

TestNetwork::TestNetwork(TlsIdentity identity)
    : TestNetwork({}, ServerOptions{.identity = std::move(identity)}) {}

TestNetwork::TestNetwork(std::vector<std::string> names, ServerOptions options)
    : ca_file_(folder_.write("ca.pem", suite_authority().certificate_pem()).string()) {
    if (!names.empty()) options.identity = leaf_for(names);
    auto started = Server::start(std::move(options));
    if (!started) throw std::runtime_error(started.error().message);
    server_ = std::move(*started);
}

std::unique_ptr<CurlClient> TestNetwork::client() const {
    std::vector<std::string> mappings;
    for (const auto& host : test_host_names) mappings.push_back(server_->connect_to(host));
    mappings.push_back(server_->connect_to("wrong.localhost"));
    return std::make_unique<CurlClient>(ca_file_, std::move(mappings));
}

}  // namespace tamsel::devnet::testing
