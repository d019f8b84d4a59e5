// The stand-in network's own certificate authority: an EC P-256 CA made once and kept as PEM, and
// the leaf certificates it issues for the stand-in host names. A client trusts the CA's
// certificate file (and nothing else) to talk to the stand-in network under the real host names.
//
// The CA's subject says plainly that it is a test CA; its key lives beside the certificate, so it
// must never be trusted by anything but the launcher's non-production builds and the tests.
//
// For tests of certificate failures there are two more issuers: a leaf for names the client does
// not ask for (issue_leaf with other names) and a self-signed leaf that chains to no CA.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/error.hpp"

namespace tamsel::devnet {

// Shared ownership of OpenSSL objects (copies share one object; OpenSSL keeps its own counts).
using CertificateHandle = std::shared_ptr<X509>;
using KeyHandle = std::shared_ptr<EVP_PKEY>;

// The common name of every CA this unit makes.
inline constexpr std::string_view test_ca_common_name =
    "Tamsel stand-in network test CA \u2014 not for real use";

// The file names of a CA saved in a folder.
inline constexpr std::string_view ca_certificate_file_name = "ca.pem";
inline constexpr std::string_view ca_key_file_name = "ca.key";

// A certificate with its private key, as PEM text and as OpenSSL objects (what a server loads).
struct TlsIdentity {
    std::string certificate_pem;
    std::string key_pem;  // PKCS#8, unencrypted
    CertificateHandle certificate;
    KeyHandle key;
};

struct LeafOptions {
    // Validity: from `not_before` to `not_after`, relative to now. The default starts an hour ago
    // (clocks of a test machine may differ slightly) and lasts thirty days; tests of expired or
    // not yet valid certificates move the window.
    std::chrono::seconds not_before{-3600};
    std::chrono::seconds not_after{30 * 24 * 3600};
};

class TlsAuthority {
public:
    // A new CA: fresh P-256 key, self-signed, CA:TRUE (critical), keyUsage keyCertSign and
    // cRLSign (critical), valid from a day ago for ten years.
    static std::expected<TlsAuthority, Error> create();
    // A CA from its PEM certificate and key; fails when they do not belong together or the
    // certificate is not a CA.
    static std::expected<TlsAuthority, Error> from_pem(std::string_view certificate_pem,
                                                       std::string_view key_pem);
    // Reads `folder`/ca.pem and `folder`/ca.key.
    static std::expected<TlsAuthority, Error> load(const std::filesystem::path& folder);
    // Loads the CA in `folder`, or, when neither file is there, creates one and saves it (the
    // folder and its parents are created). Exactly one of the two files present is an error, not
    // a reason to replace the other: whoever trusts the old certificate would silently stop
    // verifying. Concurrent callers on one folder are serialised by a lock file in it.
    static std::expected<TlsAuthority, Error> load_or_create(const std::filesystem::path& folder);

    // Writes ca.pem (mode 0644) and ca.key (mode 0600) into an existing folder, each atomically.
    std::expected<void, Error> save(const std::filesystem::path& folder) const;

    const TlsIdentity& identity() const { return identity_; }
    const std::string& certificate_pem() const { return identity_.certificate_pem; }

    // A server certificate for `dns_names` (at least one; the first is also the subject's common
    // name): subjectAltName DNS entries, CA:FALSE, keyUsage digitalSignature, extendedKeyUsage
    // serverAuth, a fresh P-256 key and a random serial, signed by this CA.
    std::expected<TlsIdentity, Error> issue_leaf(std::span<const std::string> dns_names,
                                                 const LeafOptions& options = {}) const;

    // A server certificate like issue_leaf's but signed by its own key, so it chains to no CA.
    static std::expected<TlsIdentity, Error> self_signed_leaf(
        std::span<const std::string> dns_names, const LeafOptions& options = {});

private:
    explicit TlsAuthority(TlsIdentity identity) : identity_(std::move(identity)) {}
    TlsIdentity identity_;
};

}  // namespace tamsel::devnet
