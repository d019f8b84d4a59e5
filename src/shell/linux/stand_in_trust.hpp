// The web view's trust in the stand-in network. Its network process checks certificates against
// the system's store only, so a devnet page could load nothing from the stand-in network (skin
// images from https://localhost). The stand-in network writes the leaf it serves to server.pem
// beside its CA; the web context is told to accept exactly that certificate for the stand-in host
// names. Production builds contain none of this: trust_stand_in_network does nothing there.
#pragma once

#include <webkit2/webkit2.h>

#include "net/build_transport_config.hpp"

#if TAMSEL_STAND_IN_TRANSPORT
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/linux/glib_ref.hpp"
#endif

namespace tamsel::shell {

// Devnet builds: lets `context` accept the stand-in network's current server certificate for
// every stand-in host it names. A missing or unusable server.pem allows nothing and is no failure
// (the page then simply cannot reach the stand-in network). Call before the context loads anything.
void trust_stand_in_network(WebKitWebContext* context);

#if TAMSEL_STAND_IN_TRANSPORT
// The file, beside the stand-in CA's certificate, holding the certificate the network serves.
inline constexpr std::string_view stand_in_server_certificate_name = "server.pem";

using CertificatePtr = GObjectRef<GTlsCertificate>;

// What the web context is told to accept: one certificate, for these hosts.
struct CertificateAllowance {
    CertificatePtr certificate;
    std::vector<std::string> hosts;
};

// The certificate in `certificate_file` with those of `hosts` it is valid for. It counts only when
// it is a current certificate issued by the CA in `ca_file` and names the host: anything else
// gets no exemption from the web view's checks. Missing, unreadable, oversized or non-PEM files
// give no certificate and no hosts.
CertificateAllowance stand_in_allowance(const std::filesystem::path& certificate_file,
                                        const std::filesystem::path& ca_file,
                                        std::span<const std::string> hosts);
#endif

}  // namespace tamsel::shell
