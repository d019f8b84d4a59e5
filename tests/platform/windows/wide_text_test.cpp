// UTF-8 and WTF-8 against the system's UTF-16.
#include "platform/windows/wide_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsel::platform::windows {
namespace {

TEST(WideText, ConvertsEveryCodePointBothWays) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain.txt", L"plain.txt"},
        {"\xC3\xA4", L"\u00e4"},
        {"\xE2\x82\xAC", L"\u20ac"},
        {"\xF0\x9D\x84\x9E", L"\U0001D11E"},  // a surrogate pair
        {"\xEF\xBF\xBF", L"\uffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wide_from_utf8(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(utf8_from_wide(c.wide), c.utf8) << c.utf8;
    }
}

// A lone surrogate is a legal Windows name; it reads back as WTF-8 (which no UTF-8 check takes)
// and converts back to the same unit.
TEST(WideText, KeepsLoneSurrogatesAsWtf8) {
    const std::wstring lone{L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDFFF)};
    const std::string wtf8 = utf8_from_wide(lone);
    EXPECT_EQ(wtf8,
              "a\xED\xA0\x80"
              "b\xED\xBF\xBF");
    EXPECT_EQ(wide_from_utf8(wtf8), lone);
}

TEST(WideText, RefusesWhatIsNoUtf8) {
    for (const std::string& text :
         {std::string("\xFF"), std::string("\xC3"), std::string("\xC0\x80"),  // overlong NUL
          std::string("\xE0\x80\xAF"), std::string("\xF4\x90\x80\x80"),       // past U+10FFFF
          std::string("a\x80"), std::string("\xE2\x82")}) {
        EXPECT_EQ(wide_from_utf8(text), std::nullopt);
    }
}

// The lossy form, which paths are made with: each byte that starts no well-formed sequence is one
// U+FFFD, and what is well formed around it (WTF-8 included) stays.
TEST(WideText, LossyFormReplacesEachStrayByte) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"C:\\\xD0\xB8", L"C:\\\u0438"},
        {"\xFF", L"\ufffd"},
        {"a\xE2\x82", L"a\ufffd\ufffd"},  // truncated: its lead and its one continuation
        {"\xC0\x80z", L"\ufffd\ufffdz"},  // an overlong NUL
        {"\xED\xA0\x80\xD0\xB8", std::wstring{static_cast<wchar_t>(0xD800), L'\u0438'}},
    };
    for (const auto& c : cases) EXPECT_EQ(wide_from_utf8_lossy(c.utf8), c.wide) << c.utf8;
}

}  // namespace
}  // namespace tamsel::platform::windows
