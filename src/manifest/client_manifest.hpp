// The client manifest (every file of one release of the game build, with its size, SHA-256 and
// download address) and the signature envelope that binds the manifest's exact bytes to an Ed25519
// signature. The records and their JSON field tables live here; the rules a verified manifest
// obeys are in manifest/manifest_rules.hpp and the one gate that checks them is
// manifest/manifest_verifier.hpp. A ClientManifest that came out of verify_client_manifest is the
// launcher's truth about the installed build.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace tamsel::manifest {

inline constexpr std::string_view client_manifest_schema = "tamsel-client-manifest/v1";
inline constexpr std::string_view signature_envelope_schema = "tamsel-manifest-signature/v1";
inline constexpr std::string_view signature_algorithm = "Ed25519";

// The release channel a manifest belongs to; the installation and the launch ask for Beta.
enum class ReleaseChannel : std::uint8_t { Beta = 0, Stable = 1 };

// Client: a file of the game directory. Java: the pinned Java runtime's archive.
enum class FileCategory : std::uint8_t { Client = 0, Java = 1 };

// "beta"/"stable", "client"/"java": the JSON names.
std::string_view to_string(ReleaseChannel channel);
std::string_view to_string(FileCategory category);

// One entry of the manifest's file list. Fields in declaration order: the order of the array
// form. (The canonical text orders members by name: category, executable, path, sha256, size,
// url.)
struct ManifestFile {
    // Relative to the game directory, "/"-separated; unique ignoring ASCII case.
    std::string path;
    // Exact byte size.
    std::uint64_t size = 0;
    // 64 lower-case hexadecimal digits.
    std::string sha256;
    // Absolute https address on one of the allowed origins.
    std::string url;
    FileCategory category = FileCategory::Client;
    // The installed file gets execute permission.
    bool executable = false;

    friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

// Schema "tamsel-client-manifest/v1". Fields in declaration order: the order of the array form.
// (Canonical member order: channel, createdAt, files, minimumLauncherVersion, releaseId, schema,
// sequence.)
struct ClientManifest {
    std::string schema;
    std::string releaseId;
    // Strictly increasing across releases; never 0.
    std::uint64_t sequence = 0;
    ReleaseChannel channel = ReleaseChannel::Beta;
    // A UTC time with zero milliseconds, such as "2025-01-31T12:00:00.000Z".
    std::string createdAt;
    // "major.minor.patch"; checked for form only.
    std::string minimumLauncherVersion;
    // Strictly ascending by ASCII-lowered path.
    std::vector<ManifestFile> files;

    friend bool operator==(const ClientManifest&, const ClientManifest&) = default;
};

// The first record whose path equals `path` byte for byte (letter case counts); null when none.
const ManifestFile* find_manifest_file(std::span<const ManifestFile> files, std::string_view path);

// Schema "tamsel-manifest-signature/v1"; every field is a string. Fields in declaration order:
// the order of the array form. (Canonical member order: algorithm, keyId, manifestSha256, schema,
// signature.)
struct SignatureEnvelope {
    std::string schema;
    std::string algorithm;
    // Names the trusted key that made the signature.
    std::string keyId;
    // SHA-256 of the manifest bytes, 64 lower-case hexadecimal digits.
    std::string manifestSha256;
    // The 64-byte signature in unpadded URL-safe Base64 (86 characters).
    std::string signature;

    friend bool operator==(const SignatureEnvelope&, const SignatureEnvelope&) = default;
};

// The two JSON shapes every record is read from: an object of its members, or an array of its
// values in declaration order.
enum class RecordForm : std::uint8_t { Object, Array };

// A record's JSON tree in either form (object members in declaration order; the canonical writer
// orders them). Publishers write these through write_canonical_json.
core::JsonValue to_json_tree(const ManifestFile& file, RecordForm form);
core::JsonValue to_json_tree(const ClientManifest& manifest, RecordForm form);
core::JsonValue to_json_tree(const SignatureEnvelope& envelope, RecordForm form);

}  // namespace tamsel::manifest

template <>
struct tamsel::core::JsonEnum<tamsel::manifest::ReleaseChannel> {
    static constexpr std::string_view name = "ReleaseChannel";
    static constexpr std::pair<tamsel::manifest::ReleaseChannel, std::string_view> values[] = {
        {tamsel::manifest::ReleaseChannel::Beta, "beta"},
        {tamsel::manifest::ReleaseChannel::Stable, "stable"},
    };
};

template <>
struct tamsel::core::JsonEnum<tamsel::manifest::FileCategory> {
    static constexpr std::string_view name = "FileCategory";
    static constexpr std::pair<tamsel::manifest::FileCategory, std::string_view> values[] = {
        {tamsel::manifest::FileCategory::Client, "client"},
        {tamsel::manifest::FileCategory::Java, "java"},
    };
};

// Both enumerations of the manifest, channel and category, also read from the one-key object form.
template <>
struct tamsel::core::JsonRecord<tamsel::manifest::ManifestFile> {
    using F = tamsel::manifest::ManifestFile;
    static constexpr std::string_view name = "ManifestFile";
    static constexpr auto fields =
        std::make_tuple(json_field("path", &F::path), json_field("size", &F::size),
                        json_field("sha256", &F::sha256), json_field("url", &F::url),
                        json_field("category", &F::category, JsonEnumForm::StringOrObject),
                        json_field("executable", &F::executable));
};

template <>
struct tamsel::core::JsonRecord<tamsel::manifest::ClientManifest> {
    using M = tamsel::manifest::ClientManifest;
    static constexpr std::string_view name = "ClientManifest";
    static constexpr auto fields =
        std::make_tuple(json_field("schema", &M::schema), json_field("releaseId", &M::releaseId),
                        json_field("sequence", &M::sequence),
                        json_field("channel", &M::channel, JsonEnumForm::StringOrObject),
                        json_field("createdAt", &M::createdAt),
                        json_field("minimumLauncherVersion", &M::minimumLauncherVersion),
                        json_field("files", &M::files));
};

template <>
struct tamsel::core::JsonRecord<tamsel::manifest::SignatureEnvelope> {
    using E = tamsel::manifest::SignatureEnvelope;
    static constexpr std::string_view name = "SignatureEnvelope";
    static constexpr auto fields = std::make_tuple(
        json_field("schema", &E::schema), json_field("algorithm", &E::algorithm),
        json_field("keyId", &E::keyId), json_field("manifestSha256", &E::manifestSha256),
        json_field("signature", &E::signature));
};
