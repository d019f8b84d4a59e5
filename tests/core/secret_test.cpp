/*
 * Checks that SecretString and wipe leave no secret bytes behind when text is cleared, moved or
 * replaced. Where memory is inspected, a test saves a raw pointer before the operation and reads
 * the same place afterwards through all_zero, so that memory must still belong to a live object or
 * a kept buffer. Tests that depend on text stored inside the object ask inside first and skip
 * where the library stores it elsewhere. Compile-time assertions require moves that cannot throw
 * and rule out copying, implicit conversion, streaming and comparison.
 */
#include "core/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tamsel::core {
namespace {

// Reads memory that the test knows is still allocated (a kept buffer or a live object).
bool all_zero(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    return std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

// True when `data` points into the object itself: a short string kept in place.
bool inside(const void* object, std::size_t object_size, const void* data) {
    // The range is half open: an address equal to o + object_size is already past the object and
    // counts as outside.
    const auto* o = static_cast<const unsigned char*>(object);
    const auto* d = static_cast<const unsigned char*>(data);
    return d >= o && d < o + object_size;
}

template <class T>
concept streamable = requires(std::ostream& os, const T& value) {
    os << value;
};

static_assert(!std::is_copy_constructible_v<SecretString>);
static_assert(!std::is_copy_assignable_v<SecretString>);
static_assert(std::is_nothrow_move_constructible_v<SecretString>);
static_assert(std::is_nothrow_move_assignable_v<SecretString>);
// Only implicit conversion is ruled out, so code that wants the text has to call view() visibly.
static_assert(!std::is_convertible_v<const SecretString&, std::string_view>);
static_assert(!std::is_convertible_v<const SecretString&, std::string>);
static_assert(!streamable<SecretString>);
static_assert(!std::equality_comparable<SecretString>);

TEST(Secret, AdoptsAHeapBufferAndClearZerosItsWholeCapacity) {
    // Secret bytes beyond the length too: a string that was longer once still holds them.
    std::string source(200, 'k');
    // Shrinking puts a terminator at index 120 but keeps the allocation, so indexes 121 to 199
    // still hold 79 old characters that clear has to reach.
    source.resize(120);
    const char* buffer = source.data();
    // capacity() does not count the terminator's slot, which is why the final check reads capacity
    // + 1 bytes.
    const std::size_t capacity = source.capacity();

    SecretString secret(std::move(source));
    EXPECT_EQ(secret.view().data(), buffer) << "the buffer was copied, not adopted";
    EXPECT_EQ(secret.view(), std::string(120, 'k'));
    EXPECT_EQ(secret.size(), 120u);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)

    secret.clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.view(), "");
    // clear keeps the buffer, so this reads memory the secret still owns.
    EXPECT_TRUE(all_zero(buffer, capacity + 1));
}

TEST(Secret, TakingAShortStringWipesTheSourceObject) {
    std::string source = "short-secret";
    // The characters lie inside source itself, so this address stays readable after the move for
    // as long as source is in scope.
    const char* in_place = source.data();
    if (!inside(&source, sizeof source, in_place)) GTEST_SKIP() << "no in-place short strings";
    const std::size_t capacity = source.capacity();

    SecretString secret(std::move(source));
    EXPECT_EQ(secret.view(), "short-secret");
    EXPECT_TRUE(all_zero(in_place, capacity));
}

TEST(Secret, MovingAShortSecretWipesTheMovedFromObject) {
    SecretString first(std::string("tok-123"));
    const char* in_place = first.view().data();
    if (!inside(&first, sizeof first, in_place)) GTEST_SKIP() << "no in-place short strings";

    SecretString second(std::move(first));
    EXPECT_EQ(second.view(), "tok-123");
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(all_zero(in_place, 7));

    SecretString third(std::string("other"));
    const char* third_place = third.view().data();
    // Assignment is the second move path: unlike the constructor above, it has to deal with the
    // old text "other".
    third = std::move(second);
    EXPECT_EQ(third.view(), "tok-123");
    EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move)
    // Short text is copied into the target's own storage, so the address stays the same while the
    // content changes.
    EXPECT_EQ(third.view().data(), third_place);
}

TEST(Secret, ReplacementZerosWhatTheOldSecretLeftBehind) {
    // Fifteen characters and a terminator fill 16 bytes; with "xy" in the first two, the last
    // check covers the other 14.
    SecretString secret(std::string("0123456789abcde"));
    const char* in_place = secret.view().data();
    if (!inside(&secret, sizeof secret, in_place)) GTEST_SKIP() << "no in-place short strings";

    std::string replacement = "xy";
    secret.assign(std::move(replacement));
    // This has to hold before going on, because the checks below read in_place as the secret's
    // current storage.
    ASSERT_EQ(secret.view().data(), in_place);
    EXPECT_EQ(secret.view(), "xy");
    // A plain move-assignment would copy "xy" over the start and leave "3456789abcde" behind.
    EXPECT_TRUE(all_zero(in_place + 2, 14));
}

TEST(Secret, ReplacementAndCopyKeepTheRightContent) {
    SecretString secret = SecretString::copy_of(std::string(100, 'a'));
    secret.assign(std::string(300, 'b'));
    EXPECT_EQ(secret.view(), std::string(300, 'b'));
    secret.assign(std::string("c"));
    EXPECT_EQ(secret.view(), "c");
    secret.assign(std::string());
    EXPECT_TRUE(secret.empty());
    secret.assign(std::string(50, 'd'));
    EXPECT_EQ(secret.bytes().size(), 50u);
    EXPECT_EQ(secret.bytes()[49], 'd');

    SecretString empty;
    empty.clear();
    EXPECT_TRUE(empty.empty());
}

TEST(Secret, WipeZerosTemporariesOverTheirWholeCapacity) {
    std::vector<std::uint8_t> bytes(64, 0xaa);
    bytes.resize(10);
    const std::uint8_t* byte_buffer = bytes.data();
    const std::size_t byte_capacity = bytes.capacity();
    wipe(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.data(), byte_buffer);
    EXPECT_TRUE(all_zero(byte_buffer, byte_capacity));

    // Both bytes of each unit are non-zero, so a wipe that took the capacity for a byte count and
    // stopped halfway would be noticed.
    std::u16string wide(80, u'\x4b4b');
    wide.resize(3);
    const char16_t* wide_buffer = wide.data();
    const std::size_t wide_capacity = wide.capacity();
    wipe(wide);
    EXPECT_TRUE(wide.empty());
    // The capacity counts char16_t units while all_zero counts bytes, hence the multiplication.
    EXPECT_TRUE(all_zero(wide_buffer, wide_capacity * sizeof(char16_t)));

    std::string text(40, 'z');
    text.resize(1);
    const char* text_buffer = text.data();
    const std::size_t text_capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(all_zero(text_buffer, text_capacity));
}

}  // namespace
}  // namespace tamsel::core
