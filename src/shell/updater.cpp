#include "shell/updater.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "runtime/fair_mutex.hpp"
#include "shell/minisign.hpp"
#include "shell/update_feed.hpp"
#include "shell/update_install.hpp"

namespace tamsel::shell {
namespace {

constexpr std::chrono::milliseconds connect_timeout{10'000};
constexpr std::chrono::milliseconds total_timeout{60'000};

using Failure = std::unexpected<std::string>;

// Reads a 2xx answer whole, refusing any other status at its head and any body past `max` before
// the piece that would cross it is kept.
class CappedBody final : public net::HttpSink {
public:
    enum class Refusal : std::uint8_t { None, Status, TooLarge };

    explicit CappedBody(std::size_t max) : max_(max) {}

    bool on_head(const net::HttpHead& head) override {
        status = head.status;
        if (head.status < 200 || head.status > 299) {
            refusal = Refusal::Status;
            return false;
        }
        if (const net::HttpHeader* length = head.first("Content-Length")) {
            if (const auto declared = net::parse_content_length(length->value)) {
                if (*declared > max_) {
                    refusal = Refusal::TooLarge;
                    return false;
                }
                body.reserve(static_cast<std::size_t>(*declared));
            }
        }
        return true;
    }

    bool on_body(std::span<const std::uint8_t> chunk) override {
        if (chunk.size() > max_ - body.size()) {
            refusal = Refusal::TooLarge;
            return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
    }

    int status = 0;
    Refusal refusal = Refusal::None;
    std::vector<std::uint8_t> body;

private:
    std::size_t max_;
};

// One GET under the updater's transport rules; failure texts start with `what`.
std::expected<std::vector<std::uint8_t>, std::string> fetch(const net::HttpSettings& base,
                                                            const net::Url& url, std::size_t max,
                                                            std::string_view what) {
    net::HttpSettings settings = base;
    settings.connect_timeout = connect_timeout;
    settings.total_timeout = total_timeout;
    auto session = net::HttpSession::create(std::move(settings));
    if (!session) {
        return Failure(std::string(what) + " could not be fetched: " +
                       std::string(net::to_string(session.error().kind)));
    }
    CappedBody sink(max);
    auto sent = session->send(net::HttpRequest{net::HttpMethod::Get, url, {}, {}, {}}, sink);
    if (sink.refusal == CappedBody::Refusal::Status) {
        return Failure(std::string(what) + " answered with status " + std::to_string(sink.status));
    }
    if (sink.refusal == CappedBody::Refusal::TooLarge) {
        return Failure(std::string(what) + " is too large");
    }
    if (!sent) {
        return Failure(std::string(what) +
                       " could not be fetched: " + std::string(net::to_string(sent.error().kind)));
    }
    return std::move(sink.body);
}

// The "rid" of download, install and download_and_install: an object with that one key, an
// unsigned integer.
std::expected<std::uint64_t, std::string> read_rid(const core::JsonValue& args) {
    if (!args.is_object() || args.as_object().size() != 1 || args.as_object()[0].key != "rid" ||
        args.as_object()[0].value.type() != core::JsonValue::Type::Unsigned) {
        return Failure("updater arguments must be {rid}");
    }
    return args.as_object()[0].value.as_unsigned();
}

core::JsonValue optional_text(const std::optional<std::string>& text) {
    return text ? core::JsonValue(*text) : core::JsonValue(nullptr);
}

}  // namespace

struct Updater::State {
    UpdaterSettings settings;
    std::expected<MinisignPublicKey, MinisignError> key;

    // Every call holds this across its network and disk work, so calls run one after another in
    // the order they came.
    runtime::FairMutex lock;

    // The release the latest check offered; a later check replaces (or clears) it, so an older
    // rid stops working.
    struct Offer {
        std::uint64_t rid = 0;
        UpdateFeed feed;
    };
    std::optional<Offer> offer;
    // The verified package of the current offer, once downloaded.
    std::optional<std::vector<std::uint8_t>> package;
    std::uint64_t last_rid = 0;

    std::expected<core::JsonValue, std::string> check(const core::JsonValue& args);
    std::expected<const Offer*, std::string> offered(const core::JsonValue& args);
    std::expected<void, std::string> download(const Offer& offer);
    std::expected<void, std::string> install(const Offer& offer);
};

Updater::Updater(UpdaterSettings settings) : state_(std::make_unique<State>()) {
    state_->key = parse_minisign_public_key_base64(settings.pubkey_base64);
    state_->settings = std::move(settings);
}

Updater::~Updater() = default;

std::expected<core::JsonValue, std::string> Updater::State::check(const core::JsonValue& args) {
    if (!args.is_null() && !(args.is_object() && args.as_object().empty())) {
        return Failure("update check takes no arguments");
    }
    // Whatever this check finds, what an earlier one offered is no longer current.
    offer.reset();
    package.reset();

    const auto endpoint = net::parse_url(settings.endpoint);
    if (!endpoint || endpoint->scheme() != net::Scheme::Https) {
        return Failure("update check failed: the update address is not a valid https address");
    }
    auto body = fetch(settings.http, *endpoint, max_update_feed_size,
                      "update check failed: the update feed");
    if (!body) return Failure(std::move(body.error()));

    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto feed = parse_update_feed(text);
    // The parser's messages name keys and faults, never the feed's own values.
    if (!feed) return Failure("update check failed: " + feed.error().message);

    auto update = select_update(std::move(*feed), settings.running_version);
    if (!update) return core::JsonValue(nullptr);

    const std::uint64_t rid = ++last_rid;
    core::JsonObject result{
        {"rid", core::JsonValue(rid)},
        {"currentVersion", core::JsonValue(settings.running_version.to_string())},
        {"version", core::JsonValue(update->version.to_string())},
        {"date", optional_text(update->pub_date)},
        {"body", optional_text(update->notes)},
    };
    offer = Offer{rid, std::move(*update)};
    return core::JsonValue(std::move(result));
}

std::expected<const Updater::State::Offer*, std::string> Updater::State::offered(
    const core::JsonValue& args) {
    const auto rid = read_rid(args);
    if (!rid) return Failure(rid.error());
    if (!offer || offer->rid != *rid) {
        return Failure("update failed: no update is offered under this id");
    }
    return &*offer;
}

std::expected<void, std::string> Updater::State::download(const Offer& current) {
    package.reset();
    if (!key) return Failure("update download failed: the update key is malformed");
    // A package signed by another key is refused before it is fetched.
    if (current.feed.signature.key_id != key->key_id) {
        return Failure("update download failed: " +
                       std::string(to_string(MinisignError::KeyIdMismatch)));
    }
    auto body = fetch(settings.http, current.feed.url, max_update_package_size,
                      "update download failed: the update package");
    if (!body) return Failure(std::move(body.error()));
    if (auto verified = verify_minisign(*key, current.feed.signature, *body); !verified) {
        return Failure("update download failed: " + std::string(to_string(verified.error())));
    }
    package = std::move(*body);
    return {};
}

std::expected<void, std::string> Updater::State::install(const Offer& current) {
    if (!package || !key) return Failure("update install failed: the update was not downloaded");
    // The installer checks the signature once more before it writes, so nothing unverified can
    // reach the executable even if this state were wrong.
    auto installed = install_update(settings.executable, *package, *key, current.feed.signature);
    if (!installed) {
        // An I/O failure's text already says it is one of the install.
        if (installed.error().kind == UpdateInstallError::Kind::Io) {
            return Failure(installed.error().message());
        }
        return Failure("update install failed: " + installed.error().message());
    }
    package.reset();
    return {};
}

std::expected<core::JsonValue, std::string> Updater::handle(std::string_view command,
                                                            const core::JsonValue& args) {
    const auto guard = state_->lock.lock();
    State& state = *state_;
    if (command == "check") return state.check(args);

    const bool download = command == "download" || command == "download_and_install";
    const bool install = command == "install" || command == "download_and_install";
    if (!download && !install) return Failure("unknown updater command");

    const auto current = state.offered(args);
    if (!current) return Failure(current.error());
    if (download) {
        if (auto done = state.download(**current); !done) return Failure(std::move(done.error()));
    }
    if (install) {
        if (auto done = state.install(**current); !done) return Failure(std::move(done.error()));
    }
    return core::JsonValue(nullptr);
}

}  // namespace tamsel::shell
