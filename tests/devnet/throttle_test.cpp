#include "devnet/throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "devnet/body_source.hpp"
#include "devnet/server.hpp"
#include "test_network.hpp"

namespace tamsel::devnet {
namespace {

using namespace std::chrono_literals;
using Clock = Throttle::Clock;

// A fixed start, so every case runs on its own made-up clock.
const Clock::time_point start = Clock::time_point{} + 1000s;

TEST(DevnetThrottle, PiecesAreOneBurstOfTheRateWithinBounds) {
    struct Case {
        std::uint64_t rate;
        std::size_t piece;
    };
    for (const auto& [rate, piece] : {Case{1, 1}, Case{19, 1}, Case{20'000, 1'000},
                                      Case{20 << 20, 1 << 20}, Case{1ULL << 40, 1 << 20}}) {
        EXPECT_EQ(Throttle(rate).piece(), piece) << rate;
    }
}

TEST(DevnetThrottle, WritesRunOneBurstAheadOfTheRateAndIdleTimeEarnsNoMore) {
    Throttle throttle(1000);  // 50 bytes a burst
    EXPECT_EQ(throttle.wait_at(start), Clock::duration::zero());
    throttle.sent(50, start);
    EXPECT_EQ(throttle.wait_at(start), Clock::duration::zero());
    throttle.sent(50, start);
    EXPECT_EQ(throttle.wait_at(start), 50ms);
    EXPECT_EQ(throttle.wait_at(start + 20ms), 30ms);
    EXPECT_EQ(throttle.wait_at(start + 50ms), Clock::duration::zero());

    // Ten idle seconds later: one burst at once, then the rate again.
    const auto later = start + 10s;
    EXPECT_EQ(throttle.wait_at(later), Clock::duration::zero());
    throttle.sent(50, later);
    EXPECT_EQ(throttle.wait_at(later), Clock::duration::zero());
    throttle.sent(50, later);
    EXPECT_EQ(throttle.wait_at(later), 50ms);
}

TEST(DevnetThrottle, ASenderThatWaitsAsToldKeepsToTheRate) {
    // A sender that writes a piece whenever it may: its last write starts where the rate puts the
    // bytes before it, one burst early and no earlier.
    for (const std::uint64_t rate : {1'000ULL, 65'536ULL, 20ULL << 20}) {
        Throttle throttle(rate);
        const std::uint64_t total = rate * 3;
        auto now = start;
        std::uint64_t sent = 0;
        std::uint64_t before_last = 0;
        while (sent < total) {
            now += throttle.wait_at(now);
            const auto piece = std::min<std::uint64_t>(throttle.piece(), total - sent);
            throttle.sent(piece, now);
            before_last = sent;
            sent += piece;
        }
        const auto at_rate = std::chrono::nanoseconds(before_last * 1'000'000'000ULL / rate);
        EXPECT_GE(now, start + at_rate - Throttle::burst - 1ms) << rate;
        EXPECT_LE(now, start + at_rate - Throttle::burst + 1ms) << rate;
    }
}

TEST(DevnetThrottle, AThrottledServerSendsEveryByteAndKeepsToTheRateOnAConnection) {
    constexpr std::uint64_t rate = 1 << 20;
    ServerOptions options;
    options.throttle_bytes_per_second = rate;
    testing::TestNetwork network(testing::test_host_names, std::move(options));
    const auto body = seeded_body(7, 256 * 1024);
    network.server().route({"GET", "localhost", "/file"}, [&](const Request&) {
        return Script::plain(200, {{"Content-Type", "application/octet-stream"}}, body);
    });
    auto client = network.client();
    const auto started = Clock::now();
    const auto first = client->fetch("https://localhost/file");
    const auto second = client->fetch("https://localhost/file");
    const auto elapsed = Clock::now() - started;
    ASSERT_EQ(first.code, CURLE_OK) << first.error;
    ASSERT_EQ(second.code, CURLE_OK) << second.error;
    EXPECT_EQ(first.body, read_all(*body));
    EXPECT_EQ(second.body, read_all(*body));
    const auto log = network.server().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connection, log[1].connection);
    // Both bodies share the connection's rate: 512 KiB at 1 MiB/s, less one burst and one piece
    // of head start. A throttle only ever holds bytes back, so a slow machine only adds to this.
    EXPECT_GE(elapsed, 400ms);
}

}  // namespace
}  // namespace tamsel::devnet
