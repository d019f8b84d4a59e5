/*
 * Holds one TLS connection to a loopback port over which a test sends exact bytes and sees the raw
 * reply, including its end. The constructor finishes the handshake or throws, so the other methods
 * work on an open session. All reading goes through read_more, which collects everything in
 * received_.
 */
#include "raw_tls_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tamsel::devnet::testing {

RawTlsClient::RawTlsClient(std::uint16_t port, const char* server_name) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    // Only a safety net: a read that should end at once never waits this long.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    // SSL_set_fd leaves the socket's ownership here, so the destructor closes it separately.
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, server_name);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
}

RawTlsClient::~RawTlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
}

void RawTlsClient::send(std::string_view bytes) {
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) !=
        static_cast<int>(bytes.size())) {
        throw std::runtime_error("TLS write failed");
    }
}

bool RawTlsClient::read_more() {
    if (closed_) return false;
    char buffer[16 * 1024];
    const int got = SSL_read(ssl_, buffer, sizeof buffer);
    // A clean close, an error and the receive timeout all count as the end, and closed_ keeps
    // later calls from reading again.
    if (got <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

const std::string& RawTlsClient::read_until(std::string_view marker) {
    // The buffer is searched before each read, so a marker already received costs no waiting.
    while (received_.find(marker) == std::string::npos && read_more()) {
    }
    return received_;
}

const std::string& RawTlsClient::read_to_end() {
    while (read_more()) {
    }
    return received_;
}

}  // namespace tamsel::devnet::testing
