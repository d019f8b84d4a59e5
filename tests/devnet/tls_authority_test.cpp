#include "devnet/tls_authority.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using tamsel::testing::TempDir;

// Verifies `leaf` as a TLS server certificate for `host` against `ca` alone; the error code
// (X509_V_OK on success).
int verify_server(const TlsIdentity& leaf, X509* ca, const std::string& host) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf.certificate.get(), nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const int verified = X509_verify_cert(context);
    const int error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return error;
}

std::string common_name(X509* certificate) {
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text,
                              sizeof text);
    return text;
}

std::uint32_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(DevnetTlsAuthority, CaIsALabelledP256SelfSignedCa) {
    const auto& ca = testing::suite_authority();
    X509* certificate = ca.identity().certificate.get();
    EXPECT_EQ(common_name(certificate),
              "Tamsel stand-in network test CA \xE2\x80\x94 not for real use");
    EXPECT_EQ(X509_check_ca(certificate), 1);
    EXPECT_NE(X509_get_extension_flags(certificate) & EXFLAG_CA, 0u);
    EXPECT_NE(X509_get_key_usage(certificate) & KU_KEY_CERT_SIGN, 0u);
    EXPECT_EQ(X509_get_ext_by_critical(certificate, 1, -1) >= 0, true);
    EXPECT_EQ(X509_verify(certificate, ca.identity().key.get()), 1);
    char group[64] = {};
    std::size_t group_length = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(ca.identity().key.get(), group, sizeof group, &group_length),
              1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_TRUE(ca.certificate_pem().starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(ca.identity().key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
}

TEST(DevnetTlsAuthority, LeafServesExactlyItsNamesUnderItsCa) {
    const auto& ca = testing::suite_authority();
    const std::vector<std::string> names = {"localhost", "releases.localhost", "cdn.localhost"};
    const auto leaf = ca.issue_leaf(names).value();
    X509* ca_certificate = ca.identity().certificate.get();
    for (const auto& name : names) {
        EXPECT_EQ(verify_server(leaf, ca_certificate, name), X509_V_OK) << name;
    }
    EXPECT_EQ(common_name(leaf.certificate.get()), "localhost");
    EXPECT_EQ(verify_server(leaf, ca_certificate, "other.localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(X509_check_ca(leaf.certificate.get()), 0);
    EXPECT_NE(X509_get_extended_key_usage(leaf.certificate.get()) & XKU_SSL_SERVER, 0u);

    // Validity lies around now.
    const std::time_t now = std::time(nullptr);
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(leaf.certificate.get()), nullptr), 0);
    std::time_t in_two_days = now + 2 * 24 * 3600;
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(leaf.certificate.get()), &in_two_days), 0);

    // Another CA's leaf, and a self-signed one, do not chain to this CA.
    const auto other_ca = TlsAuthority::create().value();
    EXPECT_EQ(verify_server(other_ca.issue_leaf(names).value(), ca_certificate, "localhost"),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    const auto self_signed = TlsAuthority::self_signed_leaf(names).value();
    EXPECT_NE(verify_server(self_signed, ca_certificate, "localhost"), X509_V_OK);
    EXPECT_EQ(X509_verify(self_signed.certificate.get(), self_signed.key.get()), 1);

    // Two leaves never share a serial or a key.
    const auto again = ca.issue_leaf(names).value();
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(leaf.certificate.get()),
                               X509_get0_serialNumber(again.certificate.get())),
              0);
    EXPECT_NE(leaf.key_pem, again.key_pem);
}

TEST(DevnetTlsAuthority, LeafNamesMustBeDnsNames) {
    const auto& ca = testing::suite_authority();
    const std::vector<std::vector<std::string>> refused = {
        {}, {""}, {"a,DNS:evil.example"}, {"a b"}, {"localhost", ".localhost"}, {"host:443"}};
    for (const auto& names : refused) {
        EXPECT_FALSE(ca.issue_leaf(names).has_value()) << (names.empty() ? "(none)" : names.back());
    }
    EXPECT_TRUE(ca.issue_leaf({{"*.localhost"}}).has_value());
}

TEST(DevnetTlsAuthority, SavedCaLoadsBackByteForByte) {
    TempDir folder;
    const auto& ca = testing::suite_authority();
    ASSERT_TRUE(ca.save(folder.path()).has_value());
    EXPECT_EQ(mode_of(folder / "ca.key"), 0600u);
    EXPECT_EQ(mode_of(folder / "ca.pem"), 0644u);
    EXPECT_EQ(folder.read("ca.pem"), ca.certificate_pem());

    const auto loaded = TlsAuthority::load(folder.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->certificate_pem(), ca.certificate_pem());
    EXPECT_EQ(loaded->identity().key_pem, ca.identity().key_pem);
    // The loaded key really signs for the saved certificate.
    const auto leaf = loaded->issue_leaf({{"localhost"}}).value();
    EXPECT_EQ(verify_server(leaf, ca.identity().certificate.get(), "localhost"), X509_V_OK);
}

TEST(DevnetTlsAuthority, LoadOrCreateMakesTheCaOnceAndKeepsIt) {
    TempDir parent;
    const auto folder = parent / "devnet" / "ca";
    const auto first = TlsAuthority::load_or_create(folder);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const auto second = TlsAuthority::load_or_create(folder);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->certificate_pem(), first->certificate_pem());

    // Half a CA is refused and left as it is: its certificate may be trusted somewhere.
    std::filesystem::remove(folder / "ca.key");
    const auto half = TlsAuthority::load_or_create(folder);
    ASSERT_FALSE(half.has_value());
    EXPECT_NE(half.error().message.find("only ca.pem"), std::string::npos) << half.error().message;
    EXPECT_EQ(parent.read("devnet/ca/ca.pem"), first->certificate_pem());
    EXPECT_FALSE(std::filesystem::exists(folder / "ca.key"));
}

TEST(DevnetTlsAuthority, MismatchedOrForeignFilesAreRefused) {
    const auto& ca = testing::suite_authority();
    const auto other = TlsAuthority::create().value();
    const auto leaf = ca.issue_leaf({{"localhost"}}).value();
    struct Case {
        const char* what;
        std::string certificate;
        std::string key;
    };
    const Case cases[] = {
        {"another CA's key", ca.certificate_pem(), other.identity().key_pem},
        {"a leaf as the CA", leaf.certificate_pem, leaf.key_pem},
        {"not PEM", "certificate", ca.identity().key_pem},
        {"no key", ca.certificate_pem(), ""},
    };
    for (const auto& c : cases) {
        TempDir folder;
        folder.write("ca.pem", c.certificate);
        folder.write("ca.key", c.key);
        EXPECT_FALSE(TlsAuthority::load(folder.path()).has_value()) << c.what;
        EXPECT_FALSE(TlsAuthority::from_pem(c.certificate, c.key).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace tamsel::devnet
