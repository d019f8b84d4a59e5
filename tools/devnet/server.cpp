/*
 * Serves scripted HTTP/1.1 answers over TLS, with one thread for each accepted connection. The
 * accept loop hands a socket to `serve`, which reads one request after another, lets `choose` pick
 * a handler (injected entries first, then routes, then the fallback) and gives the handler's
 * result to `answer` for writing. The tables, the log, the worker list and the host contexts are
 * shared between threads under separate mutexes, no two of which are held together here. Handlers
 * and the observer run with none held, so they can call `route` or `inject`. Socket waits and
 * scripted pauses also watch the StopToken, which lets `stop` join the threads.
 */
#include "devnet/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "devnet/request_parser.hpp"
#include "devnet/throttle.hpp"

namespace tamsel::devnet {
namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Offers only HTTP/1.1 when the client proposes protocols; a client that offers none gets none.
int select_http11(SSL*, const unsigned char** out, unsigned char* out_length,
                  const unsigned char* in, unsigned int in_length, void*) {
    // ALPN wire form: a length byte, then the name. It is static because `*out` may point into it
    // after this callback has returned.
    static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, out_length, http11, sizeof http11, in, in_length) !=
        OPENSSL_NPN_NEGOTIATED) {
        // NOACK lets the handshake go on without a chosen protocol, so a client that proposes only
        // others is not refused here.
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

// Builds a context for one identity, both for the server's default and for each host set with
// `present_for_host`, so the two kinds follow the same protocol settings.
std::expected<SslContext, Error> make_context(const TlsIdentity& identity) {
    if (!identity.certificate || !identity.key) {
        return std::unexpected(Error{"the server needs a certificate and its key"});
    }
    SslContext context(SSL_CTX_new(TLS_server_method()));
    if (!context) return std::unexpected(openssl_error("cannot make a TLS context"));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // The key check makes a mismatched pair fail here, with an error for the caller, instead of in
    // every later handshake.
    if (SSL_CTX_use_certificate(context.get(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), identity.key.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        return std::unexpected(openssl_error("cannot load the server's certificate and key"));
    }
    // With partial writes, SSL_write reports progress after a record instead of holding on until
    // the whole piece is out, so `write_all` advances by what it returns.
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A client that closes its socket without a close_notify then reads as an ordinary end of
    // input, not as a TLS failure.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_alpn_select_cb(context.get(), select_http11, nullptr);
    return context;
}

enum class Wait { Ready, Stopped };

// One accepted connection: a non-blocking socket and its TLS state, every wait of which also
// watches the server's stop. With a throttle, everything it writes keeps to the throttle's rate.
class Connection {
public:
    // Takes ownership of both `fd` and `ssl`, but only refers to `stop`, which must outlive the
    // connection.
    Connection(int fd, SSL* ssl, const StopToken& stop, std::optional<Throttle> throttle)
        : fd_(fd), ssl_(ssl), stop_(stop), throttle_(throttle) {}
    // SSL_set_fd leaves the descriptor with the caller, so freeing the TLS state does not close it
    // and both releases are needed. After `drop` the descriptor is -1 and is not closed twice.
    ~Connection() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool handshake() {
        return retry([&] { return SSL_accept(ssl_); }) > 0;
    }

    // Bytes read into `buffer`; 0 when the client closed, the connection failed or the server
    // stops.
    std::size_t read_some(char* buffer, std::size_t size) {
        const int got = retry([&] { return SSL_read(ssl_, buffer, static_cast<int>(size)); });
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    // Returns true only once every byte has been handed to the TLS layer; false means a failure or
    // a stop, possibly after part of the bytes went out. Empty input succeeds without touching the
    // connection.
    bool write_all(std::string_view bytes) {
        using Clock = Throttle::Clock;
        while (!bytes.empty()) {
            // The 1 MiB cap keeps the length within the int that SSL_write takes. `piece` is
            // settled before `retry` starts, because a repeated SSL_write must be given the same
            // length as the one that had to wait.
            std::size_t piece = std::min<std::size_t>(bytes.size(), 1 << 20);
            if (throttle_) {
                piece = std::min(piece, throttle_->piece());
                const auto wait = throttle_->wait_at(Clock::now());
                // Rounding up matters for waits under a millisecond: 400 µs becomes 1 ms, where
                // truncation would give 0 and send early.
                if (wait > Clock::duration::zero() &&
                    !pause(std::chrono::ceil<std::chrono::milliseconds>(wait))) {
                    return false;
                }
            }
            const int put =
                retry([&] { return SSL_write(ssl_, bytes.data(), static_cast<int>(piece)); });
            if (put <= 0) return false;
            // The throttle is charged with what was really written, which can be less than
            // `piece`.
            if (throttle_) throttle_->sent(static_cast<std::size_t>(put), Clock::now());
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }

    // Until the client goes away or the server stops; whatever the client sends meanwhile is
    // read and dropped.
    void stall() {
        char scratch[4096];
        while (read_some(scratch, sizeof scratch) > 0) {
        }
    }

    // False when the server stopped during the pause.
    bool pause(std::chrono::milliseconds duration) { return !stop_.wait_for(duration); }

    // A TLS close_notify, then the socket's end.
    void close_cleanly() {
        // After a fatal TLS error OpenSSL forbids SSL_shutdown, hence the check of `broken_`. The
        // single call sends the close_notify without waiting for the client's own.
        if (ssl_ != nullptr && !broken_) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
        }
        drop();
    }

    // close_cleanly for a connection the client may still be sending on (a refused request): the
    // sending side closes first and what still arrives is read and dropped until the client
    // closes, since closing with unread input would reset the connection and could destroy the
    // answer before the client reads it. The bound only keeps a client that never stops sending
    // from holding the thread; a busy machine's client finishes far inside it.
    void close_lingering() {
        if (fd_ < 0) return;
        if (ssl_ != nullptr && !broken_) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
        }
        ::shutdown(fd_, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char scratch[16 * 1024];
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // The stop descriptor is polled too, so a server that stops does not sit out the 30
            // seconds.
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.poll_descriptor(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || fds[1].revents != 0) break;
            // Reads the raw socket, past the TLS layer, since the bytes are thrown away unread.
            // Zero means the client has closed, and an error ends the wait as well.
            if (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
        }
        drop();
    }

    // The socket's end without a close_notify: the client sees the connection cut.
    void drop() {
        // The -1 marks the connection as finished: `is_open` turns false, `retry` refuses further
        // TLS work and a second call does nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The socket's end with a TCP reset (linger time zero).
    void reset() {
        if (fd_ < 0) return;
        // A reset discards what the kernel still holds, so first let the client have every byte
        // written so far (bounded, far above a busy machine's delivery: a client that reads
        // nothing must not hold the script).
        for (int round = 0; round < 2000; ++round) {
            // SIOCOUTQ gives the bytes in the send queue that the client's side has not
            // acknowledged yet. At 5 ms a round, 2000 rounds bound the wait at about 10 seconds.
            int unsent = 0;
            if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent == 0) break;
            if (stop_.wait_for(std::chrono::milliseconds(5))) break;
        }
        // The fields are l_onoff = 1 and l_linger = 0; with these, close sends a reset in place of
        // the normal ending.
        const linger now{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        drop();
    }

    bool is_open() const { return fd_ >= 0 && !broken_; }

private:
    // Waits without a time limit for the socket or the stop. A hang-up or socket error also comes
    // back as Ready, and the TLS call repeated by `retry` then reports it.
    Wait wait_for(short events) {
        pollfd fds[2] = {{fd_, events, 0}, {stop_.poll_descriptor(), POLLIN, 0}};
        while (true) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Wait::Stopped;
            // Checked before the socket, so a stop wins when both are ready.
            if (fds[1].revents != 0) return Wait::Stopped;
            return Wait::Ready;
        }
    }

    // Runs a TLS operation until it completes, waiting on the socket as it asks; the result is the
    // operation's, or -1 on any failure or stop.
    template <class Operation>
    int retry(Operation operation) {
        if (fd_ < 0 || broken_) return -1;
        while (true) {
            // Tested on every round, so a connection whose socket is always ready still notices
            // the stop.
            if (stop_.stopped()) return -1;
            // SSL_get_error also looks at this thread's error queue, where an entry left by
            // earlier work would make a plain "want read" look like a failure.
            ERR_clear_error();
            const int result = operation();
            if (result > 0) return result;
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // The direction comes from OpenSSL and not from the operation: a read may need the
                // socket to be writable, and a write may need it readable.
                if (wait_for(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) == Wait::Stopped) {
                    return -1;
                }
                continue;
            }
            // A close_notify from the client ends its input but leaves the TLS state usable, so
            // `close_cleanly` can still send one back. Other errors rule that out.
            if (error != SSL_ERROR_ZERO_RETURN) broken_ = true;
            ERR_clear_error();
            return -1;
        }
    }

    // -1 once closed.
    int fd_;
    SSL* ssl_;
    const StopToken& stop_;
    std::optional<Throttle> throttle_;
    // Set by `retry` on a fatal TLS error and never cleared.
    bool broken_ = false;
};

// An entry that overrides the routes for its next `remaining` matching requests. `remaining` is at
// least 1 while the entry is in the list: `inject` ignores a count of 0, and `choose` erases the
// entry when it gets there.
struct Injected {
    RouteKey key;
    Handler handler;
    std::size_t remaining;
};

// The list holds each key at most once, since `Server::route` replaces the handler of an equal
// key.
struct Route {
    RouteKey key;
    Handler handler;
};

// `done` is set as the thread's last act, so joining a worker that has it set hardly waits. The
// thread and the list share the flag, and neither depends on the other's lifetime.
struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// A streamed body, a piece at a time from one reused buffer.
bool write_stream(Connection& connection, const Script::Stream& stream) {
    std::string buffer;
    std::uint64_t offset = stream.offset;
    std::uint64_t left = stream.length;
    while (left > 0) {
        // The last piece is cut to what is left: a length of 100 with pieces of 40 goes out as 40,
        // 40 and 20. `stream.piece` has to be above zero, or `left` would never shrink.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, stream.piece));
        buffer.resize(piece);
        stream.source->read(offset, buffer);
        if (!connection.write_all(buffer)) return false;
        offset += piece;
        left -= piece;
        // The pause falls between pieces only, so the 100-byte example has two pauses and none
        // after its end.
        if (left > 0 && stream.interval.count() > 0 && !connection.pause(stream.interval)) {
            return false;
        }
    }
    return true;
}

Answer not_found(const Request&) {
    return Response::error(404, "not found");
}

}  // namespace

// The server's whole state, kept on the heap at a fixed address: the TLS callback, the acceptor
// and the connection threads hold plain pointers to it, so it must outlive them all.
struct Server::Impl {
    // Written once in `start`, before the acceptor exists, and then read without a lock.
    ServerOptions options;
    SslContext context;
    int listen_fd = -1;
    std::uint16_t port = 0;
    // Shared, not owned outright, because each Request carries a copy and may be kept longer than
    // the server.
    std::shared_ptr<StopToken> stop = std::make_shared<StopToken>();

    mutable std::mutex table_mutex;  // routes, injected, fallback, observer
    std::vector<Route> routes;
    // A list lets `choose` erase a spent entry without moving the others, whose order decides
    // which fault is used first.
    std::list<Injected> injected;
    Handler fallback = not_found;
    std::function<void(const Exchange&)> observer;

    mutable std::mutex log_mutex;
    mutable std::condition_variable log_changed;
    std::vector<Request> log;
    std::size_t stalls = 0;  // answers that reached a scripted stall, under log_mutex

    // Doubles as the source of connection serials, so the first connection is number 1.
    std::atomic<std::uint64_t> connections{0};

    // Contexts presented instead of `context` to clients naming these hosts by SNI. A connection
    // holds a reference to the one it switched to, so replacing it mid-handshake is safe.
    std::mutex identity_mutex;
    std::map<std::string, std::shared_ptr<SSL_CTX>> host_contexts;

    std::mutex workers_mutex;
    std::list<Worker> workers;
    std::thread acceptor;
    std::once_flag stopped;

    ~Impl() {
        // Matters when `start` fails after making the socket; `stop` closes it otherwise and
        // leaves -1.
        if (listen_fd >= 0) ::close(listen_fd);
    }

    // The SNI step: switches the connection to a host's own identity when one is set.
    int pick_identity(SSL* ssl);
    static int pick_identity_callback(SSL* ssl, int*, void* argument) {
        return static_cast<Impl*>(argument)->pick_identity(ssl);
    }
    void accept_loop();
    void serve(int fd, std::uint64_t serial);
    void reap_finished();
    Handler choose(Request& request);
    // Runs an answer; false when the connection must end afterwards.
    bool answer(Connection& connection, const Answer& answer, bool keep_alive, bool head_only);
};

// Runs on the connection's thread during the handshake. A client that sends no name, or one
// without an entry, stays on the default context and is not refused.
int Server::Impl::pick_identity(SSL* ssl) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (name == nullptr) return SSL_TLSEXT_ERR_OK;
    std::shared_ptr<SSL_CTX> chosen;
    {
        std::lock_guard lock(identity_mutex);
        const auto found = host_contexts.find(name);
        if (found == host_contexts.end()) return SSL_TLSEXT_ERR_OK;
        // This copy keeps the context alive between the unlock and SSL_set_SSL_CTX, even if
        // `present_for_host` replaces the entry in that gap.
        chosen = found->second;
    }
    // SSL_set_SSL_CTX takes its own reference, so the connection keeps the context alive.
    SSL_set_SSL_CTX(ssl, chosen.get());
    return SSL_TLSEXT_ERR_OK;
}

// Joins the threads that have finished. It runs only when a new client arrives, so finished
// workers stay in the list until then or until `stop`.
void Server::Impl::reap_finished() {
    std::lock_guard lock(workers_mutex);
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::Impl::accept_loop() {
    // A client that goes away mid-write must give EPIPE, not end the process; connection threads
    // inherit this mask.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop->poll_descriptor(), POLLIN, 0}};
    while (!stop->stopped()) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) break;
        // The listening socket is non-blocking, so a client that vanishes between poll and accept
        // cannot hang the loop. The new socket is made non-blocking as well, which
        // `Connection::retry` relies on to be able to notice a stop.
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that left already is nothing; a shortage of descriptors would make the
            // socket readable again at once, so give it a moment instead of spinning.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED &&
                errno != EINTR) {
                stop->wait_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        // Without this the kernel may hold back small writes to join them, which would blur the
        // timing of trickled bodies.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Takes `workers_mutex` itself, so it has to come before the lock below.
        reap_finished();
        const std::uint64_t serial = ++connections;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(workers_mutex);
        try {
            workers.push_back({std::thread([this, fd, serial, done] {
                                   serve(fd, serial);
                                   done->store(true);
                               }),
                               done});
        } catch (const std::system_error&) {
            ::close(fd);  // no thread to be had: this client is turned away
        }
    }
}

// Picks the handler and fills `request.params` with the captures of the matching key. Keys that
// miss add nothing, because `match_path` appends only on a full match.
Handler Server::Impl::choose(Request& request) {
    std::lock_guard lock(table_mutex);
    for (auto it = injected.begin(); it != injected.end(); ++it) {
        if (matches(it->key, request.method, request.host, request.path, &request.params)) {
            // Copied before the erase, which destroys the entry. Counting down under the lock
            // means that two connections cannot both take the last use of a fault.
            Handler handler = it->handler;
            if (--it->remaining == 0) injected.erase(it);
            return handler;
        }
    }
    for (const auto& route : routes) {
        if (matches(route.key, request.method, request.host, request.path, &request.params)) {
            return route.handler;
        }
    }
    return fallback;
}

bool Server::Impl::answer(Connection& connection, const Answer& chosen, bool keep_alive,
                          bool head_only) {
    if (const auto* response = std::get_if<Response>(&chosen)) {
        const Header* length = find_header(response->headers, "Content-Length");
        const bool framed_by_us =
            length == nullptr && find_header(response->headers, "Transfer-Encoding") == nullptr;
        // The connection can be reused only if the client can tell where the answer ends. A
        // 10-byte body declared as "12" is not exact, so the connection closes after it instead of
        // leaving the client to take the next answer's first bytes for this one. The comparison is
        // on text, so "010" does not count as 10 either.
        const bool framed_exactly =
            framed_by_us ||
            (length != nullptr && find_header(response->headers, "Transfer-Encoding") == nullptr &&
             length->value == std::to_string(response->body.size()));
        const bool keep = keep_alive && framed_exactly && response->trailing_bytes.empty();
        std::string bytes = serialize_response(*response, !keep);
        if (head_only) {
            // A HEAD answer declares the body's length but carries none.
            bytes.resize(bytes.size() - response->body.size() - response->trailing_bytes.size());
        }
        if (!connection.write_all(bytes)) return false;
        return keep;
    }
    const auto& script = std::get<Script>(chosen);
    // Scripts without a plain form run in full, even for HEAD.
    if (head_only && script.plain_form() != nullptr) {
        // The head is the plain script's first step; a HEAD answer carries no body.
        const auto& head = std::get<Script::Write>(script.steps().front());
        return connection.write_all(head.bytes) && keep_alive;
    }
    for (const auto& step : script.steps()) {
        if (const auto* write = std::get_if<Script::Write>(&step)) {
            if (!connection.write_all(write->bytes)) return false;
        } else if (const auto* stream = std::get_if<Script::Stream>(&step)) {
            if (!write_stream(connection, *stream)) return false;
        } else if (const auto* pause = std::get_if<Script::Pause>(&step)) {
            if (!connection.pause(pause->duration)) return false;
        } else if (std::holds_alternative<Script::Stall>(step)) {
            {
                // Counted before the wait begins, so `wait_for_stalls` can report a client that is
                // still hanging.
                std::lock_guard lock(log_mutex);
                ++stalls;
            }
            log_changed.notify_all();
            connection.stall();
            return false;
        } else if (std::holds_alternative<Script::Drop>(step)) {
            connection.drop();
            return false;
        } else {
            connection.reset();
            return false;
        }
    }
    return script.keeps_alive() && keep_alive;
}

// Owns `fd` from the start and closes it on every way out. Until the Connection exists this is
// done by hand; afterwards its destructor does it.
void Server::Impl::serve(int fd, std::uint64_t serial) {
    SSL* ssl = SSL_new(context.get());
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        if (ssl != nullptr) SSL_free(ssl);
        ::close(fd);
        ERR_clear_error();
        return;
    }
    std::optional<Throttle> throttle;
    if (options.throttle_bytes_per_second != 0) throttle.emplace(options.throttle_bytes_per_second);
    Connection connection(fd, ssl, *stop, throttle);
    if (!connection.handshake()) return;

    // Holds bytes received but not used yet. It outlives a single request because one read may
    // bring the start of the next one.
    std::string buffer;
    char chunk[16 * 1024];
    std::uint32_t sequence = 0;
    // Closes with a linger because the refused request's remaining bytes may still be on their
    // way.
    const auto refuse = [&](int status, std::string_view message) {
        connection.write_all(serialize_response(Response::error(status, message), true));
        connection.close_lingering();
    };
    while (connection.is_open()) {
        // Looked for before any read: a pipelined request may already be complete in the buffer,
        // and reading first could wait for bytes that never come.
        std::size_t head_end = find_head_end(buffer);
        while (head_end == std::string::npos) {
            if (buffer.size() > options.max_head_bytes) {
                return refuse(431, "request head too large");
            }
            const std::size_t got = connection.read_some(chunk, sizeof chunk);
            if (got == 0) return;  // the client closed (between requests, or mid-head)
            buffer.append(chunk, got);
            head_end = find_head_end(buffer);
        }
        // The check in the loop runs before each read, so a head that completes within the last
        // chunk can be over the limit by up to 16 KiB. This one measures the head itself.
        if (head_end > options.max_head_bytes) return refuse(431, "request head too large");
        auto head = parse_request_head(std::string_view(buffer).substr(0, head_end));
        if (!head) return refuse(head.error().status, head.error().reason);
        buffer.erase(0, head_end);
        if (head->content_length > options.max_body_bytes) {
            return refuse(413, "request body too large");
        }
        const auto body_size = static_cast<std::size_t>(head->content_length);
        // The interim answer is skipped when the body is already here in full, since the client is
        // then not waiting for it.
        if (head->expects_continue && buffer.size() < body_size) {
            if (!connection.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        while (buffer.size() < body_size) {
            const std::size_t got = connection.read_some(chunk, sizeof chunk);
            if (got == 0) return;
            buffer.append(chunk, got);
        }

        Request request;
        request.method = std::move(head->method);
        request.host = std::move(head->host);
        request.target = std::move(head->target);
        request.path = std::move(head->path);
        request.query = std::move(head->query);
        request.headers = std::move(head->headers);
        // Only this request's bytes are taken; what follows them stays in the buffer for the next
        // round.
        request.body = buffer.substr(0, body_size);
        buffer.erase(0, body_size);
        request.connection = serial;
        request.sequence = ++sequence;
        request.stop = stop;

        // Comes before the logging so that the recorded request includes its captures.
        Handler handler = choose(request);
        if (options.record_requests) {
            {
                std::lock_guard lock(log_mutex);
                // Logged before the handler runs, so `wait_for_requests` sees a request whose
                // handler is still busy.
                log.push_back(request);
            }
            log_changed.notify_all();
        }

        Answer chosen;
        try {
            chosen = handler(request);
        } catch (...) {
            // An exception leaving the thread's function would end the whole process, so it
            // becomes an answer instead.
            chosen = Response::error(500, "handler failed");
        }
        // Copied under the lock and called outside it, so an observer that uses `route` or
        // `inject` does not deadlock on `table_mutex`.
        std::function<void(const Exchange&)> observe;
        {
            std::lock_guard lock(table_mutex);
            observe = observer;
        }
        if (observe) {
            // Stays 0 for a script with no plain form, which has no single status to report.
            int status = 0;
            if (const auto* response = std::get_if<Response>(&chosen)) {
                status = response->status;
            } else if (const auto* plain = std::get<Script>(chosen).plain_form()) {
                status = plain->status;
            }
            // Called before anything is written, so an exchange is reported even if its answer
            // never reaches the client.
            observe(Exchange{request, status});
        }
        if (!answer(connection, chosen, head->keep_alive, request.method == "HEAD")) break;
    }
    // A scripted drop or reset has already closed the socket, and a broken connection must not
    // attempt a close_notify.
    if (connection.is_open()) connection.close_cleanly();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    stop();
}

// Each early return leaves `impl` to release what was made so far. The acceptor starts last, when
// all that its threads read is in place.
std::expected<std::unique_ptr<Server>, Error> Server::start(ServerOptions options) {
    auto impl = std::make_unique<Impl>();
    auto context = make_context(options.identity);
    if (!context) return std::unexpected(context.error());
    impl->context = std::move(*context);
    SSL_CTX_set_tlsext_servername_callback(impl->context.get(), &Impl::pick_identity_callback);
    // The pointer stays valid when `impl` moves into the Server, since only the unique_ptr moves
    // and not the object.
    SSL_CTX_set_tlsext_servername_arg(impl->context.get(), impl.get());

    sockaddr_storage address{};
    socklen_t address_size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options.port);
        address_size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options.port);
        address_size = sizeof *v6;
    } else {
        return std::unexpected(Error{"not a numeric address: " + options.address});
    }
    impl->listen_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl->listen_fd < 0) return std::unexpected(system_error("cannot make a socket", errno));
    // Allows binding a port again while connections of an earlier run linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const std::string where = options.address + ":" + std::to_string(options.port);
    if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), address_size) != 0) {
        return std::unexpected(system_error("cannot bind " + where, errno));
    }
    if (::listen(impl->listen_fd, 128) != 0) {
        return std::unexpected(system_error("cannot listen on " + where, errno));
    }
    // With port 0 the kernel chooses one, so the real port is read back from the socket.
    sockaddr_storage bound{};
    socklen_t bound_size = sizeof bound;
    ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_size);
    impl->port =
        ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    impl->options = std::move(options);
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    return impl_->port;
}

// For host "localhost", address "::1" and port 8443 the result is "localhost:443:[::1]:8443"; the
// brackets keep the colons of an IPv6 address apart from the separators.
std::string Server::connect_to(std::string_view host) const {
    std::string address = impl_->options.address;
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    return std::string(host) + ":443:" + address + ":" + std::to_string(impl_->port);
}

void Server::route(RouteKey key, Handler handler) {
    std::lock_guard lock(impl_->table_mutex);
    for (auto& route : impl_->routes) {
        if (route.key == key) {
            route.handler = std::move(handler);
            return;
        }
    }
    impl_->routes.push_back({std::move(key), std::move(handler)});
}

void Server::inject(RouteKey key, Answer answer, std::size_t count) {
    // The handler returns a copy each time, so one answer can serve a count above 1.
    inject(std::move(key), Handler([answer = std::move(answer)](const Request&) { return answer; }),
           count);
}

void Server::inject(RouteKey key, Handler handler, std::size_t count) {
    // An entry with 0 left would wrap around at its first countdown and stay in force almost
    // forever.
    if (count == 0) return;
    std::lock_guard lock(impl_->table_mutex);
    impl_->injected.push_back({std::move(key), std::move(handler), count});
}

// A request that has already picked an injected handler holds its own copy and still gets that
// answer.
void Server::clear_injected() {
    std::lock_guard lock(impl_->table_mutex);
    impl_->injected.clear();
}

void Server::set_fallback(Handler handler) {
    std::lock_guard lock(impl_->table_mutex);
    impl_->fallback = handler ? std::move(handler) : Handler(not_found);
}

// Leaves injected entries out and uses none up, so an injected handler can call this for the
// route's normal answer without reaching itself again. An exception from the route's handler
// passes to the caller.
Answer Server::route_answer(const Request& request) const {
    Request copy = request;
    // The captures may come from an injected key's pattern, and `matches` appends, so old ones
    // would mix with the route's.
    copy.params.clear();
    Handler handler;
    {
        std::lock_guard lock(impl_->table_mutex);
        handler = impl_->fallback;
        for (const auto& route : impl_->routes) {
            if (matches(route.key, copy.method, copy.host, copy.path, &copy.params)) {
                handler = route.handler;
                break;
            }
        }
    }
    return handler(copy);
}

// An empty `identity` removes the host's entry, which puts its clients back on the default
// context. If the new context cannot be made, the old entry stays. The name is compared with the
// client's as exact text, including case.
std::expected<void, Error> Server::present_for_host(std::string host,
                                                    std::optional<TlsIdentity> identity) {
    std::shared_ptr<SSL_CTX> context;
    if (identity) {
        auto made = make_context(*identity);
        if (!made) return std::unexpected(made.error());
        context = std::shared_ptr<SSL_CTX>(made->release(), SslCtxFree{});
    }
    std::lock_guard lock(impl_->identity_mutex);
    if (context) {
        impl_->host_contexts[host] = std::move(context);
    } else {
        impl_->host_contexts.erase(host);
    }
    return {};
}

// An empty function turns observation off. The observer runs on connection threads, possibly
// several at once, and a call already under way may still finish after it is replaced.
void Server::set_observer(std::function<void(const Exchange&)> observer) {
    std::lock_guard lock(impl_->table_mutex);
    impl_->observer = std::move(observer);
}

std::vector<Request> Server::requests() const {
    std::lock_guard lock(impl_->log_mutex);
    return impl_->log;
}

std::size_t Server::request_count() const {
    std::lock_guard lock(impl_->log_mutex);
    return impl_->log.size();
}

// On a timeout this returns what has arrived, so callers must check the size. With
// `record_requests` off the log stays empty and any count above 0 waits out the timeout.
std::vector<Request> Server::wait_for_requests(std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->log_mutex);
    impl_->log_changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
    return impl_->log;
}

// `stalls` counts from the server's start and `clear_requests` does not reset it, so `count` is a
// running total.
std::size_t Server::wait_for_stalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->log_mutex);
    impl_->log_changed.wait_for(lock, timeout, [&] { return impl_->stalls >= count; });
    return impl_->stalls;
}

void Server::clear_requests() {
    std::lock_guard lock(impl_->log_mutex);
    impl_->log.clear();
}

// Counts accepted sockets, including those whose handshake failed or for which no thread could be
// started.
std::uint64_t Server::connection_count() const {
    return impl_->connections.load();
}

// Safe to repeat: later calls do nothing, and a concurrent one waits for the first to finish. It
// must not be called from a handler or the observer, since it joins the thread they run on.
void Server::stop() {
    std::call_once(impl_->stopped, [&] {
        // Comes first because it wakes the waits in the acceptor and the connections; without it
        // the joins below could block for good.
        impl_->stop->request_stop();
        if (impl_->acceptor.joinable()) impl_->acceptor.join();
        // The acceptor has ended, so the list no longer grows.
        std::list<Worker> workers;
        {
            std::lock_guard lock(impl_->workers_mutex);
            workers.swap(impl_->workers);
        }
        // The listening socket is closed only after the threads have ended, so the acceptor never
        // polls a descriptor number that has been given to something else.
        for (auto& worker : workers) worker.thread.join();
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    });
}

}  // namespace tamsel::devnet
