/*
 * Checks that an exception escaping a callable run under the lock makes that call, and the next
 * one, return the fallback's result.
 */
#include "concurrency/poisoned_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tamsel::concurrency {
namespace {

TEST(PoisonedLock, AFailureThatUnwindsPoisonsForGood) {
    PoisonedLock<int> lock;
    const auto poisoned = [] { return std::string("poisoned"); };
    // The value starts at 0, so "1" shows normal operation before the failure.
    EXPECT_EQ(lock.run_locked([](int& value) { return std::to_string(++value); }, poisoned), "1");
    EXPECT_EQ(lock.run_locked(
                  [](int& value) -> std::string {
                      value = 99;  // half changed when the failure comes
                      throw std::runtime_error("broken");
                  },
                  poisoned),
              "poisoned");
    // Tells a skipped callable from one that ran but had its result replaced.
    bool ran = false;
    EXPECT_EQ(lock.run_locked(
                  [&](int&) {
                      ran = true;
                      return std::string("ran");
                  },
                  poisoned),
              "poisoned");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tamsel::concurrency
