// The holder of one GLib reference releases it exactly once, whatever path the holder takes: gone,
// reset, moved, assigned over, or given away. A fake release function records what it is handed.
#include "shell/linux/glib_ref.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tamsel::shell {
namespace {

struct Token {
    int id;
};

std::vector<int> released;  // the ids handed to release_token, in order

void release_token(Token* token) {
    released.push_back(token->id);
}

using TokenRef = GlibRef<Token, release_token>;

class GlibRefTest : public ::testing::Test {
protected:
    void SetUp() override { released.clear(); }

    Token first{1};
    Token second{2};
};

TEST_F(GlibRefTest, AnEmptyHolderReleasesNothing) {
    {
        TokenRef by_default;
        TokenRef of_null(nullptr);
        EXPECT_FALSE(by_default);
        EXPECT_EQ(of_null, nullptr);
        by_default.reset();
        EXPECT_EQ(*of_null.out(), nullptr);
        TokenRef moved(std::move(by_default));
        EXPECT_EQ(moved.release(), nullptr);
    }
    EXPECT_TRUE(released.empty());
}

TEST_F(GlibRefTest, ReleasesOnceWhenItGoes) {
    {
        const TokenRef held(&first);
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), &first);
        EXPECT_EQ(held->id, 1);
        EXPECT_TRUE(released.empty());
    }
    EXPECT_EQ(released, std::vector<int>{1});
}

TEST_F(GlibRefTest, ResetReleasesTheOldReferenceBeforeHoldingTheNew) {
    {
        TokenRef held(&first);
        held.reset(&second);
        EXPECT_EQ(released, std::vector<int>{1});
        EXPECT_EQ(held.get(), &second);
        held.reset();
        EXPECT_EQ(held, nullptr);
        EXPECT_EQ(released, (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

TEST_F(GlibRefTest, AMoveHandsTheReferenceOnAndTheSourceReleasesNothing) {
    {
        TokenRef source(&first);
        TokenRef moved(std::move(source));
        EXPECT_EQ(source, nullptr);
        EXPECT_EQ(moved.get(), &first);

        TokenRef target(&second);
        target = std::move(moved);  // the target's own reference goes at once
        EXPECT_EQ(released, std::vector<int>{2});
        EXPECT_EQ(moved, nullptr);
        EXPECT_EQ(target.get(), &first);

        TokenRef& same = target;
        target = std::move(same);  // onto itself: still held, nothing released
        EXPECT_EQ(target.get(), &first);
        EXPECT_EQ(released, std::vector<int>{2});
    }
    EXPECT_EQ(released, (std::vector<int>{2, 1}));
}

TEST_F(GlibRefTest, AReferenceGivenAwayIsNotReleased) {
    {
        TokenRef held(&first);
        Token* given = held.release();
        EXPECT_EQ(given, &first);
        EXPECT_EQ(held, nullptr);
    }
    EXPECT_TRUE(released.empty());
}

TEST_F(GlibRefTest, AnOutArgumentReleasesTheOldValueAndOwnsWhatTheCallWrites) {
    {
        TokenRef error(&first);
        Token** slot = error.out();
        EXPECT_EQ(released, std::vector<int>{1});
        EXPECT_EQ(*slot, nullptr);
        *slot = &second;  // what a call filling a GError** does
        EXPECT_EQ(error.get(), &second);
    }
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

// The real release functions behind the named holders: an object is finalised when its holder
// drops the only reference, and the others free what they hold (a leak would show in the sanitizer
// build).
TEST(GlibRefRelease, TheNamedHoldersDropTheirReferences) {
    gpointer watched = nullptr;
    {
        GObjectRef<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
        watched = object.get();
        g_object_add_weak_pointer(object.get(), &watched);
        ASSERT_NE(watched, nullptr);
    }
    EXPECT_EQ(watched, nullptr);

    GErrorRef error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "failed");
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->message, "failed");
    const GCharRef text(g_strdup("text"));
    EXPECT_STREQ(text.get(), "text");
    const GBytesRef bytes(g_bytes_new("ab", 2));
    EXPECT_EQ(g_bytes_get_size(bytes.get()), 2u);
}

}  // namespace
}  // namespace tamsel::shell
