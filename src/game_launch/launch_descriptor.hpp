// The launch descriptor "tamsel-launch.json": the small signed file of a client release that says
// how the installed game is put together (its class path, its native libraries and its asset
// index). Here are its record, its reader and the rules a descriptor must obey before any of it is
// used; the launch plan reads the file and checks it against the manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_record.hpp"

namespace tamsel::game_launch {

// The descriptor's name at the root of the game directory, and its path in the manifest.
inline constexpr std::string_view launch_descriptor_file_name = "tamsel-launch.json";
inline constexpr std::string_view launch_descriptor_schema = "tamsel-fabric-launch/v1";
// The game version this launcher starts; the descriptor must name the same.
inline constexpr std::string_view game_version = "1.21.1";
inline constexpr std::string_view knot_main_class =
    "net.fabricmc.loader.impl.launch.knot.KnotClient";
// The largest descriptor accepted, by the size the manifest records for it.
inline constexpr std::uint64_t max_launch_descriptor_size = 262'144;
// Each of the two lists holds 1 to this many entries.
inline constexpr std::size_t max_launch_descriptor_entries = 4'096;
// Every native library lies below this folder of the game directory.
inline constexpr std::string_view natives_prefix = "natives/";

// Fields in declaration order: the order of the array form.
struct LaunchDescriptor {
    std::string schema;
    std::string minecraftVersion;
    std::string fabricLoaderVersion;
    std::string mainClass;
    std::string assetIndex;
    // Relative to the game directory, "/"-separated, in class-path order.
    std::vector<std::string> classpath;
    // Relative to the game directory, each below "natives/".
    std::vector<std::string> natives;

    friend bool operator==(const LaunchDescriptor&, const LaunchDescriptor&) = default;
};

// The file's bytes as one descriptor, as an object with exactly the seven keys or as an array of
// the seven values, followed by nothing but JSON white space. Only the form is read here; the
// rules are validate_launch_descriptor's.
std::expected<LaunchDescriptor, core::JsonError> parse_launch_descriptor(std::string_view bytes);

// Whether every rule holds: the exact schema, game version and main class; the loader version (1
// to 64 of A-Z a-z 0-9 + . _ -) and the asset index (1 to 64 of A-Z a-z 0-9 . _ -); 1 to 4,096
// entries in each list, each a descriptor path; no class-path entry naming the descriptor itself;
// every native entry below "natives/" (letter case counts); and no two entries of both lists
// together equal once A-Z are folded to a-z.
bool validate_launch_descriptor(const LaunchDescriptor& descriptor);

// Whether a text is a descriptor path: non-empty, every byte printable ASCII other than the blank
// (0x21 to 0x7E), no backslash, and no part between "/" empty, "." or "..".
bool is_safe_relative_path(std::string_view text);

}  // namespace tamsel::game_launch

template <>
struct tamsel::core::JsonRecord<tamsel::game_launch::LaunchDescriptor> {
    using D = tamsel::game_launch::LaunchDescriptor;
    static constexpr std::string_view name = "LaunchDescriptor";
    static constexpr auto fields = std::make_tuple(
        json_field("schema", &D::schema), json_field("minecraftVersion", &D::minecraftVersion),
        json_field("fabricLoaderVersion", &D::fabricLoaderVersion),
        json_field("mainClass", &D::mainClass), json_field("assetIndex", &D::assetIndex),
        json_field("classpath", &D::classpath), json_field("natives", &D::natives));
};
