// Which certificate the devnet web view is told to accept, and for which hosts: only a current
// leaf of the stand-in CA, only for the names it carries, and nothing at all from a file that is
// missing or not a certificate.
#include "shell/linux/stand_in_trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "devnet/stand_in_network.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::shell {
namespace {

#if TAMSEL_STAND_IN_TRANSPORT

using devnet::TlsAuthority;

// Launcher and network each supply their own list, and the two must be equal: a host added on one
// side has to be added on the other.
TEST(StandInTrust, TheLauncherNamesTheHostsTheNetworkServes) {
    EXPECT_EQ(net::stand_in_host_names(), devnet::stand_in_host_names());
}

// Length -1 means the text is null-terminated, and the null error pointer discards the reason for
// a failure. The new reference passes to CertificatePtr; text that cannot be parsed gives a null
// one.
CertificatePtr certificate_from_pem(const std::string& pem) {
    return CertificatePtr(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
}

TEST(StandInTrust, AllowsOnlyACurrentLeafOfTheCaForTheNamesItCarries) {
    const auto authority = TlsAuthority::create().value();
    const auto other_authority = TlsAuthority::create().value();
    const std::vector<std::string> hosts = {"localhost", "releases.localhost"};
    const std::vector<std::string> api_only = {"localhost"};
    const std::vector<std::string> elsewhere = {"example.test"};

    struct Case {
        const char* name;
        std::string server_pem;
        std::vector<std::string> allowed;
    };
    // The same two hosts are asked for in each case, and the expected list is the part of them
    // that an accepted leaf covers: a leaf for localhost alone yields one of the two. The refused
    // leaves spoil the names, the signer or the validity period. Both wrong periods lie a full day
    // away from the present, so small clock differences do not matter.
    const std::vector<Case> cases = {
        {"leaf for both hosts", authority.issue_leaf(hosts).value().certificate_pem, hosts},
        {"leaf for the API host only", authority.issue_leaf(api_only).value().certificate_pem,
         api_only},
        {"leaf for other names", authority.issue_leaf(elsewhere).value().certificate_pem, {}},
        {"leaf of another CA", other_authority.issue_leaf(hosts).value().certificate_pem, {}},
        {"self-signed leaf", TlsAuthority::self_signed_leaf(hosts).value().certificate_pem, {}},
        {"expired leaf",
         authority
             .issue_leaf(hosts, {.not_before = std::chrono::hours(-48),
                                 .not_after = std::chrono::hours(-24)})
             .value()
             .certificate_pem,
         {}},
        {"not yet valid leaf",
         authority
             .issue_leaf(
                 hosts, {.not_before = std::chrono::hours(24), .not_after = std::chrono::hours(48)})
             .value()
             .certificate_pem,
         {}},
        {"a private key", authority.issue_leaf(hosts).value().key_pem, {}},
        {"not PEM", "certificate", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps the files of an earlier case from being read.
        tamsel::testing::TempDir folder;
        const auto ca_file = folder.write("ca.pem", authority.certificate_pem());
        const auto server_file = folder.write("server.pem", c.server_pem);
        const auto allowance = stand_in_allowance(server_file, ca_file, hosts);
        EXPECT_EQ(allowance.hosts, c.allowed) << c.name;
        // Hosts and certificate go together: no host means a null certificate, and at least one
        // host means a certificate is set.
        if (c.allowed.empty()) {
            EXPECT_EQ(allowance.certificate, nullptr) << c.name;
        } else {
            ASSERT_NE(allowance.certificate, nullptr) << c.name;
            // The very certificate the server presents, as WebKit compares it.
            EXPECT_TRUE(g_tls_certificate_is_same(allowance.certificate.get(),
                                                  certificate_from_pem(c.server_pem).get()))
                << c.name;
        }
    }
}

TEST(StandInTrust, AllowsNothingWithoutReadableFiles) {
    const auto authority = TlsAuthority::create().value();
    const std::vector<std::string> hosts = devnet::stand_in_host_names();
    const std::string leaf = authority.issue_leaf(hosts).value().certificate_pem;

    tamsel::testing::TempDir folder;
    const auto ca_file = folder.write("ca.pem", authority.certificate_pem());
    const auto server_file = folder.write("server.pem", leaf);
    const auto fifo = folder / "fifo.pem";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so code that
    // opens it plainly would hang the test instead of failing it. The result is checked because
    // without the FIFO this case would merely repeat the missing-file one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(folder / "folder.pem");

    struct Case {
        const char* name;
        std::filesystem::path server_file;
        std::filesystem::path ca_file;
    };
    // Each case replaces one of two good files. The oversized one still begins with the valid leaf
    // and adds 70,000 newlines, so it is the length that must cause the refusal.
    for (const Case& c : std::vector<Case>{
             {"no server.pem", folder / "missing.pem", ca_file},
             {"no CA", server_file, folder / "missing.pem"},
             {"server.pem a FIFO (must not block)", fifo, ca_file},
             {"server.pem a folder", folder / "folder.pem", ca_file},
             {"server.pem too large", folder.write("large.pem", leaf + std::string(70'000, '\n')),
              ca_file},
         }) {
        const auto allowance = stand_in_allowance(c.server_file, c.ca_file, hosts);
        EXPECT_TRUE(allowance.hosts.empty()) << c.name;
        EXPECT_EQ(allowance.certificate, nullptr) << c.name;
    }
}

#endif  // TAMSEL_STAND_IN_TRANSPORT

}  // namespace
}  // namespace tamsel::shell
