// A TLS client that sends exactly the bytes it is given, for requests no HTTP library would write
// (malformed heads, pipelining, a body held back until "100 Continue"). It does not check the
// server's certificate: these tests are about the bytes, the curl tests about the certificates.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::devnet::testing {

class RawTlsClient {
public:
    // Connects to 127.0.0.1:`port` and completes the handshake, or throws.
    explicit RawTlsClient(std::uint16_t port, const char* server_name = "localhost");
    ~RawTlsClient();
    RawTlsClient(const RawTlsClient&) = delete;
    RawTlsClient& operator=(const RawTlsClient&) = delete;

    void send(std::string_view bytes);
    // Reads until `marker` has arrived (or the connection ends); everything read so far.
    const std::string& read_until(std::string_view marker);
    // Reads until the server closes the connection; everything read.
    const std::string& read_to_end();
    // Whether the server closed the connection (seen by the last read).
    bool closed() const { return closed_; }

private:
    bool read_more();

    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string received_;
    bool closed_ = false;
};

}  // namespace tamsel::devnet::testing
