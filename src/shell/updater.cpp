#include "shell/updater.hpp"

#include <utility>

namespace tamsel::shell {

// Placeholder until the feed client lands: every command is refused.
struct Updater::State {
    UpdaterSettings settings;
};

Updater::Updater(UpdaterSettings settings)
    : state_(std::make_unique<State>(State{std::move(settings)})) {}

Updater::~Updater() = default;

std::expected<core::JsonValue, std::string> Updater::handle(std::string_view command,
                                                            const core::JsonValue&) {
    return std::unexpected("updater command " + std::string(command) + " is not available");
}

}  // namespace tamsel::shell
