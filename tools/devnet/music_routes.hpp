// The stand-in API's music on the API host: the published library, each player's own songs,
// publishing and withdrawing, ordering discs, the moderators' review queue, the song the server
// plays now, and the song files by their SHA-256.
//
//   GET    /api/v1/music/songs?limit=N[&search=S]  bearer        -> 200 {"songs":[card]} | 400
//   GET    /api/v1/account/songs                   bearer        -> 200 {"songs":[card]}
//   POST   /api/v1/account/songs                   bearer, {"title","description","nbsBase64"}
//                                                                -> 201 {"song","warnings"} | 400
//   DELETE /api/v1/account/songs/<id>              bearer        -> 204 | 404
//   POST   /api/v1/music/songs/<id>/disc           bearer, {"amount"} -> 202 {"jobId"} | 400 | 404
//   GET    /api/v1/music/moderation                moderator     -> 200 {"songs":[card]} | 403
//   POST   /api/v1/music/moderation/<id>           moderator, {"decision"}
//                                                  -> 200 {"song","warnings":[]} | 400 | 403 | 404
//                                                     | 409
//   GET    /api/v1/music/now-playing               bearer        -> 200 {"nowPlaying": … | null}
//   GET    /api/v1/music/nbs/<sha256>              (public)      -> 200 octet-stream | 404
//
// Every bearer route answers 401 without a live access token. A card is
// {"id","title","author","description","state","version","sha256","sourceSha256","url",
// "durationSeconds","noteCount","layerCount","byteSize","usesExtendedRange","onServer",
// "updatedAt","publishedAt"} in that order, url being "https://<api host>/api/v1/music/nbs/" and
// the digest. The library holds published songs, newest first; a search keeps the songs whose
// title or author contains it, ignoring the case of ASCII, Latin-1, Greek and Cyrillic letters.
// A player's own songs (author = nick) come in every state, newest first; the review queue holds
// the songs in review, oldest first. Request bodies are read as strictly as the launcher reads
// its answers (application/json, no unknown, repeated or missing keys, the right types).
//
// A published song starts in review, version 1, off the server; a moderator's approval publishes
// it and puts it on the server, a rejection leaves it rejected. Withdrawing takes a song of any
// other state off the server (and stops it if it was playing); songs are never deleted, so their
// files stay downloadable.
//
// State lives in memory only, behind one mutex shared by every connection thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view music_songs_path = "/api/v1/music/songs";
inline constexpr std::string_view account_songs_path = "/api/v1/account/songs";
inline constexpr std::string_view music_moderation_path = "/api/v1/music/moderation";
inline constexpr std::string_view now_playing_path = "/api/v1/music/now-playing";
inline constexpr std::string_view song_file_path_prefix = "/api/v1/music/nbs/";

// Upload bounds: the song file's size, and the longest title (after trimming white space),
// description and search, in code points.
inline constexpr std::size_t min_song_file_bytes = 16;
inline constexpr std::size_t max_song_file_bytes = 1'048'576;
inline constexpr std::size_t max_song_title = 48;
inline constexpr std::size_t max_song_description = 128;
inline constexpr std::size_t max_song_search = 48;
inline constexpr std::size_t max_library_limit = 50;
inline constexpr std::uint32_t max_disc_amount = 3;

enum class SongState { review, published, rejected, withdrawn };

std::string_view to_string(SongState state);

// One song as the stand-in API holds it: the card's fields.
struct StoredSong {
    std::string id;
    std::string title;
    std::string author;
    std::string description;
    SongState state = SongState::review;
    std::uint32_t version = 1;
    std::string sha256;
    std::string source_sha256;
    double duration_seconds = 0;
    std::uint32_t note_count = 0;
    std::uint32_t layer_count = 0;
    std::uint32_t byte_size = 0;
    bool uses_extended_range = false;
    bool on_server = false;
    std::string updated_at;
    std::optional<std::string> published_at;

    friend bool operator==(const StoredSong&, const StoredSong&) = default;
};

// An order for discs of a song, as the route recorded it.
struct DiscJob {
    std::uint64_t id = 0;
    std::string song_id;
    std::string username;
    std::uint32_t amount = 0;

    friend bool operator==(const DiscJob&, const DiscJob&) = default;
};

// Seeded songs (id: title, author, state); the first plays on the server at the start.
//   seed-morning-bells:  "Morning Bells", note_keeper, published (version 3 file)
//   seed-kolybelnaya:    "Колыбельная", lyre_smith, published (version 4 file)
//   seed-copper-march:   "Copper March", lyre_smith, published (version 5, extended range)
//   seed-rain-on-glass:  "Rain on Glass", note_keeper, published (version 5 file)
//   seed-night-garden:   "Night Garden", note_keeper, in review (version 5 file)
struct MusicOptions {
    // The nicks allowed to review; nobody else sees the queue or decides.
    std::set<std::string, std::less<>> moderators = {"note_keeper"};
    // Whether to start with the seeded songs above (and the first of them playing).
    bool seed = true;
};

// The songs, their files, the disc orders and what plays now. Thread-safe; every member may be
// called at any time.
class MusicDirectory {
public:
    explicit MusicDirectory(std::shared_ptr<const AccountDirectory> accounts,
                            MusicOptions options = {});

    std::optional<StoredSong> song(std::string_view id) const;
    // The stored file of a digest, if some song has it.
    std::optional<std::string> song_file(std::string_view sha256) const;
    // Every disc order so far, oldest first.
    std::vector<DiscJob> disc_jobs() const;
    // Plays the song with that id (nullopt: nothing), paused or not, from now on. False (and no
    // change) for an id no song has.
    bool set_now_playing(std::optional<std::string> song_id, bool paused = false);

    // The route handlers.
    Answer library(const Request& request) const;
    Answer own_songs(const Request& request) const;
    Answer publish(const Request& request);
    Answer withdraw(const Request& request);
    Answer order_disc(const Request& request);
    Answer review_queue(const Request& request) const;
    Answer moderate(const Request& request);
    Answer now_playing(const Request& request) const;
    Answer file(const Request& request) const;

private:
    struct Entry {
        StoredSong song;
        // When it was published, counting up across the directory; 0 while it never was.
        std::uint64_t published_order = 0;
    };

    // Adds a song and its file. Called with mutex_ held (or from the constructor).
    void add(StoredSong song, std::string bytes);
    Entry* find(std::string_view id);
    const Entry* find(std::string_view id) const;
    void seed();

    std::shared_ptr<const AccountDirectory> accounts_;
    MusicOptions options_;
    mutable std::mutex mutex_;
    std::vector<Entry> songs_;  // in the order they were added
    std::map<std::string, std::size_t, std::less<>> by_id_;
    std::map<std::string, std::string, std::less<>> files_;  // by sha256
    std::uint64_t published_count_ = 0;
    std::vector<DiscJob> disc_jobs_;
    std::optional<std::string> playing_;
    bool paused_ = false;
    std::string playing_since_;
};

// Serves the nine routes on the API host, knowing players by the bearer tokens `accounts` issued.
std::shared_ptr<MusicDirectory> add_music_routes(Server& server,
                                                 std::shared_ptr<const AccountDirectory> accounts,
                                                 MusicOptions options = {});

}  // namespace tamsel::devnet
