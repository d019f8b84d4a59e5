// The reading of a captured child's two streams, for run_captured (child_process.cpp): how a
// platform waits on them is its own (linux/, windows/ child_process.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace tamsel::platform::detail {

// One of the child's streams and where what it brings is kept; closed at its end.
struct CaptureStream {
    File file;
    CapturedStream* sink = nullptr;
};

// Keeps of `got` bytes read at `data` what fits in `kept` bytes of the sink; the rest is dropped
// and the sink marked truncated.
inline void keep_read(CapturedStream& sink, const char* data, std::size_t got, std::size_t kept) {
    const auto room = kept - std::min(kept, sink.bytes.size());
    const auto take = std::min(room, got);
    sink.bytes.append(data, take);
    if (take < got) sink.truncated = true;
}

// Reads the open streams, waiting up to `wait` for any of them to have something (or its end),
// through `buffer`.
std::expected<void, IoError> pump(std::array<CaptureStream, 2>& streams, std::vector<char>& buffer,
                                  std::size_t kept, std::chrono::milliseconds wait);

// The longest one pump may wait while the streams are drained after the child's exit.
std::chrono::milliseconds drain_wait(const CaptureLimits& limits);

}  // namespace tamsel::platform::detail
