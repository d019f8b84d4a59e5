// The failure type of the stand-in network's library: a line saying what failed, with the TLS
// library's or the system's own reason appended where there is one. (A request the server refuses
// is apart: its RequestError, request_parser.hpp, is the status the server answers it with.)
#pragma once

#include <string>

namespace tamsel::devnet {

struct Error {
    std::string message;
};

// `what` followed by ": " and the reasons queued by OpenSSL on this thread (the queue is emptied).
Error openssl_error(std::string what);
// `what` followed by ": " and the text of errno `code`.
Error system_error(std::string what, int code);

}  // namespace tamsel::devnet
