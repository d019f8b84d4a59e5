/*
 * Checks the values that music requests are built from and how the status of a withdrawal is read,
 * without sending a request. Tables pair an input with its expected result, and the input is
 * printed on a mismatch to show which row failed.
 */
#include "music/music_api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tamsel::music {
namespace {

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(MusicApi, LibraryQueryIsFormEncodedAfterTrimming) {
    // A text left empty by trimming drops the search parameter altogether. Escapes are per UTF-8
    // byte, so one Cyrillic letter gives two.
    const std::pair<std::string, std::string> cases[] = {
        {"", "limit=50"},
        {" \t\n ", "limit=50"},
        {"\xC2\xA0\xE3\x80\x80", "limit=50"},  // no-break and ideographic spaces
        {"  Hello World  ", "limit=50&search=Hello+World"},
        {"a&b=c", "limit=50&search=a%26b%3Dc"},
        {"50% off!", "limit=50&search=50%25+off%21"},
        {"~x*y", "limit=50&search=%7Ex*y"},
        {"Привет", "limit=50&search=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
        {"-._/", "limit=50&search=-._%2F"},
    };
    for (const auto& [search, query] : cases) {
        EXPECT_EQ(library_path(search), "api/v1/music/songs?" + query) << search;
    }
}

TEST(MusicApi, SearchLengthCountsCharactersBeforeTrimming) {
    EXPECT_TRUE(is_valid_search_text(""));
    // 48 letters of two bytes each are 96 bytes, so a limit on bytes would fail here.
    EXPECT_TRUE(is_valid_search_text(repeated("Ж", 48)));
    EXPECT_FALSE(is_valid_search_text(repeated("Ж", 49)));
    // The outer spaces count: 1 + 46 + 1 = 48 passes, while 47 letters make 49.
    EXPECT_TRUE(is_valid_search_text(" " + repeated("Ж", 46) + " "));
    EXPECT_FALSE(is_valid_search_text(" " + repeated("Ж", 47) + " "));
}

TEST(MusicApi, DiscAmountIsOneToThree) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2},
                                                            {3, 3}, {4, 3}, {255, 3}};
    // Cast to int because a uint8_t would print as a character.
    for (const auto& [asked, sent] : cases) EXPECT_EQ(disc_amount(asked), sent) << int{asked};
}

TEST(MusicApi, WithdrawalStatusTable) {
    using api::ApiErrorKind;
    // No value means success, which 204 gives but 200 and 202 do not.
    const std::pair<int, std::optional<ApiErrorKind>> cases[] = {
        {204, std::nullopt},
        {200, ApiErrorKind::InvalidResponse},
        {202, ApiErrorKind::InvalidResponse},
        {400, ApiErrorKind::Rejected},
        {401, ApiErrorKind::Unauthorized},
        {403, ApiErrorKind::InvalidResponse},
        {404, ApiErrorKind::InvalidResponse},
        {302, ApiErrorKind::InvalidResponse},
        {503, ApiErrorKind::Unavailable},
        {500, ApiErrorKind::InvalidResponse},
    };
    for (const auto& [status, kind] : cases) EXPECT_EQ(kind_for_withdrawal(status), kind) << status;
}

}  // namespace
}  // namespace tamsel::music
