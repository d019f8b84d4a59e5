#include "support/nbs_file.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace tamsel::testing {
namespace {

// Bytes of a little-endian int32 string length, for hand-made files.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

NbsSong three_layer_song(std::uint8_t version) {
    NbsSong song;
    song.version = version;
    song.title = "Проба";
    song.author = "note_keeper";
    song.original_author = "someone";
    song.description = "three layers, a chord on tick 4";
    song.tempo = 1000;
    song.layer_count = 3;
    song.notes = {
        {.tick = 0, .layer = 0, .instrument = 0, .key = 45},
        {.tick = 4, .layer = 0, .instrument = 1, .key = 33},
        {.tick = 4,
         .layer = 2,
         .instrument = 2,
         .key = 57,
         .velocity = 0,
         .panning = 200,
         .pitch = -1200},
        {.tick = 19, .layer = 1, .instrument = 15, .key = 50},
    };
    return song;
}

// Every field the writer puts down, byte by byte, for a one-note version 5 song: the layout
// itself, which a round trip through our own reader cannot tell from a matching mistake.
TEST(NbsFile, WritesTheNewLayoutByteForByte) {
    NbsSong song;
    song.version = 5;
    song.title = "A";
    song.tempo = 1000;
    song.layer_count = 1;
    song.notes = {{.tick = 2, .layer = 0, .instrument = 1, .key = 45, .pitch = -2}};
    std::vector<std::uint8_t> expected = {0x00, 0x00, 0x05, 0x10, 0x03, 0x00, 0x01, 0x00};
    put_u32(expected, 1);
    expected.push_back('A');
    for (int text = 0; text < 3; ++text) put_u32(expected, 0);  // author, original, description
    expected.insert(expected.end(), {0xE8, 0x03, 0x00, 0x0A, 0x04});  // tempo 10.00, saving, 4/4
    for (int counter = 0; counter < 5; ++counter) put_u32(expected, 0);
    put_u32(expected, 0);                                                 // imported file name
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00});            // loop off, count, start
    expected.insert(expected.end(), {0x03, 0x00,                          // to tick 2
                                     0x01, 0x00,                          // to layer 0
                                     0x01, 0x2D, 0x64, 0x64, 0xFE, 0xFF,  // note
                                     0x00, 0x00,                          // end of tick
                                     0x00, 0x00});                        // end of notes
    put_u32(expected, 0);                                                 // layer name
    expected.insert(expected.end(), {0x00, 0x64, 0x64});                  // lock, volume, stereo
    expected.push_back(0x00);                                             // custom instruments
    EXPECT_EQ(write_nbs(song), expected);
}

TEST(NbsFile, WritesTheOldLayoutByteForByteAndTheSummaryRefusesIt) {
    NbsSong song;
    song.version = 0;
    song.tempo = 500;
    song.layer_count = 2;
    // Out of order on purpose: the writer puts notes down by tick, then by layer.
    song.notes = {{.tick = 1, .layer = 0, .instrument = 2, .key = 57},
                  {.tick = 0, .layer = 1, .instrument = 0, .key = 33}};
    std::vector<std::uint8_t> expected = {0x02, 0x00, 0x02, 0x00};  // length 2, two layers
    for (int text = 0; text < 4; ++text) put_u32(expected, 0);
    expected.insert(expected.end(), {0xF4, 0x01, 0x00, 0x0A, 0x04});
    for (int counter = 0; counter < 5; ++counter) put_u32(expected, 0);
    put_u32(expected, 0);
    expected.insert(expected.end(), {0x01, 0x00, 0x02, 0x00, 0x00, 0x21, 0x00, 0x00,  // tick 0
                                     0x01, 0x00, 0x01, 0x00, 0x02, 0x39, 0x00, 0x00,  // tick 1
                                     0x00, 0x00});
    for (int layer = 0; layer < 2; ++layer) {
        put_u32(expected, 0);
        expected.push_back(0x64);  // volume
    }
    const auto bytes = write_nbs(song);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(read_nbs_summary(bytes), std::nullopt);

    // An empty old-layout song still opens with a non-zero length.
    song.notes.clear();
    const auto empty = write_nbs(song);
    ASSERT_GE(empty.size(), 2u);
    EXPECT_EQ(empty[0], 1);
    EXPECT_EQ(empty[1], 0);
}

TEST(NbsFile, SummaryOfEveryNewVersion) {
    struct Case {
        std::uint8_t version;
        std::uint16_t tempo;
        double duration;
    };
    const Case cases[] = {
        {1, 1000, 2.0}, {2, 2000, 1.0}, {3, 1000, 2.0}, {4, 500, 4.0}, {5, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        NbsSong song = three_layer_song(c.version);
        song.tempo = c.tempo;
        const auto summary = read_nbs_summary(write_nbs(song));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->version, c.version);
        EXPECT_EQ(summary->length_ticks, 20);
        EXPECT_EQ(summary->layer_count, 3);
        EXPECT_EQ(summary->tempo, c.tempo);
        EXPECT_EQ(summary->note_count, 4u);
        EXPECT_FALSE(summary->uses_extended_range);  // 33 and 57 are the range's own ends
        EXPECT_DOUBLE_EQ(summary->duration_seconds, c.duration);
    }
}

TEST(NbsFile, ExtendedRangeIsAnyKeyOutside33To57) {
    struct Case {
        std::uint8_t key;
        bool extended;
    };
    const Case cases[] = {{0, true}, {32, true}, {33, false}, {57, false}, {58, true}, {87, true}};
    for (const std::uint8_t version : {3, 4, 5}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "version " << int{version} << " key " << int{c.key});
            NbsSong song = three_layer_song(version);
            song.notes.push_back({.tick = 7, .layer = 1, .key = c.key});
            const auto summary = read_nbs_summary(write_nbs(song));
            ASSERT_TRUE(summary);
            EXPECT_EQ(summary->uses_extended_range, c.extended);
            EXPECT_EQ(summary->note_count, 5u);
        }
    }
}

TEST(NbsFile, TheWriterKeepsOneNotePerTickAndLayer) {
    NbsSong song = three_layer_song(4);
    song.notes.push_back({.tick = 4, .layer = 2, .key = 80});  // where a note already is
    const auto summary = read_nbs_summary(write_nbs(song));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->note_count, 4u);
    EXPECT_FALSE(summary->uses_extended_range);  // the first note at that place stays

    NbsSong empty;
    empty.version = 3;
    empty.layer_count = 0;
    const auto nothing = read_nbs_summary(write_nbs(empty));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->length_ticks, 0);
    EXPECT_EQ(nothing->note_count, 0u);
    EXPECT_EQ(nothing->duration_seconds, 0.0);
}

TEST(NbsFile, EveryCutAndAnyTrailingByteIsRefused) {
    for (const std::uint8_t version : {1, 3, 4, 5}) {
        SCOPED_TRACE(static_cast<int>(version));
        auto bytes = write_nbs(three_layer_song(version));
        ASSERT_TRUE(read_nbs_summary(bytes));
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            ASSERT_EQ(read_nbs_summary(std::span(bytes).first(size)), std::nullopt) << size;
        }
        bytes.push_back(0);
        EXPECT_EQ(read_nbs_summary(bytes), std::nullopt);
    }
}

// Offsets into a version 5 song with an empty title, author, original author and description.
constexpr std::size_t title_length_at = 8;
constexpr std::size_t first_note_at = 8 + 4 * 4 + 2 + 3 + 5 * 4 + 4 + 4;

std::vector<std::uint8_t> one_note_song() {
    NbsSong song;
    song.version = 5;
    song.notes = {{.tick = 0, .layer = 0, .instrument = 3, .key = 40}};
    return write_nbs(song);
}

TEST(NbsFile, MalformedFieldsAreRefused) {
    const auto valid = one_note_song();
    ASSERT_TRUE(read_nbs_summary(valid));
    ASSERT_EQ(valid[first_note_at], 1);       // tick jump
    ASSERT_EQ(valid[first_note_at + 5], 40);  // key

    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"version 6", 2, {6}},
        {"version 0 after the new layout's mark", 2, {0}},
        {"a title of 2^31 - 1 bytes", title_length_at, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a title of -1 bytes", title_length_at, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"a title longer than the file", title_length_at, {0x00, 0x01, 0x00, 0x00}},
        {"key 88", first_note_at + 5, {88}},
        {"velocity 101", first_note_at + 6, {101}},
        {"panning 201", first_note_at + 7, {201}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = valid;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
        EXPECT_EQ(read_nbs_summary(bytes), std::nullopt);
    }
}

TEST(NbsFile, TickJumpsAddingUpPastTheLastTickAreRefused) {
    // Notes at ticks 32,767 and 65,534, the last tick a 16-bit song length can follow; one more
    // tick jump of 1 goes past it.
    NbsSong song;
    song.version = 2;
    song.notes = {{.tick = 0x7FFF}, {.tick = 0xFFFE}};
    const auto fits = read_nbs_summary(write_nbs(song));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->length_ticks, 0xFFFF);
    EXPECT_EQ(fits->note_count, 2u);

    auto bytes = write_nbs(song);
    // Before the final end-of-notes mark (then the layer: name, volume, stereo; instruments).
    const std::size_t end_mark = bytes.size() - 2 - (4 + 2) - 1;
    ASSERT_EQ(bytes[end_mark], 0);
    const std::vector<std::uint8_t> one_more = {0x01, 0x00, 0x01, 0x00, 0x00, 0x2D, 0x00, 0x00};
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end_mark), one_more.begin(),
                 one_more.end());
    EXPECT_EQ(read_nbs_summary(bytes), std::nullopt);
}

TEST(NbsFile, ArbitraryBytesNeverReadPastTheirEnd) {
    // Mutations of a valid file reach deep into the reader; noise behind the new layout's mark
    // tries the header. Under the sanitizer builds an out-of-bounds read fails the suite; here,
    // whatever is accepted must at least be a summary some file could have.
    std::mt19937 random(20260101);
    const auto valid = write_nbs(three_layer_song(5));
    const auto check = [](const std::vector<std::uint8_t>& bytes) {
        const auto summary = read_nbs_summary(bytes);
        if (!summary) return;
        EXPECT_GE(summary->version, 1);
        EXPECT_LE(summary->version, 5);
        EXPECT_LE(std::size_t{summary->note_count} * 4, bytes.size());
        if (summary->tempo == 0) {
            EXPECT_EQ(summary->duration_seconds, 0.0);
        }
    };
    for (int round = 0; round < 4000; ++round) {
        auto bytes = valid;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int change = 0; change < changes; ++change)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        bytes.resize(random() % (bytes.size() + 1));
        check(bytes);
    }
    for (int round = 0; round < 1000; ++round) {
        std::vector<std::uint8_t> noise(3 + random() % 64);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        noise[0] = noise[1] = 0;
        noise[2] = static_cast<std::uint8_t>(1 + round % 5);
        check(noise);
    }
}

}  // namespace
}  // namespace tamsel::testing
