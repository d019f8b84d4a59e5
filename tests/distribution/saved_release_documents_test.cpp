/*
 * Checks how a release manifest and its signature are saved in a game directory's managed folder,
 * loaded again and verified. The disk tests save a pair through a held root, disturb the files or
 * the folder, then check both the result of the next call and what remains on disk. The last test
 * leaves the disk out: it signs manifests in memory and verifies them against an origin, a
 * channel, trusted keys and an installed sequence. Loading gives the pair or nothing, while saving
 * and verifying give an error whose kind is checked.
 */
#include "distribution/saved_release_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "core/sha256.hpp"
#include "manifest/manifest_rules.hpp"
#include "platform/fs.hpp"
#include "support/held_root.hpp"
#include "support/links.hpp"
#include "support/manifest_builder.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;
using game_folder::prepare_managed_layout;

namespace {

using api::ApiErrorKind;
using manifest::ReleaseChannel;
using testing::TempDir;
namespace stdfs = std::filesystem;

// Ends in a slash because file URLs are built by appending to it; the same text is also parsed as
// the origin that verification is given.
const std::string apex_origin = "https://" + std::string(build::apex_domain) + "/";

// Binary mode keeps the bytes exact on every platform, and truncation drops what a longer file
// held before. The function must return void for ASSERT_TRUE to compile, and a failure there
// leaves only this function, so the calling test runs on.
void put(const stdfs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Each test gets its own temporary game directory with a freshly prepared layout. The members are
// public because the case table below reaches them through a SavedDocuments reference from inside
// a derived test class, where protected access would not compile.
class SavedDocuments : public ::testing::Test {
public:
    SavedDocuments() : layout_(prepare_managed_layout(temp_ / "game").value()) {}

    stdfs::path manifest_file() const { return layout_.managed_dir / saved_manifest_file_name; }
    stdfs::path signature_file() const { return layout_.managed_dir / saved_signature_file_name; }

    // Must stay declared before layout_: members are initialised in declaration order, and layout_
    // is prepared at a path inside this directory.
    TempDir temp_;
    ManagedLayout layout_;
};

TEST_F(SavedDocuments, TheLimitsAreInclusiveAndARefusedSaveWritesNeitherFile) {
    // Both documents are exactly at their limit, so a check that used "less than" would refuse
    // this first save. The pair then serves as the old content that the refused saves must leave
    // alone.
    const std::string manifest(max_saved_manifest_bytes, 'm');
    const std::string signature(max_saved_signature_bytes, 's');
    ASSERT_TRUE(
        save_release_manifest_files(testing::held_root(layout_.root), layout_, manifest, signature)
            .has_value());
    EXPECT_EQ(load_release_manifest_files(testing::held_root(layout_.root)),
              (SavedReleaseDocuments{manifest, signature}));

    struct Case {
        const char* name;
        std::size_t manifest_size;
        std::size_t signature_size;
    };
    // Only one document is too large in each case and the other has 10 bytes, so each limit is
    // tested by itself.
    for (const auto& c : {Case{"manifest one byte over", max_saved_manifest_bytes + 1, 10},
                          Case{"signature one byte over", 10, max_saved_signature_bytes + 1}}) {
        SCOPED_TRACE(c.name);
        const auto saved = save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                                       std::string(c.manifest_size, 'x'),
                                                       std::string(c.signature_size, 'y'));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind(), InstallError::Kind::InvalidState);
        // The case with the large signature matters most here: its manifest of 10 bytes is
        // acceptable alone, so finding the old manifest proves that both sizes are checked before
        // either file is replaced.
        EXPECT_EQ(testing::read_file(manifest_file()), manifest);
        EXPECT_EQ(testing::read_file(signature_file()), signature);
    }
    // Nothing but the two documents is left in the folder.
    EXPECT_EQ(testing::names_in(layout_.managed_dir),
              (std::vector<std::string>{"artifacts", "release-manifest.json",
                                        "release-manifest.sig.json", "staging"}));
}

// Every case spoils one half of the pair and leaves the other good. The load reports all of them
// alike, as an empty optional with no reason given.
TEST_F(SavedDocuments, LoadingGivesNothingUnlessBothFilesAreGood) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they get the
        // fixture as their argument.
        void (*arrange)(const SavedDocuments&);
    };
    // Each case starts from a good saved pair.
    const Case cases[] = {
        {"the signature missing",
         [](const SavedDocuments& t) { stdfs::remove(t.signature_file()); }},
        {"the manifest missing", [](const SavedDocuments& t) { stdfs::remove(t.manifest_file()); }},
        {"the manifest too large",
         [](const SavedDocuments& t) {
             put(t.manifest_file(), std::string(max_saved_manifest_bytes + 1, 'm'));
         }},
        {"the signature too large",
         [](const SavedDocuments& t) {
             put(t.signature_file(), std::string(max_saved_signature_bytes + 1, 's'));
         }},
        {"the signature a folder",
         [](const SavedDocuments& t) {
             // The file has to go first, since create_directory cannot put a folder where a file
             // stands.
             stdfs::remove(t.signature_file());
             stdfs::create_directory(t.signature_file());
         }},
        {"the manifest a link to a good file",
         [](const SavedDocuments& t) {
             const auto elsewhere = t.temp_ / "elsewhere.json";
             // The good bytes are moved and stay readable through the link, so the load can only
             // be refusing the link itself, not its content.
             stdfs::rename(t.manifest_file(), elsewhere);
             stdfs::create_symlink(elsewhere, t.manifest_file());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last case left. The folder made in place of the signature would
        // otherwise make the next save fail; remove_all also accepts a missing path and removes a
        // link without touching its target.
        stdfs::remove_all(manifest_file());
        stdfs::remove_all(signature_file());
        ASSERT_TRUE(save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                                "manifest", "signature")
                        .has_value());
        // Shows the pair loads before it is disturbed, so the empty result below is due to the
        // arranged change alone.
        ASSERT_TRUE(load_release_manifest_files(testing::held_root(layout_.root)).has_value());
        c.arrange(*this);
        EXPECT_EQ(load_release_manifest_files(testing::held_root(layout_.root)), std::nullopt);
    }
}

// ".tamsel" replaced by a link to a folder that holds a good pair (saved there before the folder
// was moved out) and a temporary file of a killed save, or by a file: a save is refused before it
// writes or sweeps anything, and a load finds nothing, though the pair there would verify.
TEST_F(SavedDocuments, ALinkOrFileInPlaceOfTheManagedFolderIsRefused) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        const auto outside = temp_ / (link ? "moved-out" : "unused");
        ASSERT_TRUE(save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                                "manifest", "signature")
                        .has_value());
        // Named like a temporary file that a save sweeps away. If the save swept through the link
        // before refusing, this file would vanish and the snapshots would differ.
        put(layout_.managed_dir / ".release-manifest.json.AbCdEf", "{\"chan");
        stdfs::rename(layout_.managed_dir, outside);
        if (link) {
            // A returned value is the reason why no link could be made here; the test is then
            // skipped rather than failed.
            if (auto none = testing::try_make_link(layout_.managed_dir, outside, true)) {
                GTEST_SKIP() << *none;
            }
        } else {
            put(layout_.managed_dir, "a file where the folder must be");
        }
        const auto before = testing::tree_snapshot(outside);

        const auto saved = save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                                       "new manifest", "new signature");
        ASSERT_FALSE(saved.has_value());
        // A plain file in the folder's place gives the same kind as a link, although it is no
        // reparse point.
        EXPECT_EQ(saved.error().kind(), InstallError::Kind::ReparsePoint);
        EXPECT_EQ(load_release_manifest_files(testing::held_root(layout_.root)), std::nullopt);
        EXPECT_EQ(testing::tree_snapshot(outside), before);

        // Back to a real folder for the next case.
        stdfs::remove(layout_.managed_dir);
        // The remove above takes only the link or the file, never the moved folder. It has to come
        // first, because a folder cannot be renamed onto a file.
        stdfs::rename(outside, layout_.managed_dir);
    }
}

// A missing folder is told apart from a replaced one: the kind is Io here, not ReparsePoint. The
// save must not create the folder again either, which the last check covers.
TEST_F(SavedDocuments, AManagedFolderThatIsGoneCannotBeExamined) {
    stdfs::remove_all(layout_.managed_dir);
    const auto gone = save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                                  "manifest", "signature");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), InstallError::Kind::Io);
    EXPECT_EQ(load_release_manifest_files(testing::held_root(layout_.root)), std::nullopt);
    EXPECT_FALSE(stdfs::exists(layout_.managed_dir));
}

TEST_F(SavedDocuments, AFailedWriteIsIoAndLeavesNoTemporaryFile) {
    // A folder where the signature file goes: the manifest is already replaced when the rename
    // of the signature fails.
    ASSERT_TRUE(save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                            "old manifest", "old signature")
                    .has_value());
    stdfs::remove(signature_file());
    stdfs::create_directory(signature_file());
    // Makes the folder non-empty, so that a plain remove could not clear it out of the way.
    put(signature_file() / "keep", "x");

    const auto saved = save_release_manifest_files(testing::held_root(layout_.root), layout_,
                                                   "new manifest", "new signature");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), InstallError::Kind::Io);
    // The two files are not replaced as one step: the manifest goes first and is not rolled back,
    // so after this failure the new manifest stands without its signature.
    EXPECT_EQ(testing::read_file(manifest_file()), "new manifest");
    // The signature's name in this list is the folder made above. A leftover temporary file would
    // show up as an extra name.
    EXPECT_EQ(testing::names_in(layout_.managed_dir),
              (std::vector<std::string>{"artifacts", "release-manifest.json",
                                        "release-manifest.sig.json", "staging"}));
}

// A save of the bytes already saved (every repair of an unchanged release) leaves each such file
// as it is, the same node unchanged; a document whose bytes differ is replaced whole.
TEST_F(SavedDocuments, ASaveOfTheBytesAlreadySavedLeavesThatFileAlone) {
    const auto root = testing::held_root(layout_.root);
    ASSERT_TRUE(save_release_manifest_files(root, layout_, "manifest", "signature").has_value());
    // Identifies a file by its id and change time together: a replacement gives a new id, and a
    // rewrite in place moves the time. It returns a value, so it can only use EXPECT_TRUE, and the
    // zero pair lets the test go on after a failure.
    const auto node = [](const stdfs::path& path) {
        const auto own = platform::own_attributes(path);
        EXPECT_TRUE(own);
        return own ? std::pair(own->file_id, own->changed)
                   : std::pair(std::uint64_t{0}, platform::FileTime{});
    };
    const auto manifest_before = node(manifest_file());
    const auto signature_before = node(signature_file());

    ASSERT_TRUE(save_release_manifest_files(root, layout_, "manifest", "signature").has_value());
    EXPECT_EQ(node(manifest_file()), manifest_before);
    EXPECT_EQ(node(signature_file()), signature_before);

    ASSERT_TRUE(
        save_release_manifest_files(root, layout_, "manifest, longer", "signature").has_value());
    EXPECT_EQ(testing::read_file(manifest_file()), "manifest, longer");
    // The old file still exists while its replacement is written beside it, so the two cannot
    // share an id.
    EXPECT_NE(node(manifest_file()).first, manifest_before.first);
    EXPECT_EQ(node(signature_file()), signature_before);
    // A shorter text is no match for a longer file either.
    ASSERT_TRUE(save_release_manifest_files(root, layout_, "manifest", "signature").has_value());
    // "manifest" is a prefix of "manifest, longer", so a comparison that stopped at the end of the
    // shorter text would have kept the longer file.
    EXPECT_EQ(testing::read_file(manifest_file()), "manifest");
}

// An installation killed while it saved the pair leaves a temporary file of either: the next save
// removes them, and leaves those of the launcher's other files to their own writers.
TEST_F(SavedDocuments, TheTemporariesOfAKilledSaveGo) {
    put(layout_.managed_dir / ".release-manifest.json.AbCdEf", "{\"chan");
    put(layout_.managed_dir / ".release-manifest.sig.json.GhIjKl", "");
    put(layout_.managed_dir / ".managed-state.json.MnOpQr", "{");
    ASSERT_TRUE(save_release_manifest_files(testing::held_root(layout_.root), layout_, "manifest",
                                            "signature")
                    .has_value());
    // The temporary of the managed state survives because its name does not begin with that of
    // either document.
    EXPECT_EQ(testing::names_in(layout_.managed_dir),
              (std::vector<std::string>{".managed-state.json.MnOpQr", "artifacts",
                                        "release-manifest.json", "release-manifest.sig.json",
                                        "staging"}));
}

manifest::ClientManifest saved_manifest(std::uint64_t sequence, std::string_view origin) {
    auto manifest = testing::manifest_header("demo-7", sequence);
    manifest.files.push_back(testing::content_addressed_file("config/a.txt", "alpha", origin));
    return manifest;
}

TEST(SavedDocumentsVerification, OfflineMatrix) {
    const auto apex = net::parse_url(apex_origin).value();
    const auto other =
        net::parse_url("https://files." + std::string(build::apex_domain) + "/").value();
    const auto keys = testing::ManifestSigner().trusted_keys();
    // The signer's envelope is what gets saved as the signature document.
    const auto as_saved = [](const testing::SignedManifest& signed_documents) {
        return SavedReleaseDocuments{signed_documents.manifest, signed_documents.envelope};
    };
    const auto seven = as_saved(testing::sign_manifest(saved_manifest(7, apex_origin)));
    const auto on_other = as_saved(testing::sign_manifest(saved_manifest(7, other.href())));
    // Mixes two origins in one manifest: the first file stays on the apex, the added one is on the
    // mod CDN, and the row expects this to verify.
    auto with_cdn = saved_manifest(7, apex_origin);
    with_cdn.files.push_back(
        manifest::ManifestFile{.path = "mods/sodium.jar",
                               .size = 5,
                               .sha256 = core::sha256_hex("bravo").value(),
                               .url = std::string(manifest::modrinth_cdn_origin) +
                                      "data/AANobbMI/versions/abcdefgh/sodium.jar",
                               .category = manifest::FileCategory::Client,
                               .executable = false});
    auto stable = saved_manifest(7, apex_origin);
    stable.channel = ReleaseChannel::Stable;
    // Validly signed itself, but used only to lend its signature to the manifest of sequence 7.
    const auto eight = as_saved(testing::sign_manifest(saved_manifest(8, apex_origin)));

    struct Case {
        const char* name;
        // A reference, so the URLs must outlive the table; both are locals declared above it.
        const net::Url& origin;
        SavedReleaseDocuments documents;
        ReleaseChannel channel;
        std::uint64_t sequence;
        bool verifies;
    };
    // The rows vary the first one, which verifies. The installed sequence has to match exactly: a
    // manifest of 7 passes for 7 and fails for both 6 and 8.
    const Case cases[] = {
        {"sequence equal", apex, seven, ReleaseChannel::Beta, 7, true},
        {"installed sequence above", apex, seven, ReleaseChannel::Beta, 8, false},
        {"installed sequence below", apex, seven, ReleaseChannel::Beta, 6, false},
        {"another channel expected", apex, seven, ReleaseChannel::Stable, 7, false},
        {"a stable manifest", apex, as_saved(testing::sign_manifest(stable)), ReleaseChannel::Beta,
         7, false},
        {"files on another origin", apex, on_other, ReleaseChannel::Beta, 7, false},
        {"files on the given origin", other, on_other, ReleaseChannel::Beta, 7, true},
        {"a file on a mod CDN", apex, as_saved(testing::sign_manifest(with_cdn)),
         ReleaseChannel::Beta, 7, true},
        {"a pair that does not belong together", apex,
         SavedReleaseDocuments{seven.manifest_bytes, eight.signature_bytes}, ReleaseChannel::Beta,
         7, false},
        {"an envelope of nothing", apex, SavedReleaseDocuments{seven.manifest_bytes, ""},
         ReleaseChannel::Beta, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified =
            verify_release_documents(c.origin, c.documents, c.channel, keys, c.sequence);
        if (c.verifies) {
            ASSERT_TRUE(verified.has_value());
            EXPECT_EQ(verified->sequence, c.sequence);
        } else {
            ASSERT_FALSE(verified.has_value());
            // Every refusal has the same kind, so a caller cannot tell a wrong channel from a bad
            // signature.
            EXPECT_EQ(verified.error(), ApiErrorKind::InvalidResponse);
        }
    }
    // The first row shows that this pair verifies with its own signer's keys, so only the
    // exchanged key set can make it fail here.
    const testing::ManifestSigner stranger(testing::Ed25519Seed{9},
                                           std::string(testing::devnet_manifest_key_id));
    EXPECT_FALSE(
        verify_release_documents(apex, seven, ReleaseChannel::Beta, stranger.trusted_keys(), 7)
            .has_value());
}

}  // namespace
}  // namespace tamsel::distribution
