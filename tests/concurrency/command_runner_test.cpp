/*
 * Checks how command bodies run on threads of their own and how their results come back. A
 * detached run hands its result to a callback, which the cases turn into a future, while a joined
 * run returns it directly. In both, an exception thrown by the body arrives as a ThreadError
 * value. The last cases cover the requested stack size and the shortening of thread names.
 */
#include "concurrency/command_runner.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "support/bounded_wait.hpp"
#include "support/rendezvous.hpp"

namespace tamsel::concurrency {
namespace {

using testing::await;

TEST(CommandRunner, RunsEachBodyOnItsOwnThreadAndRepliesThere) {
    // Every body waits until all of them have started: this only finishes when each call really
    // got a thread of its own rather than a place in a queue.
    constexpr int calls = 8;
    testing::Latch all_started(calls);
    std::vector<std::future<std::pair<int, std::thread::id>>> replies;
    for (int i = 0; i < calls; ++i) {
        // The callback shares ownership of the promise, so it lives until the detached thread has
        // replied, although this loop has long moved on.
        auto promise = std::make_shared<std::promise<std::pair<int, std::thread::id>>>();
        replies.push_back(promise->get_future());
        run_detached(
            ThreadOptions{.name = "test-command"},
            [&all_started, i] {
                all_started.arrive_and_wait();
                return i * 10;
            },
            [promise](std::expected<int, ThreadError> result) {
                // A fault would show up as -1, which matches none of the expected values 0, 10 up
                // to 70.
                promise->set_value({result.value_or(-1), std::this_thread::get_id()});
            });
    }
    for (int i = 0; i < calls; ++i) {
        const auto [value, replier] = await(replies[i], "a command's reply");
        EXPECT_EQ(value, i * 10);
        EXPECT_NE(replier, std::this_thread::get_id());
    }
}

TEST(CommandRunner, TurnsWhatABodyThrowsIntoAFault) {
    struct Case {
        const char* label;
        std::function<int()> body;
        std::string what;
    };
    const Case cases[] = {
        {"std exception", []() -> int { throw std::runtime_error("disk on fire"); },
         "disk on fire"},
        {"logic error", []() -> int { throw std::out_of_range("index 7"); }, "index 7"},
        {"not an exception", []() -> int { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The error carries the exception's own text, or a fixed one for a thrown int, and an
        // os_code of 0 because no system call failed.
        const ThreadError expected{
            .kind = ThreadError::Kind::Faulted, .os_code = 0, .what = c.what};

        std::promise<std::expected<int, ThreadError>> promise;
        auto reply = promise.get_future();
        run_detached(ThreadOptions{.name = "faulty"}, c.body,
                     [&promise](auto result) { promise.set_value(std::move(result)); });
        auto detached = await(reply, "the reply of a throwing body");
        ASSERT_FALSE(detached.has_value());
        EXPECT_EQ(detached.error(), expected);
        EXPECT_EQ(detached.error().to_string(), c.what);

        auto joined = run_joined(ThreadOptions{.name = "faulty"}, c.body);
        ASSERT_FALSE(joined.has_value());
        EXPECT_EQ(joined.error(), expected);
    }

    // A body without a result reports its fault the same way.
    auto joined = run_joined(ThreadOptions{}, [] { throw std::runtime_error("void body"); });
    // The result type follows the body's: one that returns nothing gives an expected without a
    // value, which can still carry the error.
    static_assert(std::is_same_v<decltype(joined), std::expected<void, ThreadError>>);
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().what, "void body");
}

TEST(CommandRunner, JoinedThreadCanUseHalfOfAnEightMiBStack) {
    // What the shell context needs: real use of half of an 8 MiB stack.
    auto used = run_joined(ThreadOptions{.name = "shell-context", .stack_size = 8u << 20}, [] {
        // volatile keeps the compiler from dropping the writes and reads, so the 4 MiB are really
        // touched.
        volatile char big[4u << 20];
        for (std::size_t i = 0; i < sizeof big; i += 4096) big[i] = static_cast<char>(i >> 12);
        unsigned sum = 0;
        for (std::size_t i = 0; i < sizeof big; i += 4096)
            sum += static_cast<unsigned char>(big[i]);
        return sum;
    });
    ASSERT_TRUE(used.has_value());
    // One byte in every 4096 is touched, 1024 in all, each holding its step number cut to 8 bits.
    // Step 257 thus holds 1, and the sum is four times 0 to 255, which is 130,560.
    unsigned expected = 0;
    for (std::size_t i = 0; i < (4u << 20); i += 4096)
        expected += static_cast<unsigned char>(i >> 12);
    EXPECT_EQ(*used, expected);
}

TEST(CommandRunner, CutsNamesOnCharacterBoundaries) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // At most 15 bytes are kept. In the last row the two-byte character fills bytes 13 and 14, so
    // it just fits and only the "z" is cut.
    const Case cases[] = {
        {"", ""},
        {"fifteen-bytes!!", "fifteen-bytes!!"},
        {"sixteen-bytes!!!", "sixteen-bytes!!"},
        // "é" is two bytes starting at offset 14: keeping byte 15 would split it.
        {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
        {"abcdefghijklm\xc3\xa9z", "abcdefghijklm\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::thread_name(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace tamsel::concurrency
