// Note Block Studio song files (.nbs): a writer for the stand-in network's seeded songs and for
// tests, and a reader of the few facts the music API shows about an uploaded song.
//
// Every integer is little-endian; a string is an int32 byte length and then the bytes.
//
// The new layout (versions 1 to 5) opens with a short 0, the version byte and the vanilla
// instrument count; version 3 added the song length, version 4 the loop fields and each note's
// velocity, panning and pitch, and each layer's lock, version 2 each layer's stereo byte. The old
// layout has no version byte: it opens with the (non-zero) song length, and its notes and layers
// carry only what version 1 has (notes: instrument and key; layers: name and volume).
//
// Notes are stored tick by tick as "jumps": the distance to the next tick that holds notes (the
// first jump counts from tick -1), then within the tick the distance to the next layer (from layer
// -1); a jump of 0 ends the tick, and a tick jump of 0 ends the notes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamsel::devnet {

struct NbsNote {
    std::uint16_t tick = 0;
    std::uint16_t layer = 0;
    std::uint8_t instrument = 0;
    std::uint8_t key = 45;  // 0-87; 33-57 is the game's own range, F#3 to F#5
    // Written by versions 4 and 5 only.
    std::uint8_t velocity = 100;  // 0-100
    std::uint8_t panning = 100;   // 0-200, 100 the centre
    std::int16_t pitch = 0;       // fine pitch in cents
};

struct NbsSong {
    std::uint8_t version = 5;  // 1-5, or 0: the old layout, without a version byte
    std::string title;
    std::string author;
    std::string original_author;
    std::string description;
    std::uint16_t tempo = 1000;  // ticks per second × 100
    std::uint16_t layer_count = 1;
    std::vector<NbsNote> notes;
};

// The file's bytes. The notes may come in any order; they are written by tick and then by layer,
// and a note at the tick and layer of an earlier one is left out (a file cannot hold both). The
// song length written is the last tick + 1 (at least 1 in the old layout, whose first short
// must not be 0). Ticks and layers are below 65,535: a jump to 65,535 does not fit a short.
std::vector<std::uint8_t> write_nbs(const NbsSong& song);

struct NbsSummary {
    std::uint8_t version = 0;
    // The header's song length (versions 3 to 5), else the last note's tick + 1.
    std::uint16_t length_ticks = 0;
    std::uint16_t layer_count = 0;
    std::uint16_t tempo = 0;
    std::uint32_t note_count = 0;
    // Some note's key lies outside 33-57, the range the game plays without a resource pack.
    bool uses_extended_range = false;
    // length_ticks at the tempo; 0 when the tempo is 0.
    double duration_seconds = 0;

    friend bool operator==(const NbsSummary&, const NbsSummary&) = default;
};

// Reads a new-layout file (versions 1 to 5) to its end: nullopt for the old layout, an unknown
// version, bytes cut short, a string with a negative length, a key above 87, a velocity above 100,
// a panning above 200, a song longer than 65,535 ticks or bytes after the custom instruments. Safe
// on any bytes: every read is bounds-checked and nothing is allocated from a length field.
std::optional<NbsSummary> read_nbs_summary(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::devnet
