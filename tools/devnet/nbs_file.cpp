/*
 * Turns a song into the bytes of a .nbs file, and walks such bytes to gather a short summary. The
 * writer sorts its notes and drops duplicates first, because the format stores positions as
 * distances that must be above zero, then appends header, notes, layers and an empty instrument
 * list to one growing buffer. The reader goes through the same sections in the same order and
 * gives up at the first value it cannot accept. Both sides switch fields on by version number, so
 * a change to the layout in one has to be matched in the other.
 */
#include "devnet/nbs_file.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

namespace tamsel::devnet {
namespace {

constexpr std::uint8_t vanilla_instrument_count = 16;
constexpr std::uint8_t newest_version = 5;
// The key, velocity and panning limits are applied on reading only; write_nbs writes a note's
// fields as they are given.
constexpr std::uint8_t highest_key = 87;
constexpr std::uint8_t lowest_game_key = 33;
constexpr std::uint8_t highest_game_key = 57;
constexpr std::uint8_t highest_velocity = 100;
constexpr std::uint8_t highest_panning = 200;

class Writer {
public:
    void byte(std::uint8_t value) { out_.push_back(value); }
    // Keeps only the low 16 bits, low byte first: 1000 (0x03E8) becomes E8 03. Larger values lose
    // their upper bits silently, so callers must stay within 65,535.
    void u16(std::uint32_t value) {
        byte(static_cast<std::uint8_t>(value));
        byte(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        u16(value & 0xFFFF);
        u16(value >> 16);
    }
    void text(std::string_view value) {
        u32(static_cast<std::uint32_t>(value.size()));
        out_.insert(out_.end(), value.begin(), value.end());
    }

    // Moves the buffer out, so it is the last call on a writer.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

// Bounds-checked reads; once a read runs past the end every later one fails too.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> byte() {
        if (bytes_.size() - offset_ < 1) return std::nullopt;
        return bytes_[offset_++];
    }
    std::optional<std::uint16_t> u16() {
        if (bytes_.size() - offset_ < 2) return std::nullopt;
        const auto value =
            static_cast<std::uint16_t>(bytes_[offset_] | (unsigned{bytes_[offset_ + 1]} << 8));
        offset_ += 2;
        return value;
    }
    std::optional<std::uint32_t> u32() {
        const auto low = u16();
        if (!low) return std::nullopt;
        const auto high = u16();
        if (!high) return std::nullopt;
        return std::uint32_t{*low} | (std::uint32_t{*high} << 16);
    }
    bool skip(std::size_t count) {
        // Comparing with the bytes left, rather than adding count to offset_, cannot overflow
        // however large count is. offset_ never passes the size, so the subtraction cannot wrap
        // either.
        if (bytes_.size() - offset_ < count) return false;
        offset_ += count;
        return true;
    }
    // Passes over a string without reading it: its length must be non-negative and fit.
    bool skip_text() {
        const auto length = u32();
        if (!length ||
            *length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            return false;
        return skip(*length);
    }
    bool at_end() const { return offset_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// These fields are the same in every version. Their order and widths must agree with what
// read_summary skips: four strings, the tempo, three single bytes, five 32-bit counters and one
// more string.
void write_header_fields(Writer& out, const NbsSong& song) {
    out.text(song.title);
    out.text(song.author);
    out.text(song.original_author);
    out.text(song.description);
    out.u16(song.tempo);
    // Auto-saving off (every 10 minutes when on), 4/4 time.
    out.byte(0);
    out.byte(10);
    out.byte(4);
    // Minutes spent, left and right clicks, note blocks added and removed.
    for (int counter = 0; counter < 5; ++counter) out.u32(0);
    out.text("");  // imported from no other file
}

// Counts ticks in 32 bits, so a jump past the last representable tick is seen, not wrapped.
std::optional<NbsSummary> read_summary(Reader& in) {
    NbsSummary summary;
    const auto mark = in.u16();
    if (!mark || *mark != 0) return std::nullopt;  // the old layout opens with its length
    const auto version = in.byte();
    if (!version || *version < 1 || *version > newest_version) return std::nullopt;
    summary.version = *version;
    if (!in.byte()) return std::nullopt;  // vanilla instrument count
    std::optional<std::uint16_t> header_length;
    if (summary.version >= 3) {
        header_length = in.u16();
        if (!header_length) return std::nullopt;
    }
    const auto layers = in.u16();
    if (!layers) return std::nullopt;
    summary.layer_count = *layers;
    for (int text = 0; text < 4; ++text) {  // name, author, original author, description
        if (!in.skip_text()) return std::nullopt;
    }
    const auto tempo = in.u16();
    if (!tempo) return std::nullopt;
    summary.tempo = *tempo;
    // Auto-saving, its interval, the time signature, then five int statistics.
    if (!in.skip(3 + 5 * 4) || !in.skip_text()) return std::nullopt;
    if (summary.version >= 4 && !in.skip(1 + 1 + 2)) return std::nullopt;  // loop fields

    // Starting at -1 lets a first jump of 1 mean tick 0. A file without notes leaves it at -1,
    // which gives a length of 0 below.
    std::int64_t tick = -1;
    for (;;) {
        const auto tick_jump = in.u16();
        if (!tick_jump) return std::nullopt;
        if (*tick_jump == 0) break;
        tick += *tick_jump;
        // The highest tick accepted is 65,534, so that tick + 1 still fits the 16-bit length.
        if (tick > std::numeric_limits<std::uint16_t>::max() - 1) return std::nullopt;
        for (;;) {
            const auto layer_jump = in.u16();
            if (!layer_jump) return std::nullopt;
            if (*layer_jump == 0) break;
            const auto instrument = in.byte();
            const auto key = in.byte();
            if (!instrument || !key || *key > highest_key) return std::nullopt;
            if (summary.version >= 4) {
                const auto velocity = in.byte();
                const auto panning = in.byte();
                // The pitch is read only to move past it. The test asks whether the two bytes were
                // there, not what they hold, so a pitch of 0 passes.
                if (!velocity || !panning || !in.u16()) return std::nullopt;
                if (*velocity > highest_velocity || *panning > highest_panning) return std::nullopt;
            }
            // At most one note per four bytes of a file that fits in memory: no overflow.
            ++summary.note_count;
            if (*key < lowest_game_key || *key > highest_game_key)
                summary.uses_extended_range = true;
        }
    }
    summary.length_ticks = header_length ? *header_length : static_cast<std::uint16_t>(tick + 1);

    for (std::uint32_t layer = 0; layer < summary.layer_count; ++layer) {
        if (!in.skip_text()) return std::nullopt;
        // One byte in version 1, two in versions 2 and 3, three from version 4 on. A wrong size
        // here would shift every later read.
        const std::size_t fields =
            1 + (summary.version >= 4 ? 1 : 0) + (summary.version >= 2 ? 1 : 0);
        if (!in.skip(fields)) return std::nullopt;  // lock, volume, stereo
    }
    const auto custom_instruments = in.byte();
    if (!custom_instruments) return std::nullopt;
    for (unsigned instrument = 0; instrument < *custom_instruments; ++instrument) {
        // Name, sound file, key, whether the piano plays it.
        if (!in.skip_text() || !in.skip_text() || !in.skip(2)) return std::nullopt;
    }
    if (!in.at_end()) return std::nullopt;

    // Tempo is in hundredths of a tick per second: 65 ticks at tempo 1000 are 65 / 10.0 = 6.5
    // seconds. A tempo of 0 would divide by zero, so the duration keeps its default.
    if (summary.tempo != 0)
        summary.duration_seconds = summary.length_ticks / (summary.tempo / 100.0);
    return summary;
}

}  // namespace

std::vector<std::uint8_t> write_nbs(const NbsSong& song) {
    std::vector<NbsNote> notes = song.notes;
    const auto position = [](const NbsNote& note) { return std::tie(note.tick, note.layer); };
    // The sort must be stable: std::unique keeps the first of equal neighbours, which is then the
    // note that came first in the caller's list.
    std::stable_sort(notes.begin(), notes.end(),
                     [&](const NbsNote& a, const NbsNote& b) { return position(a) < position(b); });
    notes.erase(
        std::unique(notes.begin(), notes.end(),
                    [&](const NbsNote& a, const NbsNote& b) { return position(a) == position(b); }),
        notes.end());
    const std::uint32_t length = notes.empty() ? 0 : std::uint32_t{notes.back().tick} + 1;
    const bool old_layout = song.version == 0;

    Writer out;
    if (old_layout) {
        // A leading 0 would mark the new layout, so an empty song is given length 1.
        out.u16(std::max<std::uint32_t>(length, 1));
    } else {
        out.u16(0);
        out.byte(song.version);
        out.byte(vanilla_instrument_count);
        if (song.version >= 3) out.u16(length);
    }
    out.u16(song.layer_count);
    write_header_fields(out, song);
    if (song.version >= 4) {
        out.byte(0);  // no looping
        out.byte(0);  // loop forever (when looping)
        out.u16(0);   // from the first tick
    }

    std::int64_t tick = -1;
    // Each pass writes one tick and all its notes, then continues at the first note of the next
    // tick. Notes at ticks 0, 0 and 4 give tick jumps of 1 and 4.
    for (std::size_t first = 0; first < notes.size();) {
        out.u16(static_cast<std::uint32_t>(notes[first].tick - tick));
        tick = notes[first].tick;
        std::int64_t layer = -1;
        std::size_t next = first;
        for (; next < notes.size() && notes[next].tick == tick; ++next) {
            const NbsNote& note = notes[next];
            // Sorted notes without duplicates make this at least 1 within a tick. A 0 here would
            // be read as the tick's end.
            out.u16(static_cast<std::uint32_t>(note.layer - layer));
            layer = note.layer;
            out.byte(note.instrument);
            out.byte(note.key);
            if (song.version >= 4) {
                out.byte(note.velocity);
                out.byte(note.panning);
                // The cast keeps the two's complement bits, so -50 is stored as 65,486.
                out.u16(static_cast<std::uint16_t>(note.pitch));
            }
        }
        out.u16(0);  // the tick's last layer
        first = next;
    }
    out.u16(0);  // the last tick

    // Writes exactly as many records as the header's layer count announced, whatever layers the
    // notes use, since a reader relies on that count to find the instrument list.
    for (std::uint32_t layer = 0; layer < song.layer_count; ++layer) {
        out.text("");
        if (song.version >= 4) out.byte(0);    // unlocked
        out.byte(100);                         // full volume
        if (song.version >= 2) out.byte(100);  // centred
    }
    if (!old_layout) out.byte(0);  // no custom instruments
    return out.take();
}

// The reader only views the bytes, which must stay alive during the call; the summary returned
// keeps no reference to them.
std::optional<NbsSummary> read_nbs_summary(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    return read_summary(in);
}

}  // namespace tamsel::devnet
