// The one place where this build's network profile meets the HTTP clients: every client of the
// launcher (the API, downloads, the updater) passes its settings through apply_build_transport
// before it creates its session.
//
// Production builds add nothing: the built-in addresses, the system's trust store, and no way to
// change either at run time (the setter below does not exist there).
//
// Devnet builds trust the stand-in network's CA, compiled in, as their only trust anchor, and
// send the host:port pairs named by set_stand_in_connect_to elsewhere (CURLOPT_CONNECT_TO): tests
// serve the real host names from an in-process server on an ephemeral loopback port.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/build_transport_config.hpp"
#include "net/http.hpp"

namespace tamsel::net {

// "TamselLauncher/<version> (https://<apex domain>)": the User-Agent of every launcher request.
std::string launcher_user_agent();

// Adds this build's trust anchor and host mappings to `settings` (production: leaves it as it is).
void apply_build_transport(HttpSettings& settings);

#if TAMSEL_STAND_IN_TRANSPORT
// The compiled-in certificate file of the stand-in network's CA.
std::string_view stand_in_ca_file();

// The host names this build reaches the stand-in network under: the API host and the release host.
std::vector<std::string> stand_in_host_names();

// Replaces the process-wide "host:port:address:port" mappings that apply_build_transport adds
// from now on (sessions made earlier keep theirs). An empty list removes them.
void set_stand_in_connect_to(std::vector<std::string> mappings);
std::vector<std::string> stand_in_connect_to();
#endif

}  // namespace tamsel::net
