/*
 * Answers the HTTP requests of a song library and holds everything in memory. A request passes
 * authentication, except for song files, then the checks of its query or body, then the lock,
 * under which songs are looked up, changed and turned into JSON. Uploads enter in review and a
 * moderator's decision publishes or rejects them; the author can withdraw a song from any of these
 * states. Songs stay in one growing list with an index from id to position, while file bytes are
 * kept apart under their SHA-256, so songs with equal content share them.
 */
#include "devnet/music_routes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <span>
#include <utility>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "core/utf8.hpp"
#include "devnet/nbs_file.hpp"
#include "devnet/stand_in_network.hpp"
#include "net/url.hpp"
#include "platform/random.hpp"

namespace tamsel::devnet {
namespace {

// The upload as parsed, before any limit is applied: publish trims and counts the texts and
// decodes the file.
struct PublishBody {
    std::string title;
    std::string description;
    std::string nbsBase64;
};

// The default of 0 lies below the smallest amount order_disc accepts.
struct DiscBody {
    std::uint32_t amount = 0;
};

// Kept as plain text; moderate compares it, case and all, with "approve" and "reject".
struct DecisionBody {
    std::string decision;
};

}  // namespace
}  // namespace tamsel::devnet

// A specialization of a tamsel::core template cannot be declared inside tamsel::devnet, so the
// namespaces are closed above and reopened below. It must also stand before the first read_record
// call that uses the type.
template <>
struct tamsel::core::JsonRecord<tamsel::devnet::PublishBody> {
    static constexpr auto fields =
        std::make_tuple(json_field("title", &tamsel::devnet::PublishBody::title),
                        json_field("description", &tamsel::devnet::PublishBody::description),
                        json_field("nbsBase64", &tamsel::devnet::PublishBody::nbsBase64));
};

template <>
struct tamsel::core::JsonRecord<tamsel::devnet::DiscBody> {
    static constexpr auto fields =
        std::make_tuple(json_field("amount", &tamsel::devnet::DiscBody::amount));
};

template <>
struct tamsel::core::JsonRecord<tamsel::devnet::DecisionBody> {
    static constexpr auto fields =
        std::make_tuple(json_field("decision", &tamsel::devnet::DecisionBody::decision));
};

namespace tamsel::devnet {
namespace {

// The longest text that can decode to max_song_file_bytes: four characters per three bytes.
constexpr std::size_t max_song_base64 = (max_song_file_bytes + 2) / 3 * 4;

std::string song_file_url(std::string_view sha256) {
    return "https://" + std::string(api_host) + std::string(song_file_path_prefix) +
           std::string(sha256);
}

// Simple lower-casing of the letters a search should not care about the case of: ASCII,
// Latin-1, basic Greek (final sigma as sigma) and basic Cyrillic (Ё-Џ and А-Я).
constexpr char32_t fold_case(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    // 0xD7 is the multiplication sign, not a letter; adding 0x20 would turn it into the division
    // sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // 0x3A2 is unassigned, and 0x20 more would make it the final sigma. Capital sigma, 0x3A3,
    // becomes 0x3C3, the same value the next line gives a final sigma, so all three forms match.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c == 0x3C2) return 0x3C3;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    // This block's small letters lie 0x50 further on, not 0x20: Ё at 0x401 becomes ё at 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// Folds one code point to one code point, so the length stays the same. Text that cannot be
// converted folds to an empty string, in which no non-empty search is found.
std::u32string folded(std::string_view text) {
    auto points = core::utf8_to_code_points(text).value_or(std::u32string{});
    std::transform(points.begin(), points.end(), points.begin(), fold_case);
    return points;
}

// Limits count code points and not bytes: "Колыбельная" is 11 long here, though it takes 22 bytes.
// Text that cannot be counted does not fit.
bool fits_code_points(std::string_view text, std::size_t min, std::size_t max) {
    const auto count = core::utf8_code_point_count(text);
    return count && *count >= min && *count <= max;
}

struct LibraryQuery {
    std::size_t limit = 0;
    std::u32string search;  // folded; empty: every song
};

// "limit" once, 1-50 in decimal digits; "search" at most once, at most 48 code points once
// decoded. Other names are let be, as a server lets unknown parameters be.
std::optional<LibraryQuery> read_library_query(std::string_view query) {
    LibraryQuery read;
    bool has_limit = false;
    bool has_search = false;
    for (const auto& [name, value] : net::form_urldecode(query)) {
        if (name == "limit") {
            // Nine digits at most keep the number below any overflow, so the from_chars result
            // needs no check. The digit test refuses signs and trailing text such as "5a", while
            // leading zeros pass: "007" is 7.
            if (has_limit || value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return core::is_ascii_digit(c); }))
                return std::nullopt;
            std::from_chars(value.data(), value.data() + value.size(), read.limit);
            if (read.limit < 1 || read.limit > max_library_limit) return std::nullopt;
            has_limit = true;
        } else if (name == "search") {
            // The decoder replaced invalid UTF-8, so the count always succeeds.
            if (has_search || !fits_code_points(value, 0, max_song_search)) return std::nullopt;
            // Folded once here, so that matches_search has to fold just the song's side. An empty
            // value still counts as given, and a second "search" after it is refused.
            read.search = folded(value);
            has_search = true;
        }
    }
    // There is no default limit: a query without one is refused.
    if (!has_limit) return std::nullopt;
    return read;
}

// Looks for the search anywhere inside the title or the author, not in the description. "COPPER"
// was folded to "copper" and so finds "Copper March".
bool matches_search(const StoredSong& song, const std::u32string& search) {
    return search.empty() || folded(song.title).find(search) != std::u32string::npos ||
           folded(song.author).find(search) != std::u32string::npos;
}

// The card sent wherever a song is shown. The file's URL is built from the digest each time and
// not stored, and publishedAt is null until a song is first published; withdrawing does not clear
// it.
core::JsonValue card_json(const StoredSong& song) {
    return core::JsonValue(core::JsonObject{
        {"id", song.id},
        {"title", song.title},
        {"author", song.author},
        {"description", song.description},
        {"state", to_string(song.state)},
        {"version", std::uint64_t{song.version}},
        {"sha256", song.sha256},
        {"sourceSha256", song.source_sha256},
        {"url", song_file_url(song.sha256)},
        {"durationSeconds", song.duration_seconds},
        {"noteCount", std::uint64_t{song.note_count}},
        {"layerCount", std::uint64_t{song.layer_count}},
        {"byteSize", std::uint64_t{song.byte_size}},
        {"usesExtendedRange", song.uses_extended_range},
        {"onServer", song.on_server},
        {"updatedAt", song.updated_at},
        {"publishedAt",
         song.published_at ? core::JsonValue(*song.published_at) : core::JsonValue(nullptr)},
    });
}

Response json_answer(int status, const core::JsonValue& body) {
    // Every string in it came from strict JSON or from here: the writer cannot fail on them.
    auto text = core::write_json_compact(body);
    if (!text) return Response::error(500, "unwritable answer");
    return Response::json(status, std::move(*text));
}

// The warnings field is there even when there is nothing to warn of, as an empty array; moderate
// relies on that by passing {}.
Response song_answer(int status, const StoredSong& song, std::vector<std::string> warnings) {
    core::JsonArray words;
    for (auto& word : warnings) words.emplace_back(std::move(word));
    return json_answer(status, core::JsonValue(core::JsonObject{
                                   {"song", card_json(song)},
                                   {"warnings", std::move(words)},
                               }));
}

Response unauthorized() {
    return Response::error(401, "invalid session");
}

Response not_found() {
    return Response::error(404, "not found");
}

Response no_content() {
    Response gone;
    gone.status = 204;
    return gone;
}

// "song-" and 12 lower-case hex digits.
std::string fresh_song_id() {
    // Six random bytes give the 12 digits. Nothing here checks that the id is unused; publish
    // draws again while it is taken.
    std::array<std::uint8_t, 6> random{};
    platform::random_bytes(random);
    return "song-" + core::hex_encode(random);
}

// The header a song upload must open with: the new layout's mark and version 3, 4 or 5.
bool has_song_header(std::span<const std::uint8_t> bytes) {
    // The size test must come first, since the others index the first three bytes. An opening of
    // 0, 0, 2 is refused, as is a first or second byte other than zero.
    return bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] >= 3 && bytes[2] <= 5;
}

// A short tune: `keys` one after another, `step` ticks apart, on `layer`.
std::vector<NbsNote> tune(std::initializer_list<std::uint8_t> keys, std::uint16_t step,
                          std::uint16_t layer, std::uint8_t instrument, std::uint16_t start = 0) {
    std::vector<NbsNote> notes;
    std::uint16_t tick = start;
    for (const auto key : keys) {
        NbsNote note;
        note.tick = tick;
        note.layer = layer;
        note.instrument = instrument;
        note.key = key;
        notes.push_back(note);
        // Keys 45, 49, 52 with step 4 and start 0 land on ticks 0, 4 and 8. The sum is computed as
        // an int, hence the cast back; a tick past 65535 would wrap round.
        tick = static_cast<std::uint16_t>(tick + step);
    }
    return notes;
}

// A new song's card as far as its file tells: the summary's facts and the file's size.
StoredSong described(const NbsSummary& summary, std::size_t byte_size) {
    // Id, title, author, digest and dates are left for the caller to fill in. The narrowing to 32
    // bits relies on a small file: publish has already held uploads to max_song_file_bytes.
    StoredSong song;
    song.duration_seconds = summary.duration_seconds;
    song.note_count = summary.note_count;
    song.layer_count = summary.layer_count;
    song.byte_size = static_cast<std::uint32_t>(byte_size);
    song.uses_extended_range = summary.uses_extended_range;
    return song;
}

// A starting song before its file is written. The author and title come from the file itself, and
// updated_at also serves as the publishing time of a published song.
struct SeedSong {
    const char* id;
    NbsSong file;
    SongState state;
    const char* description;
    const char* updated_at;
};

// The order of this list matters: published songs are numbered as they are added, so a later one
// counts as newer in the library, and the first published one is set as playing.
std::vector<SeedSong> seed_songs() {
    // Joins the parts one after another without sorting by tick: in "Morning Bells" the first part
    // ends at tick 24 and the second starts again at 0. The layer count is given by hand, so it
    // must exceed the highest layer a part uses.
    const auto song = [](std::uint8_t version, const char* title, const char* author,
                         std::uint16_t tempo, std::uint16_t layers,
                         std::vector<std::vector<NbsNote>> parts) {
        NbsSong file;
        file.version = version;
        file.title = title;
        file.author = author;
        file.tempo = tempo;
        file.layer_count = layers;
        for (auto& part : parts) file.notes.insert(file.notes.end(), part.begin(), part.end());
        return file;
    };
    return {
        {"seed-morning-bells",
         song(3, "Morning Bells", "note_keeper", 1000, 2,
              {tune({45, 49, 52, 57, 52, 49, 45}, 4, 0, 7), tune({33, 40, 33, 40}, 8, 1, 1)}),
         SongState::published, "Bells over the square at first light.", "2026-01-01T00:15:00Z"},
        {"seed-kolybelnaya",
         song(4, "Колыбельная", "lyre_smith", 500, 1,
              {tune({48, 47, 45, 43, 45, 47, 48, 45}, 4, 0, 0)}),
         SongState::published, "Тихая песня на ночь.", "2026-01-02T18:30:00Z"},
        {"seed-copper-march",
         song(5, "Copper March", "lyre_smith", 1200, 3,
              {tune({30, 34, 37, 42}, 2, 0, 2), tune({52, 54, 56, 60, 62}, 2, 1, 5),
               tune({45, 45, 45}, 4, 2, 3)}),
         SongState::published, "Drums and guitar, lower and higher than the game's own range.",
         "2026-01-04T12:00:00Z"},
        {"seed-rain-on-glass",
         song(5, "Rain on Glass", "note_keeper", 1000, 2,
              {tune({55, 53, 52, 50, 48, 47, 45}, 3, 0, 8), tune({40, 38}, 10, 1, 6, 1)}),
         SongState::published, "", "2026-01-05T21:45:00Z"},
        {"seed-night-garden",
         song(5, "Night Garden", "note_keeper", 750, 1, {tune({41, 44, 48, 51, 48, 44}, 5, 0, 9)}),
         SongState::review, "Waiting for a second pair of ears.", "2026-01-06T08:05:00Z"},
    };
}

// A fixed time, later than every starting song's own date, so that a fresh directory gives the
// same answer on each run.
constexpr std::string_view seed_playing_since = "2026-01-06T09:00:00Z";

}  // namespace

std::string_view to_string(SongState state) {
    // Without a default case a compiler can warn when a new state lacks its word. The return after
    // the switch serves values outside the enum's names.
    switch (state) {
        case SongState::review:
            return "review";
        case SongState::published:
            return "published";
        case SongState::rejected:
            return "rejected";
        case SongState::withdrawn:
            return "withdrawn";
    }
    return "review";
}

MusicDirectory::MusicDirectory(std::shared_ptr<const AccountDirectory> accounts,
                               MusicOptions options)
    : accounts_(std::move(accounts)), options_(std::move(options)) {
    // Reads options_, because the parameter has been moved from by now. Seeding takes no lock: no
    // other thread can hold the object during construction.
    if (options_.seed) seed();
}

void MusicDirectory::seed() {
    for (auto& seeded : seed_songs()) {
        const auto bytes = write_nbs(seeded.file);
        const auto sha256 = core::sha256_hex(std::span(bytes));
        if (!sha256) continue;  // no digest context: the library starts without it
        // The facts are read back from the written bytes, the same way publish reads an upload, so
        // the cards of both kinds rest on one reader.
        const auto summary = read_nbs_summary(bytes).value_or(NbsSummary{});
        StoredSong song = described(summary, bytes.size());
        song.id = seeded.id;
        song.title = seeded.file.title;
        song.author = seeded.file.author;
        song.description = seeded.description;
        song.state = seeded.state;
        song.sha256 = *sha256;
        song.on_server = seeded.state == SongState::published;
        song.updated_at = seeded.updated_at;
        if (seeded.state == SongState::published) song.published_at = seeded.updated_at;
        add(std::move(song), std::string(bytes.begin(), bytes.end()));
        // add has taken `song` by move, so the stored copy is asked instead. The test of playing_
        // keeps the first published song in place when later ones follow.
        if (songs_.back().song.state == SongState::published && !playing_) {
            playing_ = songs_.back().song.id;
            playing_since_ = seed_playing_since;
        }
    }
}

// Stores a song with its file; the caller must hold mutex_, except in the constructor, and bring
// an id not yet in use. The state is read before the song is moved away, and the index takes
// songs_.size() before the push, which is the new entry's position. try_emplace leaves a file
// already stored under that digest as it is. Published songs are numbered from 1; others get 0
// until they are approved.
void MusicDirectory::add(StoredSong song, std::string bytes) {
    const bool published = song.state == SongState::published;
    files_.try_emplace(song.sha256, std::move(bytes));
    by_id_.emplace(song.id, songs_.size());
    songs_.push_back(Entry{std::move(song), published ? ++published_count_ : 0});
}

// Takes no lock, since the callers already hold mutex_, and they must keep it for as long as they
// use the pointer. The index stores positions, which remain right because entries are never
// removed or reordered.
MusicDirectory::Entry* MusicDirectory::find(std::string_view id) {
    const auto found = by_id_.find(id);
    return found != by_id_.end() ? &songs_[found->second] : nullptr;
}

const MusicDirectory::Entry* MusicDirectory::find(std::string_view id) const {
    const auto found = by_id_.find(id);
    return found != by_id_.end() ? &songs_[found->second] : nullptr;
}

// Gives a copy, so the caller can go on reading it after the lock is released while requests
// change the stored song.
std::optional<StoredSong> MusicDirectory::song(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(id);
    if (entry == nullptr) return std::nullopt;
    return entry->song;
}

std::optional<std::string> MusicDirectory::song_file(std::string_view sha256) const {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(sha256);
    if (found == files_.end()) return std::nullopt;
    return found->second;
}

std::vector<DiscJob> MusicDirectory::disc_jobs() const {
    std::lock_guard lock(mutex_);
    return disc_jobs_;
}

// An unknown id changes nothing, not even the pause flag or the time; no id at all means silence.
// The song has to exist, but its state is not asked. Any accepted call stamps a new time, also one
// that just pauses or resumes.
bool MusicDirectory::set_now_playing(std::optional<std::string> song_id, bool paused) {
    std::lock_guard lock(mutex_);
    if (song_id && find(*song_id) == nullptr) return false;
    playing_ = std::move(song_id);
    paused_ = paused;
    playing_since_ = iso_time_now();
    return true;
}

Answer MusicDirectory::library(const Request& request) const {
    if (!accounts_->authenticate(request)) return unauthorized();
    // The query is read before the lock is taken, so a malformed one never holds up other
    // requests.
    const auto query = read_library_query(request.query);
    if (!query) return Response::error(400, "invalid library query");

    std::lock_guard lock(mutex_);
    std::vector<const Entry*> found;
    for (const auto& entry : songs_) {
        if (entry.song.state == SongState::published && matches_search(entry.song, query->search))
            found.push_back(&entry);
    }
    // Newest first by publishing number and not by timestamp: each publication has its own number,
    // while two timestamps could be equal.
    std::sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) {
        return a->published_order > b->published_order;
    });
    core::JsonArray cards;
    // The limit cuts after sorting, so it keeps the newest: numbers 1, 2 and 3 with limit 2 give
    // 3, then 2.
    for (std::size_t index = 0; index < found.size() && index < query->limit; ++index)
        cards.push_back(card_json(found[index]->song));
    return json_answer(200, core::JsonValue(core::JsonObject{{"songs", std::move(cards)}}));
}

Answer MusicDirectory::own_songs(const Request& request) const {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    std::lock_guard lock(mutex_);
    core::JsonArray cards;
    // Walks the list backwards for the latest upload first. All states are shown, so an author
    // still sees songs that were rejected or withdrawn.
    for (auto entry = songs_.rbegin(); entry != songs_.rend(); ++entry) {
        if (entry->song.author == account->username) cards.push_back(card_json(entry->song));
    }
    return json_answer(200, core::JsonValue(core::JsonObject{{"songs", std::move(cards)}}));
}

Answer MusicDirectory::publish(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    const auto invalid = [](std::string_view why) { return Response::error(400, why); };
    if (!is_json_request(request)) return invalid("expected application/json");
    auto body = core::read_record<PublishBody>(request.body);
    if (!body) return invalid("invalid song upload");
    // Trimmed before it is counted, so a title of nothing but white space is empty and refused.
    const std::string title(core::trim_white_space(body->title));
    if (!fits_code_points(title, 1, max_song_title)) return invalid("invalid title");
    if (!fits_code_points(body->description, 0, max_song_description))
        return invalid("invalid description");
    // Keeps an oversized text from being decoded at all. The bound is rounded up to whole groups,
    // so the decoded size needs its own check below: for a limit of 10 bytes it would be 16
    // characters, which can hold 12.
    if (body->nbsBase64.size() > max_song_base64) return invalid("song file too large");
    const auto bytes = core::base64_decode(body->nbsBase64);
    if (!bytes) return invalid("invalid base64");
    if (bytes->size() < min_song_file_bytes || bytes->size() > max_song_file_bytes)
        return invalid("song file size out of bounds");
    if (!has_song_header(*bytes)) return invalid("not a song file of version 3, 4 or 5");
    const auto sha256 = core::sha256_hex(std::span(*bytes));
    if (!sha256) return Response::error(500, "digest unavailable");
    // A file with a good header that cannot be summarised is still accepted, with the facts of a
    // default NbsSummary.
    const auto summary = read_nbs_summary(*bytes).value_or(NbsSummary{});

    std::vector<std::string> warnings;
    if (summary.uses_extended_range) warnings.emplace_back("extended_range");

    // Decoding and hashing are done by now, so they do not block others. From here to the answer
    // the lock is held without a gap, which keeps the id free until it is stored and lets the
    // second of two equal uploads see the first.
    std::lock_guard lock(mutex_);
    // Asked before add, which stores the file and would make this true every time. A duplicate is
    // reported but not refused.
    if (files_.contains(*sha256)) warnings.emplace_back("duplicate-content");
    std::string id = fresh_song_id();
    while (by_id_.contains(id)) id = fresh_song_id();
    StoredSong song = described(summary, bytes->size());
    song.id = std::move(id);
    song.title = title;
    song.author = account->username;
    song.description = std::move(body->description);
    song.sha256 = *sha256;
    // The file is kept as it came, so the published file and the served one are the same bytes;
    // the page finds the player's card of a local file by this digest.
    song.source_sha256 = *sha256;
    song.updated_at = iso_time_now();  // in review, version 1, off the server
    add(std::move(song), std::string(bytes->begin(), bytes->end()));
    // Reads the stored entry, as `song` was moved into add; the lock still held makes sure that
    // the last entry is this one.
    return song_answer(201, songs_.back().song, std::move(warnings));
}

Answer MusicDirectory::withdraw(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    std::lock_guard lock(mutex_);
    Entry* entry = find(request.param("id"));
    // Another player's song is as unknown to this one as a song that never was.
    if (entry == nullptr || entry->song.author != account->username ||
        entry->song.state == SongState::withdrawn)
        return not_found();
    // Entry and file both stay: the author's list still shows the song, and another song may share
    // the file. The library leaves it out by its state, so its publishing number can remain.
    entry->song.state = SongState::withdrawn;
    entry->song.on_server = false;
    entry->song.updated_at = iso_time_now();
    if (playing_ == entry->song.id) playing_.reset();  // off the server, so no longer playing
    return no_content();
}

Answer MusicDirectory::order_disc(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    if (!is_json_request(request)) return Response::error(400, "expected application/json");
    const auto body = core::read_record<DiscBody>(request.body);
    if (!body || body->amount < 1 || body->amount > max_disc_amount)
        return Response::error(400, "invalid disc order");
    std::lock_guard lock(mutex_);
    const Entry* entry = find(request.param("id"));
    if (entry == nullptr || entry->song.state != SongState::published) return not_found();
    // Numbers start at 1 and stay unique because jobs are never removed; the size must be read
    // before the push.
    const std::uint64_t job = disc_jobs_.size() + 1;
    disc_jobs_.push_back({job, entry->song.id, account->username, body->amount});
    // 202, not 200: the order has been written down for disc_jobs to report, and nothing is
    // delivered here.
    return json_answer(202, core::JsonValue(core::JsonObject{{"jobId", job}}));
}

Answer MusicDirectory::review_queue(const Request& request) const {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    // Comes after authentication, so a missing session gets 401 and a known player who is no
    // moderator gets 403.
    if (!options_.moderators.contains(account->username))
        return Response::error(403, "not a moderator");
    std::lock_guard lock(mutex_);
    core::JsonArray cards;
    // Runs forwards, so the song waiting longest comes first, the reverse of own_songs.
    for (const auto& entry : songs_) {
        if (entry.song.state == SongState::review) cards.push_back(card_json(entry.song));
    }
    return json_answer(200, core::JsonValue(core::JsonObject{{"songs", std::move(cards)}}));
}

Answer MusicDirectory::moderate(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return unauthorized();
    if (!options_.moderators.contains(account->username))
        return Response::error(403, "not a moderator");
    if (!is_json_request(request)) return Response::error(400, "expected application/json");
    const auto body = core::read_record<DecisionBody>(request.body);
    // False both for "reject" and for anything else, so the next test has to tell these apart;
    // "Approve" with a capital is refused.
    const bool approve = body && body->decision == "approve";
    if (!body || (!approve && body->decision != "reject"))
        return Response::error(400, "invalid decision");
    std::lock_guard lock(mutex_);
    Entry* entry = find(request.param("id"));
    if (entry == nullptr) return not_found();
    // A song is decided once: a second decision finds it published or rejected and gets 409,
    // without touching its dates.
    if (entry->song.state != SongState::review) return Response::error(409, "not in review");
    StoredSong& song = entry->song;
    // Stamped once and copied below, so updatedAt and publishedAt of a newly approved song are
    // equal.
    song.updated_at = iso_time_now();
    if (approve) {
        song.state = SongState::published;
        song.published_at = song.updated_at;
        song.on_server = true;
        // Numbered at approval, not at upload, so a song that waited long still enters the library
        // as the newest. With the four published starting songs holding 1 to 4, the first approval
        // gets 5.
        entry->published_order = ++published_count_;
    } else {
        song.state = SongState::rejected;
    }
    return song_answer(200, song, {});
}

Answer MusicDirectory::now_playing(const Request& request) const {
    if (!accounts_->authenticate(request)) return unauthorized();
    std::lock_guard lock(mutex_);
    const Entry* entry = playing_ ? find(*playing_) : nullptr;
    // Stays null when nothing is playing, so the answer has its nowPlaying field in either case.
    core::JsonValue playing(nullptr);
    if (entry != nullptr) {
        const StoredSong& song = entry->song;
        playing = core::JsonValue(core::JsonObject{
            {"songId", song.id},
            {"title", song.title},
            {"author", song.author},
            {"sha256", song.sha256},
            {"url", song_file_url(song.sha256)},
            {"paused", paused_},
            {"updatedAt", playing_since_},
        });
    }
    return json_answer(200, core::JsonValue(core::JsonObject{{"nowPlaying", std::move(playing)}}));
}

Answer MusicDirectory::file(const Request& request) const {
    std::lock_guard lock(mutex_);
    // The digest alone finds the bytes: no session is asked for and no song's state is looked at,
    // so the file of a withdrawn song is still served.
    const auto found = files_.find(request.param("sha"));
    if (found == files_.end()) return not_found();
    // Content-addressed: the bytes under a digest never change.
    return Response::bytes(found->second, "application/octet-stream")
        .with_header("Cache-Control", "public, max-age=31536000, immutable");
}

std::shared_ptr<MusicDirectory> add_music_routes(Server& server,
                                                 std::shared_ptr<const AccountDirectory> accounts,
                                                 MusicOptions options) {
    // Each handler below holds a share of this one directory, which therefore lives as long as the
    // routes do. The caller gets it too, to inspect songs or set what is playing.
    auto directory = std::make_shared<MusicDirectory>(std::move(accounts), std::move(options));
    const std::string host(api_host);
    const std::string library(music_songs_path);
    const std::string own(account_songs_path);
    const std::string moderation(music_moderation_path);
    // `member` is auto because const and non-const methods have different pointer types. The outer
    // lambda may capture by reference, as it runs only during this call; the handler inside
    // outlives it and so copies the pointer and the member.
    const auto serve = [&](std::string method, std::string path, auto member) {
        server.route({std::move(method), host, std::move(path)},
                     [directory, member](const Request& request) {
                         return ((*directory).*member)(request);
                     });
    };
    serve("GET", library, &MusicDirectory::library);
    serve("GET", own, &MusicDirectory::own_songs);
    serve("POST", own, &MusicDirectory::publish);
    // The name in braces is what the handler passes to request.param, here "id" and for files
    // "sha"; change one and the other must follow.
    serve("DELETE", own + "/{id}", &MusicDirectory::withdraw);
    serve("POST", library + "/{id}/disc", &MusicDirectory::order_disc);
    serve("GET", moderation, &MusicDirectory::review_queue);
    serve("POST", moderation + "/{id}", &MusicDirectory::moderate);
    serve("GET", std::string(now_playing_path), &MusicDirectory::now_playing);
    serve("GET", std::string(song_file_path_prefix) + "{sha}", &MusicDirectory::file);
    return directory;
}

}  // namespace tamsel::devnet
