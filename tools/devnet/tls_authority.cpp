/*
 * Makes P-256 certificates with OpenSSL, both a self-signed CA and server leaves, and keeps the CA
 * as two PEM files. CA and leaves take the same path: key, skeleton certificate, names,
 * extensions, signature, then a TlsIdentity; the signature comes last because it covers everything
 * set before it. A null issuer turns the leaf path into self-signing. A saved CA comes back
 * through load and from_pem, which checks that key and certificate match. load_or_create joins
 * both ways under a folder lock, so callers sharing a folder end up with one CA.
 */
#include "devnet/tls_authority.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace tamsel::devnet {
namespace {

constexpr long ca_backdate_seconds = 24L * 3600;
constexpr long ca_lifetime_seconds = 10L * 365 * 24 * 3600;
// A PEM certificate or key of ours is well under a kilobyte; anything far larger is not ours.
constexpr std::uint64_t max_pem_file_size = 64 * 1024;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Callers wrap first and check for null afterwards: a handle built from null tests false, and
// OpenSSL's free functions accept null when the deleter runs.
CertificateHandle own(X509* certificate) {
    return {certificate, X509_free};
}
KeyHandle own(EVP_PKEY* key) {
    return {key, EVP_PKEY_free};
}

std::expected<KeyHandle, Error> new_p256_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) return std::unexpected(openssl_error("cannot make a P-256 key"));
    return own(key);
}

std::expected<std::string, Error> certificate_to_pem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        return std::unexpected(openssl_error("cannot write a certificate as PEM"));
    }
    // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied into a
    // string before the BIO is freed on return.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::expected<std::string, Error> key_to_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(openssl_error("cannot write a private key as PEM"));
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The certificate must be signed already, since its PEM text is a snapshot. The handles move into
// the result only once both texts exist; on failure they are released here.
std::expected<TlsIdentity, Error> identity_of(CertificateHandle certificate, KeyHandle key) {
    auto certificate_pem = certificate_to_pem(certificate.get());
    if (!certificate_pem) return std::unexpected(certificate_pem.error());
    auto key_pem = key_to_pem(key.get());
    if (!key_pem) return std::unexpected(key_pem.error());
    return TlsIdentity{std::move(*certificate_pem), std::move(*key_pem), std::move(certificate),
                       std::move(key)};
}

// A random positive 127-bit serial: unique enough that two issued leaves never collide, and
// below the 20-octet limit of RFC 5280.
bool set_random_serial(X509* certificate) {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_new(), BN_free);
    if (!number || BN_rand(number.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
        return false;
    return BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Builds a subject of O plus CN, and with `also_issuer` sets the same name as issuer, as a
// self-signed certificate needs. OpenSSL copies the name into the certificate, so the local one is
// freed here. It also limits a common name to 64 characters, so a longer first DNS name fails at
// this step although plausible_dns_name admits up to 253.
bool set_common_name(X509* certificate, std::string_view common_name, bool also_issuer) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    if (!name) return false;
    if (X509_NAME_add_entry_by_txt(
            name.get(), "O", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>("Tamsel stand-in network"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.data()),
                                   static_cast<int>(common_name.size()), -1, 0) != 1) {
        return false;
    }
    if (X509_set_subject_name(certificate, name.get()) != 1) return false;
    return !also_issuer || X509_set_issuer_name(certificate, name.get()) == 1;
}

// Turns OpenSSL's configuration syntax, such as "critical,CA:FALSE", into an extension. The
// context supplies what some values are computed from: "hash" reads the public key of
// `certificate`, and "keyid:always" copies the subject key identifier of `issuer`, so both must be
// in place before the call.
bool add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Offsets in seconds from the current time, negative for the past: the CA uses -86400 and
// 315360000, and a default leaf uses -3600 and 2592000.
struct Validity {
    long not_before;
    long not_after;
};

// The parts every certificate here shares: version 3, serial, validity, public key.
std::expected<CertificateHandle, Error> new_certificate(EVP_PKEY* key, Validity validity) {
    // The chain stops at the first failing call, and the handle frees the half-filled certificate.
    // The public key is set here because the subject key identifier is later hashed from it.
    CertificateHandle certificate = own(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !set_random_serial(certificate.get()) ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.not_before) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.not_after) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1) {
        return std::unexpected(openssl_error("cannot fill in a certificate"));
    }
    return certificate;
}

// Joins the names into one value, so {"a.example", "b.example"} becomes
// "DNS:a.example,DNS:b.example". Nothing is escaped, which is why make_leaf runs
// plausible_dns_name over every name first.
std::string subject_alt_names(std::span<const std::string> dns_names) {
    std::string value;
    for (const auto& name : dns_names) {
        if (!value.empty()) value += ',';
        value += "DNS:" + name;
    }
    return value;
}

// A DNS name as the subjectAltName syntax may carry it: LDH labels (a leading "*." allowed), so
// no name can smuggle another entry in through a comma.
bool plausible_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    // Only a leading "*." is stripped, so "*.example.org" is checked as "example.org", while "*"
    // alone and "a.*.org" fail on the asterisk. A bare "*." leaves nothing and is refused by the
    // last test.
    if (name.starts_with("*.")) name.remove_prefix(2);
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return !name.empty() && name.front() != '.' && name.back() != '.';
}

// A server leaf for `dns_names`, signed by `issuer_key` under `issuer` (or by its own key when
// `issuer` is null).
std::expected<TlsIdentity, Error> make_leaf(std::span<const std::string> dns_names,
                                            const LeafOptions& options, X509* issuer,
                                            EVP_PKEY* issuer_key) {
    if (dns_names.empty()) return std::unexpected(Error{"a leaf certificate needs a DNS name"});
    for (const auto& name : dns_names) {
        if (!plausible_dns_name(name)) {
            return std::unexpected(Error{"not a DNS name for a certificate: \"" + name + "\""});
        }
    }
    auto key = new_p256_key();
    if (!key) return std::unexpected(key.error());
    auto certificate = new_certificate(key->get(), {static_cast<long>(options.not_before.count()),
                                                    static_cast<long>(options.not_after.count())});
    if (!certificate) return std::unexpected(certificate.error());
    X509* leaf = certificate->get();
    // A null issuer decides three things below: whose name goes in as issuer, which certificate
    // the extension context treats as the issuer, and which key signs. `issuer_key` is read only
    // when there is an issuer.
    const bool self_signed = issuer == nullptr;
    if (!set_common_name(leaf, dns_names.front(), self_signed) ||
        (!self_signed && X509_set_issuer_name(leaf, X509_get_subject_name(issuer)) != 1)) {
        return std::unexpected(openssl_error("cannot name a leaf certificate"));
    }
    X509* signer = self_signed ? leaf : issuer;
    // The subject key identifier has to be added before the authority key identifier: a
    // self-signed leaf is its own issuer here, so "keyid:always" looks for the identifier in this
    // same certificate and fails when it is missing.
    if (!add_extension(leaf, signer, NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(leaf, signer, NID_key_usage, "critical,digitalSignature") ||
        !add_extension(leaf, signer, NID_ext_key_usage, "serverAuth") ||
        !add_extension(leaf, signer, NID_subject_alt_name, subject_alt_names(dns_names)) ||
        !add_extension(leaf, signer, NID_subject_key_identifier, "hash") ||
        !add_extension(leaf, signer, NID_authority_key_identifier, "keyid:always")) {
        return std::unexpected(openssl_error("cannot add a leaf certificate's extensions"));
    }
    // X509_sign returns the signature's size, so zero means failure. A field changed after this
    // point would invalidate the signature.
    if (X509_sign(leaf, self_signed ? key->get() : issuer_key, EVP_sha256()) == 0) {
        return std::unexpected(openssl_error("cannot sign a leaf certificate"));
    }
    return identity_of(std::move(*certificate), std::move(*key));
}

std::expected<std::string, Error> read_pem_file(const std::filesystem::path& path) {
    auto text = platform::read_file_limited(path, max_pem_file_size);
    if (!text) {
        if (text.error().too_large()) return std::unexpected(Error{"too large: " + path.string()});
        const auto& io = text.error().io;
        if (io.os_code)
            return std::unexpected(system_error("cannot read " + path.string(), *io.os_code));
        return std::unexpected(Error{"cannot read " + path.string() + ": " + io.message});
    }
    return std::move(*text);
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content, mode_t mode) {
    auto failed = [&](const platform::IoError& io) {
        if (io.os_code) return system_error("cannot write " + path.string(), *io.os_code);
        return Error{"cannot write " + path.string() + ": " + io.message};
    };
    auto writer = platform::AtomicFileWriter::open(path);
    if (!writer) return std::unexpected(failed(writer.error()));
    // The mode is set before any byte lands, so the key is never readable by others.
    if (::fchmod(writer->file().native_handle(), mode) != 0) {
        return std::unexpected(system_error("cannot set the mode of " + path.string(), errno));
    }
    if (auto written = writer->file().write_all(content); !written) {
        return std::unexpected(failed(written.error()));
    }
    if (auto committed = writer->commit(); !committed) {
        return std::unexpected(failed(committed.error()));
    }
    return {};
}

// Holds an exclusive flock on `folder`/ca.lock while it lives.
class FolderLock {
public:
    // Blocks without a time limit until the lock is free. An flock belongs to the open file, and
    // each call opens the lock file anew, so threads of one process exclude each other just as
    // processes do, and a thread that takes the same folder twice waits for itself. O_CLOEXEC
    // keeps the descriptor, and so the lock, out of programs executed meanwhile.
    static std::expected<FolderLock, Error> take(const std::filesystem::path& folder) {
        const auto path = folder / "ca.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return std::unexpected(system_error("cannot open " + path.string(), errno));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int code = errno;
            ::close(fd);
            return std::unexpected(system_error("cannot lock " + path.string(), code));
        }
        return FolderLock(fd);
    }
    // The source is left holding -1, so the descriptor is closed once, by its last owner; an
    // earlier close would release the lock too soon.
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock() {
        // Closing the descriptor releases the lock. The file itself stays, because deleting it
        // would let one caller lock the old file while another locks a new one.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

std::expected<TlsAuthority, Error> TlsAuthority::create() {
    auto key = new_p256_key();
    if (!key) return std::unexpected(key.error());
    auto certificate = new_certificate(key->get(), {-ca_backdate_seconds, ca_lifetime_seconds});
    if (!certificate) return std::unexpected(certificate.error());
    X509* ca = certificate->get();
    // Subject and issuer get the same name, and the CA is passed as its own issuer to the
    // extensions below, where the order of the two key identifiers matters as in make_leaf.
    if (!set_common_name(ca, test_ca_common_name, true)) {
        return std::unexpected(openssl_error("cannot name the CA certificate"));
    }
    if (!add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE") ||
        !add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(ca, ca, NID_subject_key_identifier, "hash") ||
        !add_extension(ca, ca, NID_authority_key_identifier, "keyid:always")) {
        return std::unexpected(openssl_error("cannot add the CA certificate's extensions"));
    }
    if (X509_sign(ca, key->get(), EVP_sha256()) == 0) {
        return std::unexpected(openssl_error("cannot sign the CA certificate"));
    }
    auto identity = identity_of(std::move(*certificate), std::move(*key));
    if (!identity) return std::unexpected(identity.error());
    return TlsAuthority(std::move(*identity));
}

std::expected<TlsAuthority, Error> TlsAuthority::from_pem(std::string_view certificate_pem,
                                                          std::string_view key_pem) {
    Bio certificate_bio(
        BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
    Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    if (!certificate_bio || !key_bio) return std::unexpected(openssl_error("out of memory"));
    CertificateHandle certificate =
        own(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) return std::unexpected(openssl_error("the CA certificate is not PEM"));
    KeyHandle key = own(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key) return std::unexpected(openssl_error("the CA key is not a PEM private key"));
    // Zero is the one result that means no CA; the nonzero ones tell different kinds of CA
    // certificate apart, so the test is not for 1.
    if (X509_check_ca(certificate.get()) == 0) {
        return std::unexpected(Error{"the certificate is not a CA certificate"});
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        // The mismatch leaves an entry in OpenSSL's error queue for this thread. This path reports
        // its own text, so the queue is emptied to keep a later failure from being mixed with this
        // one.
        ERR_clear_error();
        return std::unexpected(Error{"the CA key does not belong to the CA certificate"});
    }
    // Keep the texts as they were read, so a saved CA is byte for byte the same file.
    return TlsAuthority(TlsIdentity{std::string(certificate_pem), std::string(key_pem),
                                    std::move(certificate), std::move(key)});
}

std::expected<TlsAuthority, Error> TlsAuthority::load(const std::filesystem::path& folder) {
    auto certificate_pem = read_pem_file(folder / ca_certificate_file_name);
    if (!certificate_pem) return std::unexpected(certificate_pem.error());
    auto key_pem = read_pem_file(folder / ca_key_file_name);
    if (!key_pem) return std::unexpected(key_pem.error());
    auto authority = from_pem(*certificate_pem, *key_pem);
    if (!authority) {
        return std::unexpected(Error{folder.string() + ": " + authority.error().message});
    }
    return authority;
}

std::expected<TlsAuthority, Error> TlsAuthority::load_or_create(
    const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(system_error("cannot create " + folder.string(), error.value()));
    // Taken before looking for the files and held until return, so checking, creating and saving
    // are one step to other callers: the second of two waits here, then finds both files and loads
    // the first one's CA. load and save take no lock themselves.
    auto lock = FolderLock::take(folder);
    if (!lock) return std::unexpected(lock.error());

    const bool has_certificate = std::filesystem::exists(folder / ca_certificate_file_name, error);
    const bool has_key = std::filesystem::exists(folder / ca_key_file_name, error);
    if (has_certificate && has_key) return load(folder);
    if (has_certificate != has_key) {
        return std::unexpected(
            Error{folder.string() + " holds only " +
                  std::string(has_certificate ? ca_certificate_file_name : ca_key_file_name) +
                  "; remove the folder to make a new CA (whoever trusts the old one must then be "
                  "rebuilt)"});
    }
    auto authority = create();
    if (!authority) return std::unexpected(authority.error());
    if (auto saved = authority->save(folder); !saved) return std::unexpected(saved.error());
    return authority;
}

// Each file is replaced on its own, not the pair: when the certificate cannot be written into an
// empty folder, the key stays behind alone, and the next load_or_create reports half a CA.
std::expected<void, Error> TlsAuthority::save(const std::filesystem::path& folder) const {
    // The key first: a certificate on disk always has its key beside it.
    if (auto written = write_file_atomically(folder / ca_key_file_name, identity_.key_pem, 0600);
        !written) {
        return written;
    }
    return write_file_atomically(folder / ca_certificate_file_name, identity_.certificate_pem,
                                 0644);
}

std::expected<TlsIdentity, Error> TlsAuthority::issue_leaf(std::span<const std::string> dns_names,
                                                           const LeafOptions& options) const {
    return make_leaf(dns_names, options, identity_.certificate.get(), identity_.key.get());
}

std::expected<TlsIdentity, Error> TlsAuthority::self_signed_leaf(
    std::span<const std::string> dns_names, const LeafOptions& options) {
    return make_leaf(dns_names, options, nullptr, nullptr);
}

}  // namespace tamsel::devnet
