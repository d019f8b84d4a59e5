#include "shell/linux/stand_in_trust.hpp"

#if TAMSEL_STAND_IN_TRANSPORT
#include <cstdint>

#include "build_config.hpp"
#include "net/build_transport.hpp"
#include "platform/fs.hpp"
#endif

namespace tamsel::shell {

#if TAMSEL_STAND_IN_TRANSPORT
static_assert(build::is_devnet, "the stand-in network's trust belongs to devnet builds only");

namespace {

// A certificate file is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t certificate_file_limit = 64 * 1024;

CertificatePtr read_certificate(const std::filesystem::path& path) {
    // No-follow, regular files only: a FIFO or device here must not hang the window's start.
    auto text = platform::read_file_limited(path, certificate_file_limit);
    if (!text) return nullptr;
    GErrorRef error;
    // Text that does not parse gives null, just as an unreadable file does; the error's details
    // are dropped.
    return CertificatePtr(g_tls_certificate_new_from_pem(
        text->data(), static_cast<gssize>(text->size()), error.out()));
}

}  // namespace

CertificateAllowance stand_in_allowance(const std::filesystem::path& certificate_file,
                                        const std::filesystem::path& ca_file,
                                        std::span<const std::string> hosts) {
    CertificateAllowance allowance;
    CertificatePtr certificate = read_certificate(certificate_file);
    if (!certificate) return allowance;
    const CertificatePtr authority = read_certificate(ca_file);
    if (!authority) return allowance;
    for (const auto& host : hosts) {
        const GObjectRef<GSocketConnectable> identity(g_network_address_new(host.c_str(), 443));
        const GTlsCertificateFlags problems =
            g_tls_certificate_verify(certificate.get(), identity.get(), authority.get());
        // The flags are a bit set, so a single problem, such as expiry, an unknown issuer or
        // another name, drops this host while the rest are still tried.
        if (problems == 0) allowance.hosts.push_back(host);
    }
    // Moved only after the loop, which still verifies with it. Certificate and hosts are thus both
    // set or both empty.
    if (!allowance.hosts.empty()) allowance.certificate = std::move(certificate);
    return allowance;
}
#endif

void trust_stand_in_network([[maybe_unused]] WebKitWebContext* context) {
#if TAMSEL_STAND_IN_TRANSPORT
    const std::filesystem::path ca_file(net::stand_in_ca_file());
    const auto allowance =
        stand_in_allowance(ca_file.parent_path() / stand_in_server_certificate_name, ca_file,
                           net::stand_in_host_names());
    // With no hosts the body never runs, so a null certificate does not reach WebKit.
    for (const auto& host : allowance.hosts) {
        webkit_web_context_allow_tls_certificate_for_host(context, allowance.certificate.get(),
                                                          host.c_str());
    }
#endif
}

}  // namespace tamsel::shell
