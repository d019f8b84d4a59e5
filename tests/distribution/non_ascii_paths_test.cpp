// A game folder and client files named beyond ASCII: the launcher's UTF-8 text must name the
// very files and folders the system shows under that text. The expectations reach them through
// std::filesystem's own UTF-8 paths (char8_t text), never through the launcher's conversions; on
// Windows a name read in the system's code page would land on another name.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha256.hpp"
#include "distribution/install_transaction.hpp"
#include "distribution/managed_state.hpp"
#include "distribution/transaction_fs.hpp"
#include "game_folder/managed_layout.hpp"
#include "support/held_root.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::distribution {

using game_folder::ManagedLayout;
using game_folder::prepare_game_directory_layout;
using game_folder::prepare_managed_layout;

namespace {

namespace stdfs = std::filesystem;
using manifest::ClientManifest;
using manifest::FileCategory;
using manifest::ManifestFile;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::utf8_path;

// "Игры/Тамсел": the player's game folder.
constexpr std::string_view game_folder =
    "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/"
    "\xD0\xA2\xD0\xB0\xD0\xBC\xD1\x81\xD0\xB5\xD0\xBB";
// "Настройки" and "опции.txt": a client file's folder and name.
constexpr std::string_view settings_folder =
    "\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8";
constexpr std::string_view options_name = "\xD0\xBE\xD0\xBF\xD1\x86\xD0\xB8\xD0\xB8.txt";

std::string text_of(const stdfs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string digest(std::string_view content) {
    return core::sha256_hex(content).value();
}

ManifestFile client_file(std::string path, std::string_view content) {
    return ManifestFile{std::move(path),      content.size(),
                        digest(content),      "https://origin.example/sha256/" + digest(content),
                        FileCategory::Client, false};
}

// The system's file operations, except that the commit of the state fails once asked to: the
// transaction then rolls back every file it placed.
class FailingStateFs final : public TransactionFs {
public:
    bool fail_state = false;

    std::expected<game_folder::WalkedFolder, InstallError> create_directories(
        const game_folder::GameFolder& game, std::string_view relative,
        const stdfs::path& shown) override {
        return real().create_directories(game, relative, shown);
    }
    std::expected<platform::File, platform::IoError> create_file(const platform::Directory& folder,
                                                                 std::string_view name,
                                                                 const stdfs::path& path) override {
        return real().create_file(folder, name, path);
    }
    std::expected<platform::AtomicFileWriter, platform::IoError> open_replacement(
        const platform::Directory& folder, std::string_view name,
        const stdfs::path& target) override {
        return real().open_replacement(folder, name, target);
    }
    std::expected<void, platform::IoError> write(platform::File& file,
                                                 std::span<const std::uint8_t> bytes) override {
        return real().write(file, bytes);
    }
    std::expected<void, platform::IoError> copy(platform::File& source,
                                                platform::File& destination) override {
        return real().copy(source, destination);
    }
    std::expected<void, platform::IoError> sync(platform::File& file) override {
        return real().sync(file);
    }
    std::expected<void, platform::IoError> commit(
        platform::AtomicFileWriter& writer, platform::AtomicFileWriter::Flush flush) override {
        if (fail_state && writer.target_path().filename() == managed_state_file_name) {
            fail_state = false;
            (void)writer.discard();
            return std::unexpected(platform::IoError::raised(platform::IoErrorKind::Other, "stop"));
        }
        return real().commit(writer, flush);
    }
    std::expected<void, platform::IoError> sync_directory(const platform::Directory& folder,
                                                          const stdfs::path& shown) override {
        return real().sync_directory(folder, shown);
    }
    std::expected<void, platform::IoError> remove_file(const platform::Directory& folder,
                                                       std::string_view name,
                                                       const stdfs::path& path) override {
        return real().remove_file(folder, name, path);
    }
    std::expected<void, InstallError> remove_tree(const platform::Directory& folder,
                                                  std::string_view name,
                                                  const stdfs::path& shown) override {
        return real().remove_tree(folder, name, shown);
    }

private:
    static TransactionFs& real() { return system_transaction_fs(); }
};

TEST(NonAsciiPaths, AChosenGameFolderIsPreparedUnderItsOwnName) {
    const TempDir dir;
    const stdfs::path expected = dir / game_folder;
    auto prepared = prepare_game_directory_layout(text_of(expected));
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_TRUE(stdfs::is_directory(expected / ".tamsel" / "artifacts"));
    EXPECT_TRUE(stdfs::is_directory(expected / ".tamsel" / "staging"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B"});

    auto layout = prepare_managed_layout(expected);
    ASSERT_TRUE(layout) << layout.error().to_string();
    EXPECT_TRUE(stdfs::equivalent(layout->root, expected));
}

// Placed, found intact again, replaced with a backup, rolled back and replaced for good: every
// step reaches the one file whose name the manifest gives, in a game folder beyond ASCII too.
TEST(NonAsciiPaths, ClientFilesArePlacedRestoredAndReplacedUnderTheirOwnNames) {
    const TempDir dir;
    const stdfs::path root = dir / game_folder;
    stdfs::create_directories(root);
    auto prepared = prepare_managed_layout(root);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    const ManagedLayout& layout = *prepared;
    const std::string client_path =
        "config/" + std::string(settings_folder) + "/" + std::string(options_name);
    const stdfs::path placed =
        root / "config" / utf8_path(settings_folder) / utf8_path(options_name);

    const auto release = [&](std::string id, std::uint64_t sequence, std::string_view content) {
        // Into the store, where the transaction takes every file from.
        for (const std::string_view stored : {content, std::string_view("alpha")}) {
            dir.write(std::string(game_folder) + "/.tamsel/artifacts/" + digest(stored), stored);
        }
        ClientManifest manifest;
        manifest.schema = "tamsel-client-manifest/v1";
        manifest.releaseId = std::move(id);
        manifest.sequence = sequence;
        manifest.files = {client_file("a.txt", "alpha"), client_file(client_path, content)};
        return manifest;
    };
    const ClientManifest first = release("r-1", 1, "first");
    const ClientManifest second = release("r-2", 2, "second");

    FailingStateFs fs;
    auto applied = apply_release(fs, testing::held_root(layout.root), layout, first);
    ASSERT_TRUE(applied) << applied.error().to_string();
    ASSERT_TRUE(stdfs::is_regular_file(placed));
    EXPECT_EQ(read_file(placed), "first");
    EXPECT_EQ(names_in(root / "config"), std::vector<std::string>{std::string(settings_folder)});
    EXPECT_EQ(names_in(placed.parent_path()), std::vector<std::string>{std::string(options_name)});
    auto state = read_managed_state(testing::held_root(layout.root), layout);
    ASSERT_TRUE(state && *state);
    EXPECT_TRUE((*state)->files.contains(client_path));

    // Found intact where it lies: applied again, nothing is replaced.
    const auto before = stdfs::last_write_time(placed);
    ASSERT_TRUE(apply_release(fs, testing::held_root(layout.root), layout, first));
    EXPECT_EQ(stdfs::last_write_time(placed), before);

    // The state's commit fails: the backup goes back to the same name, and no backup or
    // temporary file is left beside it.
    fs.fail_state = true;
    ASSERT_FALSE(apply_release(fs, testing::held_root(layout.root), layout, second));
    EXPECT_EQ(read_file(placed), "first");
    EXPECT_EQ(names_in(placed.parent_path()), std::vector<std::string>{std::string(options_name)});

    applied = apply_release(fs, testing::held_root(layout.root), layout, second);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(read_file(placed), "second");
    EXPECT_EQ(names_in(placed.parent_path()), std::vector<std::string>{std::string(options_name)});
    EXPECT_EQ(names_in(root / "config"), std::vector<std::string>{std::string(settings_folder)});
}

}  // namespace
}  // namespace tamsel::distribution
