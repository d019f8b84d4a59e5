#include "net/build_transport.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "build_config.hpp"
#include "net/url_host.hpp"

namespace tamsel::net {

#if TAMSEL_STAND_IN_TRANSPORT
namespace {

struct StandInMappings {
    // Guards connect_to, where an empty list means that no mappings are set.
    std::mutex mutex;
    std::vector<std::string> connect_to;
};

StandInMappings& mappings() {
    // Constructed at the first call, and thread-safely, so it is ready even for a caller that runs
    // during static initialisation.
    static StandInMappings instance;
    return instance;
}

bool is_loopback(const detail::ParsedHost& host) {
    if (host.kind == HostKind::Ipv4) return host.serialized.starts_with("127.");
    return host.kind == HostKind::Ipv6 && host.serialized == "[::1]";
}

}  // namespace

std::string StandInAddress::to_string() const {
    return host + ':' + std::to_string(port);
}

std::expected<StandInAddress, std::string> parse_stand_in_address(std::string_view text) {
    const auto fail = [](std::string_view why) {
        return std::unexpected(std::string(stand_in_address_variable) + " " + std::string(why));
    };
    // The last colon splits, so "[::1]:8443" gives "[::1]" and "8443". A bare "[::1]" splits into
    // "[:" and "1]" and fails at the port check.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return fail("must be ADDRESS:PORT, e.g. 127.0.0.2:443");
    }
    const std::string_view host_text = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    // An IPv6 address needs its brackets, or its own colons would read as the port's.
    if (host_text.find(':') != std::string_view::npos && !host_text.starts_with('[')) {
        return fail("must write an IPv6 address in brackets, e.g. [::1]:443");
    }
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit without an error, so the end check is what refuses
    // "443x". Parsing into an unsigned lets 70000 be seen and refused, where a cast to 16 bits
    // would have made it 4464.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
        return fail("must end in a port from 1 to 65535");
    }
    const auto host = detail::parse_host(host_text);
    if (!host || host->kind == HostKind::Domain) {
        return fail("must name a numeric address, not a host name");
    }
    // The stand-in network only ever serves on this machine.
    if (!is_loopback(*host)) return fail("must name a loopback address (127.x.x.x or [::1])");
    return StandInAddress{host->serialized, static_cast<std::uint16_t>(port)};
}

std::expected<std::optional<StandInAddress>, std::string> stand_in_address_from_environment() {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string name(stand_in_address_variable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    auto address = parse_stand_in_address(value);
    if (!address) return std::unexpected(std::move(address.error()));
    return std::optional<StandInAddress>(std::move(*address));
}

std::string_view stand_in_ca_file() {
    return build_transport_config::stand_in_ca_file;
}

std::vector<std::string> stand_in_host_names() {
    return {std::string(build::apex_domain), std::string(build::release_host),
            std::string(stand_in_modrinth_cdn_host), std::string(stand_in_curseforge_cdn_host)};
}

std::vector<std::string> stand_in_connect_to_for(const StandInAddress& address) {
    std::vector<std::string> connect_to;
    for (const auto& host : stand_in_host_names()) {
        connect_to.push_back(host + ":443:" + address.to_string());
    }
    return connect_to;
}

void set_stand_in_connect_to(std::vector<std::string> connect_to) {
    auto& shared = mappings();
    std::lock_guard lock(shared.mutex);
    shared.connect_to = std::move(connect_to);
}

std::vector<std::string> stand_in_connect_to() {
    // A malformed value counts as unset here: the processes that read it refuse to start with it
    // (check_build_transport_environment).
    const auto from_environment = stand_in_address_from_environment();
    const StandInAddress address =
        from_environment && *from_environment
            ? **from_environment
            : StandInAddress{std::string(default_stand_in_host), default_stand_in_port};
    std::vector<std::string> connect_to;
    {
        // Copied under the lock, which is released before the list is completed below.
        auto& shared = mappings();
        std::lock_guard lock(shared.mutex);
        connect_to = shared.connect_to;
    }
    if (connect_to.empty()) return stand_in_connect_to_for(address);
    // A stand-in host the set mappings leave out still goes to the stand-in address, never to
    // the real host of that name.
    for (const auto& host : stand_in_host_names()) {
        // The port is part of the prefix, so a mapping of the same host for another port does not
        // count as naming it.
        const std::string prefix = host + ":443:";
        const bool named = std::any_of(connect_to.begin(), connect_to.end(),
                                       [&](const std::string& m) { return m.starts_with(prefix); });
        if (!named) connect_to.push_back(prefix + address.to_string());
    }
    return connect_to;
}
#endif

std::string launcher_user_agent() {
    std::string agent = "TamselLauncher/";
    agent += build::launcher_version;
    agent += " (https://";
    agent += build::apex_domain;
    agent += ')';
    return agent;
}

HttpSettings launcher_http_settings() {
    HttpSettings settings;
    settings.user_agent = launcher_user_agent();
    apply_build_transport(settings);
    return settings;
}

void apply_build_transport([[maybe_unused]] HttpSettings& settings) {
#if TAMSEL_STAND_IN_TRANSPORT
    settings.ca_file = std::string(stand_in_ca_file());
    settings.connect_to = stand_in_connect_to();
#endif
}

std::expected<void, std::string> check_build_transport_environment() {
#if TAMSEL_STAND_IN_TRANSPORT
    if (auto address = stand_in_address_from_environment(); !address) {
        return std::unexpected(std::move(address.error()));
    }
#endif
    return {};
}

}  // namespace tamsel::net
