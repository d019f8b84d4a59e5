#include "commands/studio_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "commands/command_harness.hpp"
#include "commands/managed_states.hpp"
#include "commands/signed_in_player.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/sha256.hpp"
#include "devnet/music_routes.hpp"
#include "devnet/stand_in_studio.hpp"
#include "distribution/managed_state.hpp"
#include "game_folder/managed_layout.hpp"
#include "support/bounded_wait.hpp"
#include "support/held_root.hpp"
#include "support/nbs_file.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::commands {
namespace {

namespace fs = std::filesystem;

// These texts are compared whole with the error's to_string(), code and message together, so
// rewording a message in the commands fails the cases that expect it.
constexpr std::string_view studio_missing =
    "TMS-STUDIO-0001: Note Block Studio is not part of the installed client";
constexpr std::string_view invalid_request = "TMS-MUSIC-0004: song request is invalid";
constexpr std::string_view invalid_answer = "TMS-API-0003: API returned an invalid response";

// A file that cannot be opened reads as an empty string, the same as an empty file. has_ended()
// relies on this for a process whose /proc entry is gone.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders first and replaces an existing file. The stream is a temporary, so
// the file is flushed and closed when the statement ends and can be read at once.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Whether the process has ended (gone, or a zombie waiting to be reaped).
bool has_ended(std::int64_t pid) {
    // The line looks like "123 (studio) Z 1 ...": the text ") " is found at index 11, so the state
    // letter stands two further on, at index 13. A zombie has to count as ended because its /proc
    // entry stays until the parent reaps it, and waiting for the entry to vanish could run out of
    // time.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto state = stat.find(") ");
    // The size check comes before the index, so a line cut off right after the name counts as
    // still running instead of being read past its end.
    return state != std::string::npos && stat.size() > state + 2 && stat[state + 2] == 'Z';
}

// A scratch launcher: its data home (with a blank in its path, as a player's may have), a shell,
// the managed states, and a game directory that an installation may or may not have filled.
class StudioLauncher {
public:
    // The shell is built from data_home_, which is ready by then only because it is declared
    // before shell_.
    StudioLauncher() : shell_(data_home_) {
        auto environment = tamsel::testing::user_data_at(data_home_);
        // This has to name the same directory as settings_file(), which looks below "roaming" for
        // what the commands write. It changes only the shell's environment, not that of the test
        // process.
        environment.variables["APPDATA"] = (dir_.path() / "roaming").string();
        shell_.set_environment(std::move(environment));
        // The game directory exists from the start even though nothing is installed in it, so a
        // case that wants it missing has to remove it.
        fs::create_directories(game());
    }
    // The destructor ends and waits for the studios of one scratch tree, so that tree must have a
    // single owner.
    StudioLauncher(const StudioLauncher&) = delete;
    StudioLauncher& operator=(const StudioLauncher&) = delete;
    // Every studio a case started is told to end and waited for.
    ~StudioLauncher() {
        // Runs before any member is destroyed, so the scratch directory is still there for the
        // file and the records. write_text() also makes the studio folder if no studio was ever
        // extracted, so a case has to check that the folder is absent while its launcher is still
        // alive.
        write_text(studio_folder() / "stand-in-exit", "");
        for (const auto& line : records()) {
            const auto* pid = line.find("pid");
            // A record line without a numeric pid names no process to wait for.
            if (pid == nullptr || !pid->is_number()) continue;
            const auto id = static_cast<std::int64_t>(pid->as_unsigned());
            tamsel::testing::eventually([&] { return has_ended(id); }, "the stand-in studio's end");
        }
    }

    fs::path game() const { return testing::app_data_below(data_home_) / "game"; }
    fs::path songs() const { return game() / "music" / "songs"; }
    // The folder depends on the package in environment_, so that member must be set before this is
    // called.
    fs::path studio_folder() const {
        return music::note_block_studio_dir(game(), environment_.package);
    }
    fs::path settings_file() const {
        return dir_.path() / "roaming" / "Minecraft_Note_Block_Studio" / "settings.ini";
    }

    // An installed client whose files hold the studio archive (or, with `archive` nullopt, none);
    // a sequence of 0 records that nothing is installed.
    void install(std::optional<std::string> archive = devnet::stand_in_studio_archive(),
                 std::uint64_t sequence = 1) {
        // The layout comes first because the state is written through its root. The function
        // returns void because the fatal ASSERT macros need that.
        auto layout = game_folder::prepare_managed_layout(game());
        ASSERT_TRUE(layout.has_value());
        distribution::ManagedState state;
        state.releaseId = "demo";
        state.sequence = sequence;
        ASSERT_TRUE(distribution::write_managed_state(tamsel::testing::held_root(layout->root),
                                                      *layout, state)
                        .has_value());
        // Without an archive nothing is removed: one placed by an earlier call stays. A case can
        // therefore install twice, first without the studio and then with it.
        if (archive) write_text(game() / "tools" / "noteblockstudio.zip", *archive);
    }

    // The stand-in studio's record lines, oldest first.
    std::vector<core::JsonValue> records() const {
        // Each call reads the file afresh and returns its own copies. A missing file gives an
        // empty list, which lets callers poll before the studio has written anything.
        std::vector<core::JsonValue> lines;
        std::ifstream in(studio_folder() / "stand-in-record");
        for (std::string line; std::getline(in, line);) {
            auto parsed = core::parse_json(line);
            // A line that does not parse is left out, so a poll that meets a half-written record
            // counts it only once it is complete.
            if (parsed) lines.push_back(std::move(*parsed));
        }
        return lines;
    }

    // The references handed out here and below point into the launcher and must not outlive it.
    // Calls that share one launcher also share its studio state, which is how a second open can
    // meet the first one's studio.
    testing::ScratchShell& shell() { return shell_; }
    NoteBlockStudioState& studio() { return states_.note_block_studio; }
    AuthState& auth() { return states_.auth; }
    ManagedStates& states() { return states_; }
    const StudioEnvironment& environment() const { return environment_; }

private:
    tamsel::testing::TempDir dir_;
    // The order of these members matters: data_home_ is derived from dir_, and shell_ from
    // data_home_. Destruction runs the other way, so dir_ goes last.
    fs::path data_home_ = dir_.path() / "data home";
    testing::ScratchShell shell_;
    ManagedStates states_;
    StudioEnvironment environment_ = launcher_studio_environment();
};

// A value of the wrong type becomes a visible marker, so the comparison fails with a readable text
// and as_string() is never called on something that is not a string.
std::string text_of(const core::JsonValue& value) {
    return value.is_string() ? value.as_string() : std::string("<not a string>");
}

TEST(StudioCommands, OpenNeedsAnInstalledClientWithTheStudiosArchive) {
    {
        StudioLauncher launcher;
        const auto opened = open_note_block_studio(launcher.shell(), launcher.studio());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().to_string(), studio_missing);
    }
    {
        StudioLauncher launcher;
        launcher.install(std::nullopt);
        const auto opened = open_note_block_studio(launcher.shell(), launcher.studio());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().to_string(), studio_missing);
    }
    {
        StudioLauncher launcher;
        std::string archive = devnet::stand_in_studio_archive();
        // Flipping the lowest bit of the middle byte keeps the archive's length, so only a check
        // of its content can tell the difference.
        archive[archive.size() / 2] ^= 1;
        launcher.install(archive);
        const auto opened = open_note_block_studio(launcher.shell(), launcher.studio());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().to_string(),
                  "TMS-STUDIO-0002: Note Block Studio files failed verification");
        // The refusal must leave no extracted files behind.
        EXPECT_FALSE(fs::exists(launcher.studio_folder()));
    }
}

// Without an installed client the studio's archive is not even looked at: a good one lying in
// its place is neither extracted nor started.
TEST(StudioCommands, WithoutAnInstalledClientAnArchiveInPlaceIsLeftAlone) {
    const std::string archive = devnet::stand_in_studio_archive();
    struct Case {
        const char* what;
        std::optional<std::uint64_t> sequence;  // nullopt: no managed state at all
    };
    // The two rows differ in whether a state file exists: the first has none, the second has one
    // whose sequence says that nothing is installed. Both must give the same answer.
    for (const Case& c : {Case{"no managed state", std::nullopt}, Case{"sequence 0", 0}}) {
        SCOPED_TRACE(c.what);
        StudioLauncher launcher;
        const fs::path placed = launcher.game() / "tools" / "noteblockstudio.zip";
        // This asks whether the optional holds a value, not whether the value is nonzero. The row
        // with sequence 0 therefore goes through install() and gets a state file, while the
        // nullopt row only gets the archive.
        if (c.sequence) {
            launcher.install(archive, *c.sequence);
        } else {
            write_text(placed, archive);
        }
        const auto opened = open_note_block_studio(launcher.shell(), launcher.studio());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().to_string(), studio_missing);
        // Checking the parent is stricter than checking the studio folder: not even the directory
        // around it may have been made.
        EXPECT_FALSE(fs::exists(launcher.studio_folder().parent_path()));
        EXPECT_EQ(read_text(placed), archive);
        EXPECT_TRUE(launcher.records().empty());
    }
}

TEST(StudioCommands, OpenStartsOneStudioAndAnotherOnceItHasEnded) {
    StudioLauncher launcher;
    launcher.install();
    const auto first = open_note_block_studio(launcher.shell(), launcher.studio());
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    // The open call returns once the process is started, and the record follows at some later
    // moment, so the case waits for it before reading.
    tamsel::testing::eventually([&] { return launcher.records().size() == 1; },
                                "the studio's record");
    const auto record = launcher.records().at(0);
    // The value returned by the open call is the process id, the same one the studio reports about
    // itself.
    EXPECT_EQ(record.find("pid")->as_unsigned(), *first);
    EXPECT_EQ(text_of(*record.find("workingDirectory")), launcher.studio_folder().string());
    EXPECT_TRUE(record.find("arguments")->as_array().empty());
    // The studio must hold nothing of the launcher's: its three standard streams lead to
    // /dev/null, no further descriptor is passed on, and it leads a session of its own.
    for (const char* stream : {"stdin", "stdout", "stderr"}) {
        EXPECT_EQ(text_of(*record.find(stream)), "/dev/null") << stream;
    }
    EXPECT_TRUE(record.find("extraDescriptors")->as_array().empty());
    EXPECT_TRUE(record.find("sessionLeader")->as_bool());

    // The first studio is known to be running here, since its record has been read and nothing has
    // told it to end.
    const auto again = open_note_block_studio(launcher.shell(), launcher.studio());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "TMS-STUDIO-0003: Note Block Studio is already running");

    write_text(launcher.studio_folder() / "stand-in-exit", "");
    tamsel::testing::eventually([&] { return has_ended(*first); }, "the first studio's end");
    // The file has to go before the next start, or the second studio would find the request meant
    // for the first.
    fs::remove(launcher.studio_folder() / "stand-in-exit");
    const auto second = open_note_block_studio(launcher.shell(), launcher.studio());
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_NE(*second, *first);
}

TEST(StudioCommands, ListingPreparesTheSongsFolderAndPointsTheStudioAtIt) {
    StudioLauncher launcher;
    tamsel::testing::NbsSong song;
    const auto bytes = tamsel::testing::write_nbs(song);
    // Nothing is installed yet, so the listing has to work without a client. The blank in the file
    // name is deliberate as well.
    write_text(launcher.songs() / "a song.nbs", std::string(bytes.begin(), bytes.end()));
    // An older song of the studio's own folder comes in.
    write_text(launcher.studio_folder() / "Songs" / "old.nbs",
               std::string(bytes.begin(), bytes.end()));

    const auto listed = list_studio_songs(launcher.shell());
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    // The two songs are "a song.nbs", already in the songs folder, and "old.nbs" from the studio's
    // own folder.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(read_text(launcher.settings_file()),
              "song_folder=" + launcher.songs().string() + "\n");

    // The studio reads the folder that APPDATA names in its own environment, the launcher's.
    const fs::path roaming = launcher.settings_file().parent_path().parent_path();
    // Two steps up from roaming/Minecraft_Note_Block_Studio/settings.ini is the roaming directory.
    // The variable must be set before the studio starts, because a process receives its
    // environment at its start.
    tamsel::testing::ScopedVariable appdata("APPDATA", roaming.c_str());
    launcher.install();
    ASSERT_TRUE(open_note_block_studio(launcher.shell(), launcher.studio()).has_value());
    tamsel::testing::eventually([&] { return launcher.records().size() == 1; },
                                "the studio's record");
    // The list is a temporary that lives to the end of this statement, and text_of() returns a
    // copy, so no pointer into it is kept.
    EXPECT_EQ(text_of(*launcher.records().at(0).find("songFolder")), launcher.songs().string());
}

// The game directory's root is opened by the command, once: a link as the directory itself, or
// none there, fails the songs folder before anything is made, here or where the link leads.
TEST(StudioCommands, TheSongsCommandsRefuseALinkedOrMissingGameDirectory) {
    StudioLauncher launcher;
    tamsel::testing::TempDir elsewhere;
    // The constructor made this directory, and a link cannot be created where something already
    // stands.
    fs::remove_all(launcher.game());
    fs::create_directory_symlink(elsewhere.path(), launcher.game());
    const std::string failed = CommandError::song_folder_failed().to_string();

    const auto linked = list_studio_songs(launcher.shell());
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().to_string(), failed);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // Removes the link itself and not the directory it leads to, which leaves nothing at the game
    // path.
    fs::remove(launcher.game());
    const auto missing = list_studio_songs(launcher.shell());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), failed);
    // symlink_status() does not follow links, so a dangling link left at this path would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(launcher.game())));
}

#if TAMSEL_STAND_IN_TRANSPORT

// A signed-in player whose server also answers the music routes. The routes are added in the
// constructor's body because they need the server and accounts of the base class, which exist by
// then.
class SongPlayer : public testing::SignedInPlayer {
public:
    SongPlayer() : SignedInPlayer("test.studio") {
        music_ = devnet::add_music_routes(server(), accounts());
    }
    devnet::MusicDirectory& music() { return *music_; }

private:
    // Kept so that a case can look up the digest and bytes of a song and compare them with what
    // the command stored.
    std::shared_ptr<devnet::MusicDirectory> music_;
};

// The music directory holds this song from the start; no case adds it.
constexpr std::string_view seeded = "seed-morning-bells";

TEST(StudioCommandsWire, OpensAServerSongInTheStudio) {
    StudioLauncher launcher;
    SongPlayer player;
    player.sign_in();
    const std::string sha = player.music().song(seeded)->sha256;
    // Everything is captured by reference, so each call sees the launcher as it is at that moment,
    // including an archive installed between two calls.
    const auto open = [&](std::string_view id, std::string_view digest) {
        return open_song_in_studio(launcher.shell(), player.state(), launcher.studio(), id, digest,
                                   player.services(), launcher.environment());
    };

    // Without the studio the song is still stored.
    launcher.install(std::nullopt);
    // The error concerns only the studio: the download happens first, and the file checked below
    // is its result.
    const auto without = open(seeded, sha);
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error().to_string(), studio_missing);
    const fs::path stored = launcher.songs() / (std::string(seeded) + ".nbs");
    EXPECT_EQ(read_text(stored), *player.music().song_file(sha));

    launcher.install();
    const auto opened = open(seeded, sha);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    // Success returns the file's name within the songs folder, not its full path.
    EXPECT_EQ(*opened, std::string(seeded) + ".nbs");
    tamsel::testing::eventually([&] { return launcher.records().size() == 1; },
                                "the studio's record");
    // The song's path, blanks and all, is the one argument.
    const auto records = launcher.records();
    // This reference points into records, so the list has to be a local; a temporary from
    // launcher.records() would be gone by the next statement.
    const auto& arguments = records.at(0).find("arguments")->as_array();
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(text_of(arguments[0]), stored.string());

    // While the studio runs the song is stored and the answer is the same; no second studio.
    const auto while_running = open(seeded, sha);
    ASSERT_TRUE(while_running.has_value()) << while_running.error().to_string();
    EXPECT_EQ(*while_running, *opened);
    EXPECT_EQ(launcher.records().size(), 1u);

    // The download carries no credential, after a renewal of the session.
    for (const auto& request : player.requests_besides_renewals()) {
        // The request names the song by its digest alone; the song's id is not in the path.
        EXPECT_EQ(request.path, "/api/v1/music/nbs/" + sha);
        EXPECT_EQ(request.header("Authorization"), nullptr);
    }
}

TEST(StudioCommandsWire, DownloadAnswers) {
    StudioLauncher launcher;
    SongPlayer player;
    player.sign_in();
    launcher.install(std::nullopt);  // every stored song then ends in "no studio"

    // Exactly 1 MiB, which must still be accepted; the row with one byte more sends 1,048,577
    // bytes and is refused.
    std::vector<std::uint8_t> song(1'048'576, 0);
    song[2] = 5;
    const std::string body(song.begin(), song.end());
    const std::string sha = core::sha256_hex(song).value();
    const std::string route = "/api/v1/music/nbs/" + sha;
    // The response is built with its body and type first, and then its status is replaced, so
    // error answers can be made the same way as good ones.
    const auto answer = [](int status, std::string bytes, std::string type) {
        devnet::Response response = devnet::Response::bytes(std::move(bytes), std::move(type));
        response.status = status;
        return devnet::Answer(std::move(response));
    };
    struct Case {
        const char* what;
        devnet::Answer answer;
        std::string_view error;
    };
    // An expected studio_missing marks a download that was accepted and stored, since no studio is
    // installed here. The row "another digest" drops the first byte and appends one, so its length
    // is still 1 MiB and only the digest is wrong.
    const Case cases[] = {
        {"1 MiB of the digest, as text/plain", answer(200, body, "text/plain"), studio_missing},
        {"no Content-Type",
         [&] {
             // Built by hand because the helper takes a type; here the type stays unset and the
             // status keeps its default.
             devnet::Response response;
             response.body = body;
             return devnet::Answer(std::move(response));
         }(),
         studio_missing},
        {"one byte more", answer(200, body + "x", "application/octet-stream"), invalid_answer},
        {"another digest", answer(200, body.substr(1) + "x", "application/octet-stream"),
         invalid_answer},
        {"404", answer(404, "", "application/json"), invalid_request},
        {"400", answer(400, "", "application/json"), invalid_answer},
        {"403", answer(403, "", "application/json"), invalid_answer},
        {"401", answer(401, "", "application/json"),
         "TMS-AUTH-0401: username, password, or session is invalid"},
        {"503", answer(503, "", "application/json"),
         "TMS-API-0503: authentication service is temporarily unavailable"},
    };
    const fs::path stored = launcher.songs() / "big-song.nbs";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of an earlier row must not be mistaken for this row's result. Removing a file
        // that is not there is no error.
        fs::remove(stored);
        player.server().inject({"GET", std::string(build::apex_domain), route}, c.answer);
        const auto opened =
            open_song_in_studio(launcher.shell(), player.state(), launcher.studio(), "big-song",
                                sha, player.services(), launcher.environment());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().to_string(), c.error);
        // Only a proven song is written.
        EXPECT_EQ(fs::exists(stored), c.error == studio_missing);
        // Cleared so that the next row gets its own answer. The player must still be signed in
        // after every row, even when the download was answered with 401.
        player.server().clear_injected();
        ASSERT_TRUE(player.signed_in());
    }

    // Each row breaks one rule: a capital in the id, an empty id, an id of 49 characters, a digest
    // of 63 characters, one of 65, and one of 64 that starts with a capital.
    for (const auto& [id, digest] :
         std::vector<std::pair<std::string, std::string>>{{"Big", sha},
                                                          {"", sha},
                                                          {std::string(49, 'a'), sha},
                                                          {"big", sha.substr(1)},
                                                          {"big", sha + "0"},
                                                          {"big", "A" + sha.substr(1)}}) {
        const auto refused =
            open_song_in_studio(launcher.shell(), player.state(), launcher.studio(), id, digest,
                                player.services(), launcher.environment());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), invalid_request);
    }
    // The nine rows above made one request each. The equal count shows that no answer was retried
    // and that the refused ids and digests never reached the server.
    EXPECT_EQ(player.requests_besides_renewals().size(), std::size(cases));
}

#endif  // TAMSEL_STAND_IN_TRANSPORT

}  // namespace
}  // namespace tamsel::commands
