/*
 * Builds the JSON trees of the manifest records, finds a file entry by its path and gives the
 * enumerators their text. Each tree begins as the object core::to_json makes, and the array form
 * is derived from it by keeping the values and dropping the names. The member order of that object
 * is therefore the array layout.
 */
#include "manifest/client_manifest.hpp"

#include <algorithm>

namespace tamsel::manifest {
namespace {

// An object of members in declaration order becomes the array of their values.
core::JsonValue in_form(core::JsonValue object, RecordForm form) {
    if (form == RecordForm::Object) return object;
    core::JsonArray values;
    auto& members = object.as_object();
    values.reserve(members.size());
    for (auto& member : members) values.push_back(std::move(member.value));
    return core::JsonValue(std::move(values));
}

}  // namespace

std::string_view to_string(ReleaseChannel channel) {
    return channel == ReleaseChannel::Stable ? "stable" : "beta";
}

std::string_view to_string(FileCategory category) {
    return category == FileCategory::Java ? "java" : "client";
}

// A linear scan; the pointer refers into the caller's storage and is valid no longer than that.
const ManifestFile* find_manifest_file(std::span<const ManifestFile> files, std::string_view path) {
    const auto found = std::ranges::find(files, path, &ManifestFile::path);
    return found == files.end() ? nullptr : &*found;
}

core::JsonValue to_json_tree(const ManifestFile& file, RecordForm form) {
    return in_form(core::to_json(file), form);
}

core::JsonValue to_json_tree(const ClientManifest& manifest, RecordForm form) {
    auto tree = core::to_json(manifest);
    // Must run while the tree is still an object: once in_form drops the member names, "files" can
    // no longer be found by key.
    if (form == RecordForm::Array) {
        // The entries take the same form as the manifest around them.
        for (auto& member : tree.as_object()) {
            if (member.key != "files") continue;
            for (auto& entry : member.value.as_array()) entry = in_form(std::move(entry), form);
        }
    }
    return in_form(std::move(tree), form);
}

core::JsonValue to_json_tree(const SignatureEnvelope& envelope, RecordForm form) {
    return in_form(core::to_json(envelope), form);
}

}  // namespace tamsel::manifest
