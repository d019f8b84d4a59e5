// The one place where this build's network profile meets the HTTP clients: every client of the
// launcher (the API, downloads, the updater) starts from launcher_http_settings(), which adds the
// launcher's User-Agent and this build's transport.
//
// Production builds add nothing but the User-Agent: the built-in addresses, the system's trust
// store, and no way to change either at run time (nothing below the #if exists there, and no
// code reads the environment variable).
//
// Devnet builds trust the stand-in network's CA, compiled in, as their only trust anchor, and
// send every stand-in host name (the two mod CDNs' real names among them) to the stand-in network
// (CURLOPT_CONNECT_TO): to 127.0.0.1:443 by default, to the address named by the environment
// variable TAMSEL_DEVNET_ADDRESS ("127.0.0.2:443"), so a second stand-in network can serve beside
// the first, or as the mappings tests set with set_stand_in_connect_to say. So a devnet launcher
// never reaches a real CDN.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/build_transport_config.hpp"
#include "net/http.hpp"

namespace tamsel::net {

// "TamselLauncher/<version> (https://<apex domain>)": the User-Agent of every launcher request.
std::string launcher_user_agent();

// The settings every launcher client starts from: the launcher's User-Agent and this build's
// transport, with HttpSettings' default time-outs for the client to set its own.
HttpSettings launcher_http_settings();

// Adds this build's trust anchor and host mappings to `settings` (production: leaves it as it is).
void apply_build_transport(HttpSettings& settings);

// Whether this build's transport can be set up from the process's environment; a launcher
// process checks it at start and refuses to run with the returned text. Always true in
// production builds.
std::expected<void, std::string> check_build_transport_environment();

#if TAMSEL_STAND_IN_TRANSPORT
// The variable naming where the stand-in network serves.
inline constexpr std::string_view stand_in_address_variable = "TAMSEL_DEVNET_ADDRESS";
// Where it serves when the variable is unset.
inline constexpr std::string_view default_stand_in_host = "127.0.0.1";
inline constexpr std::uint16_t default_stand_in_port = 443;
// The two mod CDNs' hosts, which the stand-in network serves under their real names (the same
// names as the manifest's download address rule; the net module sits below it).
inline constexpr std::string_view stand_in_modrinth_cdn_host = "cdn.modrinth.com";
inline constexpr std::string_view stand_in_curseforge_cdn_host = "mediafilez.forgecdn.net";

// A numeric loopback address and port: "127.0.0.2:443", "[::1]:8443".
struct StandInAddress {
    std::string host;  // dotted IPv4, or IPv6 in brackets
    std::uint16_t port = 443;

    std::string to_string() const;  // "host:port"
};

// Reads "ADDRESS:PORT" with a numeric loopback address (127.0.0.0/8 or [::1]) and a port from 1
// to 65535. The error says what is wrong without repeating the text.
std::expected<StandInAddress, std::string> parse_stand_in_address(std::string_view text);

// TAMSEL_DEVNET_ADDRESS, read now: nullopt when it is unset or empty.
std::expected<std::optional<StandInAddress>, std::string> stand_in_address_from_environment();

// The compiled-in certificate file of the stand-in network's CA.
std::string_view stand_in_ca_file();

// The host names this build reaches the stand-in network under: the API host, the release host and
// the two mod CDN hosts.
std::vector<std::string> stand_in_host_names();

// One "host:443:address:port" mapping for each stand-in host name.
std::vector<std::string> stand_in_connect_to_for(const StandInAddress& address);

// Replaces the process-wide mappings that apply_build_transport adds from now on (sessions made
// earlier keep theirs); while any are set they take the place of the address's, and a stand-in
// host they do not name goes to the address. An empty list removes them.
void set_stand_in_connect_to(std::vector<std::string> mappings);

// What apply_build_transport adds now: the mappings set above, completed for the stand-in hosts
// they leave out, else one for each stand-in host to the address of a well-formed
// TAMSEL_DEVNET_ADDRESS, else to 127.0.0.1:443.
std::vector<std::string> stand_in_connect_to();
#endif

}  // namespace tamsel::net
