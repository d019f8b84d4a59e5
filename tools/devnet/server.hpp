// The stand-in network's HTTPS/1.1 server: raw OpenSSL on loopback sockets, one thread per
// connection, keep-alive, and a strict request reader (see request_parser.hpp).
//
//     auto server = Server::start({.identity = leaf}).value();
//     server->route({"GET", "releases.localhost", "/launcher-updates/stable/latest.json"},
//                   [](const Request&) { return Response::json(200, feed); });
//     server->inject({"GET", "releases.localhost", "/launcher-updates/stable/latest.json"},
//                    Response::error(503, "unavailable"));            // the next answer only
//     // a client connects with CURLOPT_CONNECT_TO server->connect_to("releases.localhost")
//     auto seen = server->wait_for_requests(1);
//
// Answering a request, in this order: an injected answer whose key matches (oldest first, each for
// its remaining count), else the first route whose key matches, in the order routes were added (a
// route added again with an equal key replaces the old handler in place), else the fallback, by
// default a 404 {"error":"not found"}. A handler that throws answers 500.
//
// A HEAD request is answered with its Response's head alone (Content-Length still that of the
// body); a Script is written as it stands.
//
// Malformed requests get 400 (431 for a head over the limit, 413 for a body over it, 501 for a
// chunked request body) and the connection is closed; they are not logged as requests.
//
// Every request read in full is appended to the log before its handler runs, so a test can wait
// for a request whose answer stalls. All members may be called from any thread at any time.
//
// stop() wakes every wait of the server's own (reads, writes, script pauses and stalls, a
// handler's Request::wait_unless_stopped) and joins every thread. A handler blocked elsewhere
// delays stop() until it returns: handlers that wait must wait through their Request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/error.hpp"
#include "devnet/http_message.hpp"
#include "devnet/routing.hpp"
#include "devnet/tls_authority.hpp"

namespace tamsel::devnet {

struct ServerOptions {
    // The certificate and key the server presents to every client.
    TlsIdentity identity;
    // A numeric IPv4 or IPv6 address; port 0 picks a free one.
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    std::size_t max_head_bytes = 64 * 1024;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Keep every request (with its body) in the log. A long-running server that only needs the
    // observer turns this off, so its memory does not grow with every request.
    bool record_requests = true;
    // Bytes per second that each connection may send, heads and bodies alike, as on a server that
    // throttles per connection (throttle.hpp); 0 for no limit. Scripted pauses and trickles come
    // on top.
    std::uint64_t throttle_bytes_per_second = 0;
};

// What the server did with one request, for the observer.
struct Exchange {
    const Request& request;
    // The Response's status, the status of a Script::plain, or 0 for any other Script.
    int status = 0;
};

class Server {
public:
    // Binds, listens and starts accepting. Fails when the identity does not load or the address
    // cannot be bound.
    static std::expected<std::unique_ptr<Server>, Error> start(ServerOptions options);

    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // The CURLOPT_CONNECT_TO mapping that sends "host:443" here: "host:443:127.0.0.1:<port>".
    std::string connect_to(std::string_view host) const;

    void route(RouteKey key, Handler handler);
    // Answers the next `count` requests that match `key` with `answer` (or `handler`), ahead of
    // the routes.
    void inject(RouteKey key, Answer answer, std::size_t count = 1);
    void inject(RouteKey key, Handler handler, std::size_t count = 1);
    // Forgets the injected answers not yet used.
    void clear_injected();
    // Answers requests that no route takes.
    void set_fallback(Handler handler);
    // What the routes (or the fallback) answer `request` with, passing over the injected answers:
    // how an injected fault gets the answer it reshapes.
    Answer route_answer(const Request& request) const;
    // Presents `identity` instead of the server's own to clients that ask for `host` by SNI (a
    // certificate that does not name the host, for tests of its refusal); nullopt goes back to
    // the server's own. Fails when the identity does not load.
    std::expected<void, Error> present_for_host(std::string host,
                                                std::optional<TlsIdentity> identity);
    // Called on the connection's thread for every request once its answer is chosen and before it
    // is written (the program's request log). Must not block.
    void set_observer(std::function<void(const Exchange&)> observer);

    // The requests read so far, oldest first.
    std::vector<Request> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests are in the log (or `timeout` passes), then returns the
    // log as it stands; the caller checks its size.
    std::vector<Request> wait_for_requests(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    void clear_requests();
    // Waits until at least `count` answers have reached a scripted stall, with every byte the
    // script wrote before it handed to the connection (or `timeout` passes); returns how many have.
    std::size_t wait_for_stalls(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Connections accepted so far.
    std::uint64_t connection_count() const;

    // Idempotent; see above.
    void stop();

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::devnet
