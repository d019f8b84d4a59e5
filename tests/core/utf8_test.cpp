#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tamsel {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedPart) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"/home/player", "/home/player"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xE2\x82", "\uFFFD"},  // a truncated sequence is one part
        {"\xE2\x82"
         "A",
         "\uFFFDA"},                                       // the byte that breaks it starts anew
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x8E", "\uFFFD"},
        {"\x80\x80", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::utf8_lossy(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tamsel
