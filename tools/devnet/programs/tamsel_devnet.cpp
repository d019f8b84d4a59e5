// tamsel-devnet [--listen ADDRESS:PORT] [--ca FOLDER] [--offer-update VERSION [--update-package
// FILE]] [release and fault options, see `usage`]: serves the stand-in network over HTTPS until
// SIGINT or SIGTERM, under the real host names with a leaf of the test CA in FOLDER (made there
// once if missing). With --offer-update the update feed offers release VERSION (its package
// FILE's bytes, or a small stand-in script) until that package has been fetched once. A demo game
// release of the chosen shape is served for both channels; --fault orders and the control host
// script faults on chosen routes, and --throttle caps every connection's rate. The leaf's
// certificate (never its key) is saved as FOLDER/server.pem before the first connection, for
// clients that can accept one certificate but not a CA (the launcher's web view). One line per
// request goes to stdout: never a body, never a header value.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/control_routes.hpp"
#include "devnet/release_builder.hpp"
#include "devnet/release_routes.hpp"
#include "devnet/route_faults.hpp"
#include "devnet/server.hpp"
#include "devnet/stand_in_network.hpp"
#include "devnet/tls_authority.hpp"
#include "platform/atomic_file_writer.hpp"
#include "platform/fs.hpp"

namespace {

using namespace tamsel::devnet;

struct Arguments {
    std::string address = "127.0.0.1";
    std::uint16_t port = 443;
    std::string ca_folder = TAMSEL_DEVNET_DEFAULT_CA_DIR;
    std::optional<std::string> offered_version;
    std::optional<std::string> update_package;
    std::string release_shape = "demo";
    std::optional<std::uint64_t> release_seed;
    std::optional<std::uint64_t> release_files;
    std::optional<std::uint64_t> release_bytes;
    std::vector<FaultOrder> faults;
    std::optional<std::uint64_t> throttle;
};

constexpr const char* usage =
    "usage: tamsel-devnet [--listen ADDRESS:PORT] [--ca FOLDER] [--offer-update VERSION "
    "[--update-package FILE]]\n"
    "                     [--release-shape SHAPE | --release-files N --release-bytes M]\n"
    "                     [--release-seed S] [--fault JSON]... [--throttle BYTES_PER_SECOND]\n"
    "  --listen          numeric address and port to serve on (default 127.0.0.1:443; port 0 "
    "picks one)\n"
    "  --ca              folder of the test CA, made there if missing "
    "(default " TAMSEL_DEVNET_DEFAULT_CA_DIR
    ")\n"
    "  --offer-update    the update feed offers this release, signed with the stand-in update "
    "key,\n"
    "                    until its package has been fetched once (then this build's own "
    "version)\n"
    "  --update-package  the offered release's package (default: a small stand-in script)\n"
    "  --release-shape   the game release served: demo (default: about 300 files, a few MB),\n"
    "                    bench (1,000 small files and 4 x 256 MiB), bench-small (the 1,000\n"
    "                    small files), bench-large (4 x 256 MiB), bench-medium (100 x 10 MiB),\n"
    "                    bench-scale (200,000 small files; its id and sequence are the seed's)\n"
    "                    or launch (the demo release with a 300 MiB class path); its contents\n"
    "                    are generated from the seed, so no size costs disk\n"
    "  --release-seed    the seed of the release's contents (default 1)\n"
    "  --release-files   a release of this many files instead (with --release-bytes)\n"
    "  --release-bytes   ... of about this many bytes in all\n"
    "  --fault JSON      a scripted fault for the next requests of a route, e.g.\n"
    "                    '{\"host\":\"localhost\",\"path\":\"/sha256/*\",\"count\":2,"
    "\"status\":503,\"headers\":{\"Retry-After\":\"2\"}}'\n"
    "                    (repeatable). Keys: host, path (\"*\" at the end takes the rest), method\n"
    "                    (GET), count (1), status, headers, retryAfterDateIn (seconds), delayMs,\n"
    "                    head (false: no answer at all before the end), contentLength or\n"
    "                    lengthDelta (a lying length), bodyBytes (cut the body), trickle\n"
    "                    {bytes, intervalMs}, end (complete, close, drop, reset, stall)\n"
    "  --throttle        every connection sends at most this many bytes a second (1 to 2^40),\n"
    "                    so a client gets more bandwidth by opening more connections\n"
    "A running network takes the same orders at https://control.localhost/faults (POST; DELETE\n"
    "forgets them), and {\"host\":H,\"certificate\":\"wrong-host\"|\"own\"} at\n"
    "https://control.localhost/certificates (POST): the certificate presented for H.\n";

// The release of a --release-shape name, or nullopt for a name that is none.
std::optional<ReleaseShape> named_shape(std::string_view name) {
    if (name == "demo") return ReleaseShape::demo();
    if (name == "bench") return ReleaseShape::bench();
    if (name == "bench-small") return ReleaseShape::small_files_bench();
    if (name == "bench-large") return ReleaseShape::large_files_bench();
    if (name == "bench-medium") return ReleaseShape::medium_files_bench();
    if (name == "bench-scale") return ReleaseShape::scale_bench();
    if (name == "launch") return ReleaseShape::launch_bench();
    return std::nullopt;
}

bool parse_count(std::string_view text, std::optional<std::uint64_t>& out) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

// "127.0.0.1:443" or "[::1]:443".
bool parse_listen(std::string_view text, Arguments& arguments) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value > 65535) {
        return false;
    }
    // Numeric only: a name would need resolving, and the stand-in network is never elsewhere.
    const std::string address(host);
    in6_addr scratch;
    if (::inet_pton(AF_INET, address.c_str(), &scratch) != 1 &&
        ::inet_pton(AF_INET6, address.c_str(), &scratch) != 1) {
        return false;
    }
    arguments.address = address;
    arguments.port = static_cast<std::uint16_t>(value);
    return true;
}

// Bytes a terminal would act on are shown as "?".
std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// The launcher executable is far smaller; the updater refuses anything over 256 MiB anyway.
constexpr std::size_t max_package_bytes = 256 * 1024 * 1024;

// The certificate the server presents, beside the CA that issued it.
constexpr std::string_view server_certificate_file_name = "server.pem";

std::string describe(const tamsel::platform::IoError& error) {
    if (error.os_code) return std::strerror(*error.os_code);
    return error.message;
}

// Replaces `path` whole (mode 0644), so a reader never sees half a certificate.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content) {
    auto writer = tamsel::platform::AtomicFileWriter::open(path);
    if (!writer) return std::unexpected(describe(writer.error()));
    if (::fchmod(writer->file().native_handle(), 0644) != 0) {
        return std::unexpected(std::strerror(errno));
    }
    if (auto written = writer->file().write_all(content); !written) {
        return std::unexpected(describe(written.error()));
    }
    if (auto committed = writer->commit(); !committed) {
        return std::unexpected(describe(committed.error()));
    }
    return {};
}

// Puts back what server.pem held before a start that failed: another instance may still be
// serving the certificate it names.
void restore_file(const std::filesystem::path& path, const std::optional<std::string>& earlier) {
    std::expected<void, std::string> restored;
    if (earlier) {
        restored = replace_file(path, *earlier);
    } else if (auto removed = tamsel::platform::remove_file(path); !removed) {
        restored = std::unexpected(describe(removed.error()));
    }
    if (!restored) {
        std::fprintf(stderr, "tamsel-devnet: cannot restore %s: %s\n", path.c_str(),
                     restored.error().c_str());
    }
}

std::mutex output;

void log_exchange(const Exchange& exchange) {
    const Request& request = exchange.request;
    std::string line =
        printable(request.method) + " " + printable(request.host) + printable(request.path);
    if (!request.query.empty()) line += "?" + printable(request.query);
    line += exchange.status == 0 ? " scripted" : " " + std::to_string(exchange.status);
    line += '\n';
    std::lock_guard lock(output);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// The status main ends with when it stops before serving (0 after --help, 2 for arguments it
// refuses, 1 when something it needs cannot be had), its reason already on stderr.
using ExitStatus = int;

ExitStatus failed(const Error& error) {
    std::fprintf(stderr, "tamsel-devnet: %s\n", error.message.c_str());
    return 1;
}

bool takes_value(std::string_view option) {
    return option == "--listen" || option == "--ca" || option == "--offer-update" ||
           option == "--update-package" || option == "--throttle" || option == "--release-shape" ||
           option == "--release-seed" || option == "--release-files" ||
           option == "--release-bytes" || option == "--fault";
}

// Takes the value of one option into `arguments`; false, with the reason on stderr, for a value
// the option does not take.
bool take_option(std::string_view option, const char* value_text, Arguments& arguments) {
    const std::string_view value = value_text;
    if (option == "--release-shape") {
        if (!named_shape(value)) {
            std::fprintf(stderr,
                         "tamsel-devnet: --release-shape is demo, bench, bench-small, "
                         "bench-large, bench-medium, bench-scale or launch\n");
            return false;
        }
        arguments.release_shape = value;
        return true;
    }
    if (option == "--throttle") {
        if (!parse_count(value, arguments.throttle) || *arguments.throttle == 0 ||
            *arguments.throttle > (1ULL << 40)) {
            std::fprintf(stderr,
                         "tamsel-devnet: --throttle takes bytes per second, 1 to 2^40, "
                         "not %s\n",
                         printable(value).c_str());
            return false;
        }
        return true;
    }
    if (option == "--fault") {
        auto order = parse_fault_order(value);
        if (!order) {
            std::fprintf(stderr, "tamsel-devnet: --fault: %s\n", printable(order.error()).c_str());
            return false;
        }
        arguments.faults.push_back(std::move(*order));
        return true;
    }
    if (option == "--release-seed" || option == "--release-files" || option == "--release-bytes") {
        auto& target = option == "--release-seed"    ? arguments.release_seed
                       : option == "--release-files" ? arguments.release_files
                                                     : arguments.release_bytes;
        if (!parse_count(value, target)) {
            std::fprintf(stderr, "tamsel-devnet: %s takes a whole number, not %s\n",
                         std::string(option).c_str(), printable(value).c_str());
            return false;
        }
        return true;
    }
    if (option == "--ca") {
        arguments.ca_folder = value;
        return true;
    }
    if (option == "--offer-update") {
        if (!is_release_version_text(value)) {
            std::fprintf(stderr, "tamsel-devnet: not a release version: %s\n",
                         printable(value).c_str());
            return false;
        }
        arguments.offered_version = value;
        return true;
    }
    if (option == "--update-package") {
        arguments.update_package = value;
        return true;
    }
    if (parse_listen(value, arguments)) return true;
    std::fprintf(stderr, "tamsel-devnet: not ADDRESS:PORT: %s\n", value_text);
    return false;
}

// The options that only make sense together or within bounds; false, with the reason on stderr.
bool options_agree(const Arguments& arguments) {
    if (arguments.update_package && !arguments.offered_version) {
        std::fprintf(stderr, "tamsel-devnet: --update-package needs --offer-update\n");
        return false;
    }
    if (arguments.release_files.has_value() != arguments.release_bytes.has_value()) {
        std::fprintf(stderr, "tamsel-devnet: --release-files and --release-bytes go together\n");
        return false;
    }
    if (arguments.release_files &&
        (*arguments.release_files > 200'000 || *arguments.release_bytes > (64ULL << 30))) {
        std::fprintf(stderr, "tamsel-devnet: at most 200000 files and 64 GiB\n");
        return false;
    }
    return true;
}

std::expected<Arguments, ExitStatus> read_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return std::unexpected(0);
        }
        if (takes_value(argument) && i + 1 < argc) {
            if (!take_option(argument, argv[++i], arguments)) return std::unexpected(2);
            continue;
        }
        std::fprintf(stderr, "tamsel-devnet: unknown argument %s\n%s", argv[i], usage);
        return std::unexpected(2);
    }
    if (!options_agree(arguments)) return std::unexpected(2);
    return arguments;
}

// The launcher update the feed offers, if any. Its package is read whole before anything is
// served: a launcher may replace the file by installing it.
std::expected<std::optional<UpdateRelease>, ExitStatus> offered_update(const Arguments& arguments) {
    if (!arguments.offered_version) return std::nullopt;
    UpdateRelease release{*arguments.offered_version, {}};
    if (arguments.update_package) {
        auto package =
            tamsel::platform::read_file_limited(*arguments.update_package, max_package_bytes);
        if (!package) {
            const std::string why = package.error().too_large() ? std::string("larger than 256 MiB")
                                                                : describe(package.error().io);
            std::fprintf(stderr, "tamsel-devnet: cannot read %s: %s\n",
                         arguments.update_package->c_str(), why.c_str());
            return std::unexpected(1);
        }
        release.package = std::move(*package);
    } else {
        release.package =
            "#!/bin/sh\necho 'Tamsel stand-in launcher package " + release.version + "'\n";
    }
    return release;
}

// Blocks SIGINT and SIGTERM on this thread; every thread the server starts inherits the mask, so
// the signals reach the sigwait that ends the serving.
sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// The game release the options ask for.
ReleaseShape release_shape(const Arguments& arguments) {
    ReleaseShape shape = *named_shape(arguments.release_shape);
    if (arguments.release_files) {
        shape = ReleaseShape::sized(static_cast<std::size_t>(*arguments.release_files),
                                    *arguments.release_bytes);
    }
    if (arguments.release_seed) shape.seed = *arguments.release_seed;
    if (arguments.release_seed && arguments.release_shape == "bench-scale" &&
        !arguments.release_files) {
        shape = ReleaseShape::scale_bench(*arguments.release_seed);
    }
    return shape;
}

struct Network {
    std::vector<std::string> names;
    std::vector<std::shared_ptr<const BuiltRelease>> releases;
    std::unique_ptr<Server> server;
};

// The certificates, the releases and the server with every route and fault order. The leaf's
// certificate is saved before the server accepts anything, so whoever reaches the port finds it.
std::expected<Network, ExitStatus> start_network(Arguments& arguments,
                                                 std::optional<UpdateRelease> newer_update) {
    const auto authority = TlsAuthority::load_or_create(arguments.ca_folder);
    if (!authority) return std::unexpected(failed(authority.error()));
    Network network{.names = served_host_names(), .releases = {}, .server = nullptr};
    auto leaf = authority->issue_leaf(network.names);
    // Valid and from the same CA, but for none of the stand-in hosts.
    const std::vector<std::string> wrong_names = {"wrong-host.invalid"};
    auto wrong_leaf = authority->issue_leaf(wrong_names);
    if (!wrong_leaf) return std::unexpected(failed(wrong_leaf.error()));
    auto releases = releases_for_both_channels(release_shape(arguments));
    if (!releases) return std::unexpected(failed(releases.error()));
    if (!leaf) return std::unexpected(failed(leaf.error()));
    const auto certificate_file =
        std::filesystem::path(arguments.ca_folder) / server_certificate_file_name;
    std::optional<std::string> earlier;
    if (auto text = tamsel::platform::read_file_limited(certificate_file, 1024 * 1024)) {
        earlier = std::move(*text);
    }
    if (auto saved = replace_file(certificate_file, leaf->certificate_pem); !saved) {
        std::fprintf(stderr, "tamsel-devnet: cannot write %s: %s\n", certificate_file.c_str(),
                     saved.error().c_str());
        return std::unexpected(1);
    }
    auto server = Server::start({.identity = std::move(*leaf),
                                 .address = arguments.address,
                                 .port = arguments.port,
                                 .record_requests = false,
                                 .throttle_bytes_per_second = arguments.throttle.value_or(0)});
    if (!server) {
        const ExitStatus status = failed(server.error());
        restore_file(certificate_file, earlier);
        return std::unexpected(status);
    }
    network.releases = *releases;
    add_stand_in_routes(**server, StandInOptions{.newer_update = std::move(newer_update),
                                                 .releases = std::move(*releases),
                                                 .wrong_host_identity = std::move(*wrong_leaf)});
    for (auto& order : arguments.faults) {
        inject_fault(**server, order.key, std::move(order.fault), order.count);
    }
    (*server)->set_observer(log_exchange);
    network.server = std::move(*server);
    return network;
}

// What is served where, for whoever started the network.
void announce(const Arguments& arguments, const Network& network) {
    std::string hosts;
    for (const auto& name : network.names) hosts += (hosts.empty() ? "" : ", ") + name;
    std::lock_guard lock(output);
    std::printf("tamsel-devnet: serving %s on %s:%u (CA %s/ca.pem)\n", hosts.c_str(),
                arguments.address.c_str(), static_cast<unsigned>(network.server->port()),
                arguments.ca_folder.c_str());
    for (const auto& release : network.releases) {
        std::printf("tamsel-devnet: release %s (%s, sequence %llu): %zu files, %llu bytes\n",
                    release->manifest.releaseId.c_str(),
                    std::string(tamsel::manifest::to_string(release->manifest.channel)).c_str(),
                    static_cast<unsigned long long>(release->manifest.sequence),
                    release->files.size(), static_cast<unsigned long long>(release->total_bytes));
    }
    if (arguments.throttle) {
        std::printf("tamsel-devnet: every connection throttled to %llu bytes a second\n",
                    static_cast<unsigned long long>(*arguments.throttle));
    }
    if (arguments.offered_version) {
        std::printf("tamsel-devnet: offering launcher update %s until its package is fetched\n",
                    arguments.offered_version->c_str());
    }
    std::fflush(stdout);
}

// Serves until SIGINT or SIGTERM (blocked by block_stop_signals), then stops the server.
ExitStatus serve_until_stopped(Server& server, const sigset_t& signals) {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    std::lock_guard lock(output);
    std::printf("tamsel-devnet: stopped (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = read_arguments(argc, argv);
    if (!arguments) return arguments.error();
    auto newer_update = offered_update(*arguments);
    if (!newer_update) return newer_update.error();
    const sigset_t signals = block_stop_signals();
    auto network = start_network(*arguments, std::move(*newer_update));
    if (!network) return network.error();
    announce(*arguments, *network);
    return serve_until_stopped(*network->server, signals);
}
