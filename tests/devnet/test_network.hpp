// One stand-in server for a test: a fresh test CA (its certificate saved where curl can read it),
// a leaf for the stand-in host names and a server presenting it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "curl_client.hpp"
#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::devnet::testing {

// A CA made once for the whole suite: key generation is cheap, but there is no need to repeat it.
const TlsAuthority& suite_authority();

inline const std::vector<std::string> test_host_names = {"localhost", "releases.localhost"};

class TestNetwork {
public:
    // A server presenting a leaf of the suite CA for `names` (default: test_host_names).
    explicit TestNetwork(std::vector<std::string> names = test_host_names);
    // A server presenting `identity`.
    explicit TestNetwork(TlsIdentity identity);
    // A server with these options presenting a leaf for `names` (with no names, the identity the
    // options hold).
    TestNetwork(std::vector<std::string> names, ServerOptions options);

    Server& server() { return *server_; }
    const std::string& ca_file() const { return ca_file_; }
    // A client mapping every test host name to this server.
    std::unique_ptr<CurlClient> client() const;

private:
    tamsel::testing::TempDir folder_;
    std::string ca_file_;
    std::unique_ptr<Server> server_;
};

}  // namespace tamsel::devnet::testing
