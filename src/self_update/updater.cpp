/*
 * Carries out the updater commands on one State that Updater::handle locks for the whole call. A
 * check reads the feed and stores an offer under a new rid; a download fetches and verifies that
 * offer's package into memory; an install hands the kept bytes to install_update. Offer and
 * package survive between calls, so the order check, download, install is enforced by what State
 * holds at that moment. Each step reports failure as an UpdaterError, which handle passes on
 * unchanged.
 */
#include "self_update/updater.hpp"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "concurrency/fair_mutex.hpp"
#include "core/json_record.hpp"
#include "self_update/minisign.hpp"
#include "self_update/update_feed.hpp"
#include "self_update/update_install.hpp"

namespace tamsel::self_update {
namespace {

// The arguments of check: no keys.
struct CheckArguments {};

// The arguments of download, install and download_and_install.
struct RidArguments {
    // Zero matches no offer, because the first rid given out is 1.
    std::uint64_t rid = 0;
};

// What check answers when the feed offers a newer release.
struct UpdateOffer {
    std::uint64_t rid = 0;
    std::string currentVersion;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};

}  // namespace
}  // namespace tamsel::self_update

// These specialisations sit outside tamsel::self_update because a template can only be specialised
// from a namespace enclosing its own, here tamsel::core. They must also come before the code below
// that reads or writes the records.
template <>
struct tamsel::core::JsonRecord<tamsel::self_update::CheckArguments> {
    static constexpr std::string_view name = "UpdateCheckArguments";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct tamsel::core::JsonRecord<tamsel::self_update::RidArguments> {
    static constexpr std::string_view name = "UpdateArguments";
    static constexpr auto fields =
        std::make_tuple(json_field("rid", &tamsel::self_update::RidArguments::rid));
};

template <>
struct tamsel::core::JsonRecord<tamsel::self_update::UpdateOffer> {
    static constexpr std::string_view name = "UpdateOffer";
    static constexpr auto fields = std::make_tuple(
        json_field("rid", &tamsel::self_update::UpdateOffer::rid),
        json_field("currentVersion", &tamsel::self_update::UpdateOffer::currentVersion),
        json_field("version", &tamsel::self_update::UpdateOffer::version),
        json_field("date", &tamsel::self_update::UpdateOffer::date),
        json_field("body", &tamsel::self_update::UpdateOffer::body));
};

namespace tamsel::self_update {
namespace {

constexpr std::chrono::milliseconds connect_timeout{10'000};
constexpr std::chrono::milliseconds total_timeout{60'000};

using Failure = std::unexpected<UpdaterError>;

constexpr std::string_view check_arguments_text = "update check takes no arguments";
constexpr std::string_view rid_arguments_text = "updater arguments must be {rid}";

// Reads a command's arguments as `Record`. They are an object, as every call's arguments are
// (check also takes none at all); `what` opens the refusal, the mapper's message ends it.
template <class Record>
std::expected<Record, UpdaterError> read_arguments(const core::JsonValue& args,
                                                   std::string_view what, bool null_allowed) {
    // Null skips the record reader and yields a default Record; only check allows it.
    if (null_allowed && args.is_null()) return Record{};
    // A value that is not an object is turned into the reader's own error type, so one branch
    // below words both kinds of refusal.
    auto read = args.is_object() ? core::from_json<Record>(args)
                                 : std::expected<Record, core::JsonError>(std::unexpected(
                                       core::detail::invalid_type(args, "an object")));
    if (!read) {
        return Failure(UpdaterError(UpdaterErrorKind::InvalidArguments,
                                    std::string(what) + ": " + read.error().message));
    }
    return std::move(*read);
}

// One GET under the updater's transport rules: only a 2xx answer of at most `max` bytes.
// Failure texts start with `what` ("the update feed").
std::expected<std::vector<std::uint8_t>, std::string> fetch(const net::HttpSettings& base,
                                                            const net::Url& url, std::size_t max,
                                                            std::string_view what) {
    // A copy, so the time-outs apply to this request alone and the settings held in State stay as
    // configured.
    net::HttpSettings settings = base;
    settings.connect_timeout = connect_timeout;
    settings.total_timeout = total_timeout;
    auto session = net::HttpSession::create(std::move(settings));
    if (!session) {
        return std::unexpected(std::string(what) + " could not be fetched: " +
                               std::string(net::to_string(session.error().kind)));
    }
    const net::HttpRequest request{net::HttpMethod::Get, url, {}, {}, {}, {}};
    // Tells an answer turned down by the rules (status or size) from a transfer that failed by
    // itself, which leaves None here.
    net::FetchLimitError refusal = net::FetchLimitError::None;
    auto fetched = net::fetch_bounded(*session, request, max, nullptr, &refusal,
                                      net::FetchStatuses::SuccessOnly);
    switch (refusal) {
        case net::FetchLimitError::NotSuccess: {
            // The status comes from the response head carried in the error; without one the text
            // reads "answered with status 0".
            const int status = !fetched && fetched.error().head ? fetched.error().head->status : 0;
            return std::unexpected(std::string(what) + " answered with status " +
                                   std::to_string(status));
        }
        case net::FetchLimitError::DeclaredTooLarge:
        case net::FetchLimitError::TooLarge:
            return std::unexpected(std::string(what) + " is too large");
        // None does not mean success: a failed transfer is caught after the switch.
        case net::FetchLimitError::None:
            break;
    }
    if (!fetched) {
        return std::unexpected(std::string(what) + " could not be fetched: " +
                               std::string(net::to_string(fetched.error().kind)));
    }
    return std::move(fetched->body);
}

}  // namespace

std::string UpdaterError::to_string() const {
    switch (kind_) {
        case UpdaterErrorKind::UnknownCommand:
            return "unknown updater command";
        // The detail is already the whole sentence, built by read_arguments, so it gets no prefix.
        case UpdaterErrorKind::InvalidArguments:
            return detail_;
        case UpdaterErrorKind::NotOffered:
            return "update failed: no update is offered under this id";
        case UpdaterErrorKind::NotDownloaded:
            return "update install failed: the update was not downloaded";
        case UpdaterErrorKind::CheckFailed:
            return "update check failed: " + detail_;
        case UpdaterErrorKind::DownloadFailed:
            return "update download failed: " + detail_;
        case UpdaterErrorKind::InstallFailed:
            // An I/O failure's text already says it is one of the install.
            return detail_.starts_with("update install failed")
                       ? detail_
                       : "update install failed: " + detail_;
    }
    // Reached only if kind_ holds a value outside the cases above.
    return detail_;
}

// Its methods do not lock; they rely on Updater::handle holding the lock, and a call from anywhere
// else would need to take it first.
struct Updater::State {
    UpdaterSettings settings;
    // The parse result is kept even when it is an error, so a malformed key does not stop
    // construction or a check; download is where it is reported.
    std::expected<MinisignPublicKey, MinisignError> key;

    // Every call holds this across its network and disk work, so calls run one after another in
    // the order they came.
    concurrency::FairMutex lock;

    // The release the latest check offered; a later check replaces (or clears) it, so an older
    // rid stops working.
    struct Offer {
        std::uint64_t rid = 0;
        UpdateFeed feed;
    };
    // Empty until a check finds a newer release. A package is only ever kept while this is set.
    std::optional<Offer> offer;
    // The verified package of the current offer, once downloaded.
    std::optional<std::vector<std::uint8_t>> package;
    // Never reset, so a rid is not handed out twice: two successful offers get 1 and 2, even with
    // empty checks between them.
    std::uint64_t last_rid = 0;

    std::expected<core::JsonValue, UpdaterError> check(const core::JsonValue& args);
    // The pointer refers into the offer member and is good until the next check resets it.
    std::expected<const Offer*, UpdaterError> offered(const core::JsonValue& args);
    std::expected<void, UpdaterError> download(const Offer& offer);
    std::expected<void, UpdaterError> install(const Offer& offer);
};

Updater::Updater(UpdaterSettings settings) : state_(std::make_unique<State>()) {
    // Has to run before the next line, which moves settings away.
    state_->key = parse_minisign_public_key_base64(settings.pubkey_base64);
    state_->settings = std::move(settings);
}

// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares it.
Updater::~Updater() = default;

std::expected<core::JsonValue, UpdaterError> Updater::State::check(const core::JsonValue& args) {
    // Bad arguments return before the resets below, so a malformed check leaves the current offer
    // and package usable. Any later failure leaves neither.
    if (auto read = read_arguments<CheckArguments>(args, check_arguments_text, true); !read) {
        return Failure(std::move(read.error()));
    }
    // Whatever this check finds, what an earlier one offered is no longer current.
    offer.reset();
    package.reset();

    const auto endpoint = net::parse_url(settings.endpoint);
    if (!endpoint || endpoint->scheme() != net::Scheme::Https) {
        return Failure(UpdaterError(UpdaterErrorKind::CheckFailed,
                                    "the update address is not a valid https address"));
    }
    auto body = fetch(settings.http, *endpoint, max_update_feed_size, "the update feed");
    if (!body) return Failure(UpdaterError(UpdaterErrorKind::CheckFailed, std::move(body.error())));

    // A view of body's bytes, not a copy, so body has to outlive the parse.
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto feed = parse_update_feed(text);
    // The parser's messages name keys and faults, never the feed's own values.
    if (!feed)
        return Failure(UpdaterError(UpdaterErrorKind::CheckFailed, feed.error().to_string()));

    auto update = select_update(std::move(*feed), settings.running_version);
    // Nothing newer is a success answered with null; the offer stays empty and no rid is used up.
    if (!update) return core::JsonValue(nullptr);

    const std::uint64_t rid = ++last_rid;
    // Copies its fields out of update before update is moved into the offer below.
    const UpdateOffer answer{
        .rid = rid,
        .currentVersion = settings.running_version.to_string(),
        .version = update->version.to_string(),
        .date = update->pub_date,
        .body = update->notes,
    };
    offer = Offer{rid, std::move(*update)};
    return core::to_json(answer);
}

std::expected<const Updater::State::Offer*, UpdaterError> Updater::State::offered(
    const core::JsonValue& args) {
    const auto read = read_arguments<RidArguments>(args, rid_arguments_text, false);
    if (!read) return Failure(read.error());
    // No offer and a stale rid get the same refusal: after a second offer as rid 2, a call with
    // rid 1 ends here.
    if (!offer || offer->rid != read->rid)
        return Failure(UpdaterError(UpdaterErrorKind::NotOffered));
    return &*offer;
}

// Clears the kept package first, so a failed repeat download leaves nothing to install, even if an
// earlier one succeeded.
std::expected<void, UpdaterError> Updater::State::download(const Offer& current) {
    package.reset();
    const auto fail = [](std::string detail) {
        return Failure(UpdaterError(UpdaterErrorKind::DownloadFailed, std::move(detail)));
    };
    if (!key) return fail("the update key is malformed");
    // A package signed by another key is refused before it is fetched.
    if (current.feed.signature.key_id != key->key_id) {
        return fail(std::string(to_string(MinisignError::KeyIdMismatch)));
    }
    // The whole package is held in memory, up to max_update_package_size.
    auto body =
        fetch(settings.http, current.feed.url, max_update_package_size, "the update package");
    if (!body) return fail(std::move(body.error()));
    // Runs before the bytes are stored, so package holds only data that passed this check.
    if (auto verified = verify_minisign(*key, current.feed.signature, *body); !verified) {
        return fail(std::string(to_string(verified.error())));
    }
    package = std::move(*body);
    return {};
}

// A failed install keeps the package, so the page can retry without downloading again. A
// successful one drops it but leaves the offer: a second install answers NotDownloaded until the
// same rid is downloaded again.
std::expected<void, UpdaterError> Updater::State::install(const Offer& current) {
    // The key is tested as well because it is dereferenced below.
    if (!package || !key) return Failure(UpdaterError(UpdaterErrorKind::NotDownloaded));
    // The installer checks the signature once more before it writes, so nothing unverified can
    // reach the executable even if this state were wrong.
    auto installed = install_update(settings.executable, *package, *key, current.feed.signature);
    if (!installed) {
        return Failure(
            UpdaterError(UpdaterErrorKind::InstallFailed, installed.error().to_string()));
    }
    package.reset();
    return {};
}

std::expected<core::JsonValue, UpdaterError> Updater::handle(std::string_view command,
                                                             const core::JsonValue& args) {
    // Held until the function returns, which also keeps the pointer from offered valid through
    // both steps.
    const auto guard = state_->lock.lock();
    State& state = *state_;
    if (command == "check") return state.check(args);

    // download_and_install sets both flags and so runs both steps in order; the other two commands
    // set one each.
    const bool download = command == "download" || command == "download_and_install";
    const bool install = command == "install" || command == "download_and_install";
    // Rejected before the arguments are looked at, so an unknown command with a bad rid reports
    // the command.
    if (!download && !install) return Failure(UpdaterError(UpdaterErrorKind::UnknownCommand));

    const auto current = state.offered(args);
    if (!current) return Failure(current.error());
    if (download) {
        // Returning here keeps a failed download from going on to the install.
        if (auto done = state.download(**current); !done) return Failure(std::move(done.error()));
    }
    if (install) {
        if (auto done = state.install(**current); !done) return Failure(std::move(done.error()));
    }
    return core::JsonValue(nullptr);
}

}  // namespace tamsel::self_update
