/*
 * Lays out the store's folders, reads the record that names the active runtime, and turns that
 * name into a program ready to start. The record's text is bounded, parsed and compared with the
 * expected runtime before its identifier is used to reach a folder. Loading then runs from the
 * cheapest evidence to the dearest: the folder's entry, the release file and headers, the
 * publisher check, and last a real start of the program. The first failure ends the sequence, and
 * the files opened by the publisher check are carried on to the self-check and to the caller.
 */
#include "java_runtime/runtime_store.hpp"

#include <utility>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "java_runtime/folder_access.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace tamsel::java_runtime {

namespace {

namespace stdfs = std::filesystem;
using game_folder::GameFolder;
using game_folder::WalkMode;

constexpr std::size_t min_runtime_id_length = 8;
constexpr std::size_t max_runtime_id_length = 96;

// Compares whole parts, so a folder named "a..b" is accepted while "a/../b" is not.
bool holds_parent_part(const stdfs::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}

}  // namespace

std::expected<JavaRuntimePaths, JavaRuntimeError> java_runtime_paths(const GameFolder& game,
                                                                     const stdfs::path& base) {
    if (!base.is_absolute() || holds_parent_part(base)) {
        return std::unexpected(JavaRuntimeError::unsafe_path());
    }
    JavaRuntimePaths paths;
    paths.base = base;
    paths.root = paths.base / ".tamsel" / "java";
    paths.runtimes = paths.root / "runtimes";
    paths.staging = paths.root / "staging";
    // These walks work on the held root and the relative names, while `paths` was joined from
    // `base`; the two spellings must keep naming the same folders. A failure in the second walk
    // leaves the first folder in place.
    for (const auto folder : {runtimes_relative, staging_relative}) {
        if (auto created = game.walk(folder, WalkMode::Create); !created) {
            return std::unexpected(folder_failure(std::move(created.error())));
        }
    }
    return paths;
}

// The place keeps a pointer to `game`, which must therefore outlive it. The identifier is joined
// unchecked in both forms; load_active_runtime passes one that parse_active_state has already
// validated.
RuntimePlace installed_runtime_place(const GameFolder& game, const JavaRuntimePaths& paths,
                                     std::string_view runtime_id) {
    return RuntimePlace{&game, relative_in(runtimes_relative, runtime_id),
                        paths.runtimes / platform::path_from_utf8(runtime_id)};
}

// With no separator in the alphabet and no leading dot, a valid identifier is a single folder name
// and can be neither "." nor "..".
bool is_valid_runtime_id(std::string_view id) {
    if (id.size() < min_runtime_id_length || id.size() > max_runtime_id_length) return false;
    const auto lower_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!lower_or_digit(id.front())) return false;
    for (const char c : id.substr(1)) {
        if (!lower_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::expected<ActiveState, JavaRuntimeError> parse_active_state(
    std::string_view text, const ExpectedJavaRuntime& expected) {
    if (text.empty() || text.size() > max_active_state_size) {
        return std::unexpected(JavaRuntimeError::invalid_metadata());
    }
    auto tree = core::parse_json(text);
    // The record mapper also reads a record's array form; this file of ours is an object only.
    if (!tree || !tree->is_object()) return std::unexpected(JavaRuntimeError::invalid_metadata());
    auto state = core::from_json<ActiveState>(std::move(*tree));
    // Schema, identifier, version and architecture all have to fit; a well-formed record for
    // another version, such as "21.0.10" where "21.0.11" is expected, is refused like a malformed
    // one.
    if (!state || state->schema != active_state_schema || !is_valid_runtime_id(state->runtimeId) ||
        state->version != expected.version || state->architecture != active_state_architecture) {
        return std::unexpected(JavaRuntimeError::invalid_metadata());
    }
    return std::move(*state);
}

std::string active_state_json(const ActiveState& state) {
    // Four plain strings always have a compact form.
    return core::write_json_compact(state).value_or(std::string{});
}

std::expected<ActiveState, JavaRuntimeError> read_active_state(
    const GameFolder& game, const ExpectedJavaRuntime& expected) {
    auto store = game.walk(store_relative);
    if (!store) {
        if (store.error().is_unsafe_path()) {
            return std::unexpected(folder_failure(std::move(store.error())));
        }
        return std::unexpected(JavaRuntimeError::filesystem(std::move(store.error().io)));
    }
    auto text = platform::read_file_limited_in(store->folder(), active_state_file_name,
                                               max_active_state_size);
    if (!text) {
        // Too much text is a fault of the record's content, so it is reported as bad metadata and
        // kept apart from a read that failed.
        if (text.error().too_large()) return std::unexpected(JavaRuntimeError::invalid_metadata());
        return std::unexpected(JavaRuntimeError::filesystem(text.error().io));
    }
    return parse_active_state(*text, expected);
}

std::expected<platform::HeldProgram, JavaRuntimeError> load_active_runtime(
    const GameFolder& game, const JavaRuntimePaths& paths, const ExpectedJavaRuntime& expected,
    const SelfCheckLimits& limits, const SelfCheckRun& run) {
    auto state = read_active_state(game, expected);
    if (!state) return std::unexpected(std::move(state.error()));

    // The folder's own entry, read in "runtimes": a link there is refused before anything in it is
    // looked at.
    auto runtimes = game.walk(runtimes_relative);
    if (!runtimes) return std::unexpected(folder_failure(std::move(runtimes.error())));
    const auto own = runtimes->folder().own_attributes(state->runtimeId);
    if (!own)
        return std::unexpected(folder_failure(game_folder::FolderError::io_error(own.error())));
    if (own->is_symlink()) {
        return std::unexpected(folder_failure(game_folder::FolderError::unsafe_path()));
    }
    const auto folder = installed_runtime_place(game, paths, state->runtimeId);
    auto release = parse_release_file(folder, *expected.profile);
    if (!release) return std::unexpected(std::move(release.error()));
    // parse_release_text lets through whatever version starts with "21.", so "21.0.10" gets this
    // far and is refused here against "21.0.11".
    if (release->javaVersion != expected.version ||
        release->implementorVersion != expected.fullVersion) {
        return std::unexpected(JavaRuntimeError::unexpected_runtime());
    }
    auto proven = verify_publisher_trust(folder, expected);
    if (!proven) return std::unexpected(std::move(proven.error()));
    if (auto checked = run_self_check(folder, *proven, expected, limits, run); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Taking moves the program out of `proven`, so it has to follow the self-check. In the Linux
    // profile both steps use "bin/java", and taking it earlier would leave the self-check without
    // its open file.
    auto program = proven->take(expected.profile->launch_executable);
    // A profile whose launch program is none of its main files has nothing proven to start.
    if (!program.file.is_open()) return std::unexpected(JavaRuntimeError::publisher_signature());
    return program;
}

}  // namespace tamsel::java_runtime
