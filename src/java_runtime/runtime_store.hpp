// The runtime store of a game directory (".tamsel/java": "runtimes" with one folder per runtime,
// "staging" for runtimes being prepared) and its record "active.json", which names the one runtime
// in use; and the lookup that finds the active runtime and proves it again before it is used.
//
// Nothing here changes the disk except the creation of the store's folders; the record is
// written whole by the installation, so a reader sees the old record or the new one. Below the game
// directory everything is reached from the root its command holds, one folder at a time, never
// through a link (game_folder); the paths kept here are for messages, programs' names and the
// check that hands a file to the system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "game_folder/game_folder.hpp"
#include "java_runtime/java_runtime_error.hpp"
#include "java_runtime/runtime_profile.hpp"
#include "java_runtime/runtime_verification.hpp"

namespace tamsel::java_runtime {

struct JavaRuntimePaths {
    // The game directory with every link resolved.
    std::filesystem::path base;
    // base / ".tamsel" / "java": the store.
    std::filesystem::path root;
    // root / "runtimes": one folder per installed runtime, named by its identifier.
    std::filesystem::path runtimes;
    // root / "staging": runtimes under preparation.
    std::filesystem::path staging;
};

// The store's folders as "/"-separated paths from the game directory.
inline constexpr std::string_view store_relative = ".tamsel/java";
inline constexpr std::string_view runtimes_relative = ".tamsel/java/runtimes";
inline constexpr std::string_view staging_relative = ".tamsel/java/staging";

// The store of the game directory whose root `game` holds, its folders created: `base`, the
// directory's path with every link resolved (the layout's root), must be absolute without ".."
// parts (UnsafePath); the store's folders are made below the held root by walks that never follow
// a link (Folder: a link or a file in the way is UnsafePath).
std::expected<JavaRuntimePaths, JavaRuntimeError> java_runtime_paths(
    const game_folder::GameFolder& game, const std::filesystem::path& base);

// The place of the runtime folder `runtime_id` in "runtimes" (the identifier must be valid).
RuntimePlace installed_runtime_place(const game_folder::GameFolder& game,
                                     const JavaRuntimePaths& paths, std::string_view runtime_id);

inline constexpr std::string_view active_state_schema = "tamsel-java-runtime/v1";
inline constexpr std::string_view active_state_architecture = "x86_64";
inline constexpr std::string_view active_state_file_name = "active.json";
// The record holds 1 to this many bytes.
inline constexpr std::uint64_t max_active_state_size = 65'536;

struct ActiveState {
    std::string schema;
    std::string runtimeId;
    std::string version;
    std::string architecture;

    friend bool operator==(const ActiveState&, const ActiveState&) = default;
};

// 8 to 96 bytes: a lower-case ASCII letter or digit, then lower-case letters, digits, ".", "_"
// and "-".
bool is_valid_runtime_id(std::string_view id);

// The record's text: 1 to 65,536 bytes, one JSON object (never the array form) with exactly the
// four members, `schema` and `architecture` as fixed, a valid `runtimeId` and `version` equal to
// the expected version. Anything else is InvalidMetadata.
std::expected<ActiveState, JavaRuntimeError> parse_active_state(
    std::string_view text, const ExpectedJavaRuntime& expected);

// The compact form the installation writes (members in declaration order, no line feed).
std::string active_state_json(const ActiveState& state);

// Reads "active.json" of the store (at most one byte beyond the limit) in the store's folder walked
// to from the held root: unreadable or missing (the store's folder too) is Filesystem, a link or a
// file in place of a folder on the way Folder(UnsafePath), too long or malformed
// InvalidMetadata.
std::expected<ActiveState, JavaRuntimeError> read_active_state(const game_folder::GameFolder& game,
                                                               const ExpectedJavaRuntime& expected);

// The active runtime's launch program, proven again: the record, its folder (its own entry read in
// "runtimes": missing Folder(Io), a link Folder(UnsafePath)), the release file and main-file
// headers, the exact version and implementor version (UnexpectedRuntime), the publisher check,
// then the self-check (by `run`), each reaching its files from the held root without following a
// link. Returns the profile's launch program as the publisher check proved and holds it (its path
// the runtime folder joined with it), for the game to be started as that very file.
std::expected<platform::HeldProgram, JavaRuntimeError> load_active_runtime(
    const game_folder::GameFolder& game, const JavaRuntimePaths& paths,
    const ExpectedJavaRuntime& expected, const SelfCheckLimits& limits = {},
    const SelfCheckRun& run = platform::run_captured);

}  // namespace tamsel::java_runtime

template <>
struct tamsel::core::JsonRecord<tamsel::java_runtime::ActiveState> {
    static constexpr std::string_view name = "ActiveState";
    static constexpr auto fields =
        std::make_tuple(json_field("schema", &java_runtime::ActiveState::schema),
                        json_field("runtimeId", &java_runtime::ActiveState::runtimeId),
                        json_field("version", &java_runtime::ActiveState::version),
                        json_field("architecture", &java_runtime::ActiveState::architecture));
};
