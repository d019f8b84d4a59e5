// The tamsel-devnet program as ./dev run starts it: its CA folder, its readiness line, one log
// line per request without secrets, the server certificate it saves, and a clean end on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "curl_client.hpp"
#include "net/build_transport.hpp"
#include "shell/linux/stand_in_trust.hpp"
#include "support/temp_dir.hpp"

// Runs the real program as a child process and judges it from outside: by its stdout, its exit
// status, the files in its CA folder and the TLS connections it accepts. Program owns the child
// and the pipe, gathers all output in one buffer and reaps the child in end_with. Tests that
// connect pass port 0 and must wait for the first output line, because port_of takes the chosen
// port from it. The certificate helpers turn both the saved and the presented certificate into
// DER, so that plain string comparison decides whether they are the same.
extern char** environ;

namespace tamsel::devnet {
namespace {

// The program, its stdout on a pipe.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        int fds[2];
        // O_CLOEXEC keeps both original descriptors out of the child. The copy that dup2 puts on
        // its stdout does not inherit the flag, so that is the one write end the child holds.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The argv pointers point into these strings, so the list has to be complete before the
        // first pointer is taken: a later insertion could move the strings.
        std::vector<std::string> argv_text = {TAMSEL_DEVNET_PROGRAM};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : argv_text) argv.push_back(text.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        // The parent's write end has to be closed as well. While it stayed open, the pipe would
        // never report its end after the child exits, and read_until would sit out its poll limit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        // posix_spawn returns its error number directly, which is why it is kept across the
        // cleanup calls.
        if (spawned != 0) throw std::runtime_error("cannot start tamsel-devnet");
    }
    ~Program() {
        // A failed ASSERT leaves the test with the child still running, and this ends and reaps
        // it. After end_with the pid is -1, so a number the system may have given to another
        // process is not signalled.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads stdout until `marker` has arrived or the output ends; all of it so far.
    const std::string& read_until(std::string_view marker) {
        // The search covers the whole buffer, so a marker split across two reads is still found,
        // and one that came earlier returns without reading. An empty marker matches at once,
        // which makes read_until("") a plain look at the output so far.
        while (output_.find(marker) == std::string::npos) {
            pollfd fd{out_, POLLIN, 0};
            // A safety net only: the program answers at once.
            if (::poll(&fd, 1, 60'000) <= 0) break;
            char buffer[4096];
            const auto got = ::read(out_, buffer, sizeof buffer);
            // Zero is the end of the output and a negative value an error. Either way the caller
            // gets text without the marker and has to check it.
            if (got <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        return output_;
    }

    // Sends `signal`, reads the rest of the output and returns the exit status.
    int end_with(int signal) {
        ::kill(pid_, signal);
        // A marker the program is not expected to print, so reading goes on to the end of the
        // output. Draining before waitpid matters: a child blocked on a full pipe would not exit.
        // With signal 0 nothing is delivered, and this simply waits for a program that ends by
        // itself.
        read_until("\x01never");
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Grows only, and read_until returns a reference to it, so a reference a test took earlier
    // also shows what later calls read.
    std::string output_;
};

std::uint16_t port_of(const std::string& ready_line) {
    const auto at = ready_line.find("127.0.0.1:");
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoi(ready_line.substr(at + 10)));
}

TEST(DevnetProgram, ServesLogsWithoutSecretsAndStopsOnSigterm) {
    tamsel::testing::TempDir folder;
    const auto ca = folder / "ca";
    Program program({"--listen", "127.0.0.1:0", "--ca", ca.string()});
    const std::uint16_t port = port_of(program.read_until("\n"));
    ASSERT_NE(port, 0) << program.read_until("\n");
    const std::string ca_pem = folder.read("ca/ca.pem");

    const std::string mapped = ":443:127.0.0.1:" + std::to_string(port);
    testing::CurlClient client((ca / "ca.pem").string(),
                               {"localhost" + mapped, "releases.localhost" + mapped});
    const auto feed = client.fetch("https://releases.localhost/launcher-updates/stable/latest.json",
                                   {"GET", {"Authorization: Bearer top-secret-token"}, ""});
    ASSERT_EQ(feed.code, CURLE_OK) << feed.error;
    EXPECT_EQ(feed.status, 200);
    const auto login = client.fetch("https://localhost/api/v1/auth/login?from=test",
                                    {"POST", {}, R"({"password":"hunter2"})"});
    EXPECT_EQ(login.status, 400);  // no username: refused, and the password is never logged
    // The response and the log line travel separately, so having the 400 does not mean the line
    // was read. Waiting for it here puts it ahead of the signal.
    program.read_until("/api/v1/auth/login?from=test 400\n");

    const int status = program.end_with(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string& output = program.read_until("");
    // The newlines at both ends pin the complete line, so anything extra logged before the method
    // or after the status would fail the match.
    EXPECT_NE(output.find("\nGET releases.localhost/launcher-updates/stable/latest.json 200\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nPOST localhost/api/v1/auth/login?from=test 400\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("top-secret-token"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with("stopped (SIGTERM)\n")) << output;

    // A second start keeps the CA it made.
    Program again({"--listen", "127.0.0.1:0", "--ca", ca.string()});
    ASSERT_NE(port_of(again.read_until("\n")), 0);
    EXPECT_EQ(folder.read("ca/ca.pem"), ca_pem);
    // end_with returns the raw wait status, and 0 there means a normal exit with code 0.
    EXPECT_EQ(again.end_with(SIGINT), 0);
}

std::string der_of(X509* certificate) {
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it must be released with
    // OPENSSL_free once the bytes are copied. The explicit length is needed because DER may
    // contain zero bytes.
    const int length = i2d_X509(certificate, &bytes);
    if (length <= 0) return {};
    std::string der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

// The DER of the first certificate in `pem`, or empty.
std::string der_of_pem(const std::string& pem) {
    // The BIO reads straight from `pem` without copying it, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate == nullptr) return {};
    std::string der = der_of(certificate);
    X509_free(certificate);
    return der;
}

// The DER of the certificate 127.0.0.1:`port` presents to a client asking for `server_name`
// (unchecked: the comparison is the check), or empty.
std::string presented_certificate(std::uint16_t port, const char* server_name) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{20, 0};  // a safety net only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string der;
    // A new client context does not verify the peer by default, so the handshake completes
    // although the test's CA is unknown to it.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL_set_fd(ssl, fd);
        // The server name goes out in the first handshake message, so it has to be set before
        // SSL_connect.
        SSL_set_tlsext_host_name(ssl, server_name);
        if (SSL_connect(ssl) == 1) {
            // get1 hands over a reference of our own, which X509_free gives back; it also accepts
            // null.
            X509* peer = SSL_get1_peer_certificate(ssl);
            if (peer != nullptr) der = der_of(peer);
            X509_free(peer);
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
    return der;
}

TEST(DevnetProgram, SavesTheCertificateItServesAtEveryStart) {
    tamsel::testing::TempDir folder;
    const auto ca = folder / "ca";
    std::string first_certificate;
    // Both rounds use the same folder, so the second start finds the files of the first.
    for (int start = 0; start < 2; ++start) {
        Program program({"--listen", "127.0.0.1:0", "--ca", ca.string()});
        const std::uint16_t port = port_of(program.read_until("\n"));
        ASSERT_NE(port, 0) << program.read_until("\n");

        const std::string server_pem = folder.read("ca/server.pem");
        EXPECT_TRUE(server_pem.starts_with("-----BEGIN CERTIFICATE-----\n")) << server_pem;
        EXPECT_EQ(server_pem.find("PRIVATE KEY"), std::string::npos)
            << "a key beside the certificate";
        // Starting at index 1 skips the opening line already matched at index 0, so a hit can only
        // be a second block.
        EXPECT_EQ(server_pem.find("-----BEGIN", 1), std::string::npos) << "more than one block";
        const std::string saved = der_of_pem(server_pem);
        ASSERT_FALSE(saved.empty()) << server_pem;
        EXPECT_EQ(presented_certificate(port, "localhost"), saved);
        EXPECT_EQ(presented_certificate(port, "releases.localhost"), saved);
        // Written whole and renamed into place: no temporary file stays behind.
        for (const auto& name : tamsel::testing::names_in(ca)) {
            EXPECT_FALSE(name.starts_with(".")) << name;
        }
#if TAMSEL_STAND_IN_TRANSPORT
        // What the web shell hands WebKit from this folder: that certificate, for both hosts.
        const auto allowance =
            shell::stand_in_allowance(ca / "server.pem", ca / "ca.pem", net::stand_in_host_names());
        EXPECT_EQ(allowance.hosts, net::stand_in_host_names());
        ASSERT_NE(allowance.certificate, nullptr);
        GByteArray* allowed_der = nullptr;
        // g_object_get returns a reference that belongs to the caller, hence the unref after the
        // comparison.
        g_object_get(allowance.certificate.get(), "certificate", &allowed_der, nullptr);
        ASSERT_NE(allowed_der, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(allowed_der->data), allowed_der->len),
                  saved);
        g_byte_array_unref(allowed_der);
#endif
        // Each start issues its own leaf and replaces the earlier one's file.
        if (start == 0) {
            first_certificate = saved;
        } else {
            EXPECT_NE(saved, first_certificate);
        }
        EXPECT_EQ(program.end_with(SIGTERM), 0);
    }
}

TEST(DevnetProgram, AFailedStartLeavesTheEarlierCertificateFile) {
    // Another process serves the port, so the program cannot bind it.
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so the system picks a free port, and getsockname below reads back which
    // one.
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // One round has a certificate file from before and must keep it unchanged; the other has none
    // and must not gain one.
    for (const bool earlier : {true, false}) {
        tamsel::testing::TempDir folder;
        const auto ca = folder / "ca";
        const std::string earlier_pem = "the certificate of the instance on that port\n";
        if (earlier) folder.write("ca/server.pem", earlier_pem);
        Program program({"--listen", listen, "--ca", ca.string()});
        const int status = program.end_with(0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The CA exists although the start failed, so the program got past making it. Only the
        // server certificate has to stay untouched when the port cannot be bound.
        ASSERT_TRUE(std::filesystem::exists(ca / "ca.pem"));
        if (earlier) {
            EXPECT_EQ(folder.read("ca/server.pem"), earlier_pem);
        } else {
            EXPECT_FALSE(std::filesystem::exists(ca / "server.pem"));
        }
    }
    ::close(busy);
}

// The release of the shape asked for, a fault ordered at start and one ordered through the
// control host, each for the next request of its route.
TEST(DevnetProgram, ServesTheReleaseOfTheShapeAskedForAndTakesFaultOrders) {
    tamsel::testing::TempDir folder;
    const auto ca = folder / "ca";
    Program program({"--listen", "127.0.0.1:0", "--ca", ca.string(), "--release-files", "12",
                     "--release-bytes", "40000", "--release-seed", "5", "--fault",
                     R"({"host":"localhost","path":"/api/v1/releases/beta/current",)"
                     R"("status":503,"headers":{"Retry-After":"3"}})"});
    const std::uint16_t port = port_of(program.read_until("\n"));
    ASSERT_NE(port, 0);
    // `ready` refers to the growing buffer. The stable release's line is the one waited for, so
    // the beta line checked next must have been printed before it.
    const std::string& ready = program.read_until("demo-1-stable (stable, sequence 1): 12 files");
    EXPECT_NE(ready.find("release demo-1 (beta, sequence 1): 12 files"), std::string::npos)
        << ready;

    std::vector<std::string> mappings;
    for (const auto& host : {"localhost", "releases.localhost", "control.localhost"}) {
        mappings.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
    }
    testing::CurlClient client((ca / "ca.pem").string(), mappings);
    const std::string descriptor = "https://localhost/api/v1/releases/beta/current";
    const auto refused = client.fetch(descriptor);
    EXPECT_EQ(refused.status, 503);
    // The order given at start covers one request: the first fetch used it up with 503, and the
    // same URL now gets the release.
    const auto served = client.fetch(descriptor);
    ASSERT_EQ(served.status, 200);
    EXPECT_NE(served.body.find(R"("releaseId":"demo-1")"), std::string::npos) << served.body;

    const auto ordered = client.fetch(
        "https://control.localhost/faults",
        {"POST",
         {},
         R"({"host":"localhost","path":"/api/v1/releases/beta/current","head":false})"});
    EXPECT_EQ(ordered.status, 200) << ordered.body;
    // On a fresh connection: curl sends a request again itself when a kept one ends unanswered.
    testing::CurlClient fresh((ca / "ca.pem").string(), mappings);
    // With "head" false the connection ends without even a status line, which curl reports as
    // CURLE_GOT_NOTHING.
    EXPECT_EQ(fresh.fetch(descriptor).code, CURLE_GOT_NOTHING);
    EXPECT_EQ(client.fetch(descriptor).status, 200);
    EXPECT_EQ(program.end_with(SIGTERM), 0);
    // A request answered by that order has no status to log, so its line ends in "scripted" where
    // others have the number.
    EXPECT_NE(program.read_until("").find("GET localhost/api/v1/releases/beta/current scripted\n"),
              std::string::npos);
}

TEST(DevnetProgram, RefusesBadArgumentsBeforeTouchingAnything) {
    tamsel::testing::TempDir folder;
    const std::string ca = (folder / "ca").string();
    // The first list spells out its type because bare nested braces give the loop nothing to
    // deduce one from. All but the last name the same CA folder, so its absence after the loop
    // shows that no refusal came too late.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--ca", ca, "--listen", "localhost"},
          {"--ca", ca, "--listen", "127.0.0.1:70000"},
          {"--ca", ca, "--listen", "example.net:443"},
          {"--ca", ca, "--listen", "127.0.0.1:"},
          {"--ca", ca, "--frobnicate"},
          {"--ca", ca, "--release-shape", "huge"},
          {"--ca", ca, "--throttle", "0"},
          {"--ca", ca, "--throttle", "fast"},
          {"--ca", ca, "--throttle", "1099511627777"},
          {"--ca", ca, "--release-files", "12"},
          {"--ca", ca, "--release-files", "twelve", "--release-bytes", "1"},
          {"--ca", ca, "--fault", R"({"host":"localhost"})"},
          {"--ca"}}) {
        Program program(arguments);
        const int status = program.end_with(0);
        ASSERT_TRUE(WIFEXITED(status)) << arguments[0];
        // Bad arguments exit with 2, apart from the 1 of a start that fails because its port is
        // taken.
        EXPECT_EQ(WEXITSTATUS(status), 2) << arguments.back();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "ca"));
}

}  // namespace
}  // namespace tamsel::devnet
