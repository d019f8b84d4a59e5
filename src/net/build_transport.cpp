#include "net/build_transport.hpp"

#include <mutex>
#include <utility>

#include "build_config.hpp"

namespace tamsel::net {

#if TAMSEL_STAND_IN_TRANSPORT
namespace {

struct StandInMappings {
    std::mutex mutex;
    std::vector<std::string> connect_to;
};

StandInMappings& mappings() {
    static StandInMappings instance;
    return instance;
}

}  // namespace

std::string_view stand_in_ca_file() {
    return build_transport_config::stand_in_ca_file;
}

std::vector<std::string> stand_in_host_names() {
    return {std::string(build::apex_domain), std::string(build::release_host)};
}

void set_stand_in_connect_to(std::vector<std::string> connect_to) {
    auto& shared = mappings();
    std::lock_guard lock(shared.mutex);
    shared.connect_to = std::move(connect_to);
}

std::vector<std::string> stand_in_connect_to() {
    auto& shared = mappings();
    std::lock_guard lock(shared.mutex);
    return shared.connect_to;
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

void apply_build_transport([[maybe_unused]] HttpSettings& settings) {
#if TAMSEL_STAND_IN_TRANSPORT
    settings.ca_file = std::string(stand_in_ca_file());
    settings.connect_to = stand_in_connect_to();
#endif
}

}  // namespace tamsel::net
