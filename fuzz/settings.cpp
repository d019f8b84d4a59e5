// Feeds arbitrary bytes to the settings reader as the content of settings.json (written to a file
// in a scratch folder and read back by load_settings_file), for machines of several memory sizes.
// Asserts: a file of a few kilobytes is either a settings record or Invalid, never Unreadable and
// never an exception; what is read is already normalised; written in the file form, as the save
// writes it, it reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"
#include "fuzz_support.hpp"
#include "settings/launcher_settings.hpp"
#include "settings/settings_error.hpp"
#include "settings/settings_file.hpp"

namespace {

namespace stdfs = std::filesystem;
using tamsel::settings::LauncherSettings;
using tamsel::settings::SettingsError;

const stdfs::path& settings_path() {
    static const tamsel::fuzz::ScratchFolder folder("settings");
    static const stdfs::path path = folder.path() / "settings.json";
    return path;
}

void write_file(std::string_view content) {
    std::ofstream file(settings_path(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_REQUIRE(file.good(), "the settings file could not be written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > tamsel::settings::settings_file_limit) return 0;
    const std::string_view content(reinterpret_cast<const char*>(data), size);

    // No memory reported, a small machine, a usual one and a large one.
    for (const std::uint64_t memory_mib : {0ull, 3'000ull, 16'384ull, 262'144ull}) {
        write_file(content);
        const auto loaded = tamsel::settings::load_settings_file(settings_path(), memory_mib);
        if (!loaded) {
            FUZZ_REQUIRE(loaded.error() == SettingsError::Invalid,
                         "a small regular file was not read");
            continue;
        }
        FUZZ_REQUIRE(tamsel::settings::normalize_launcher_settings(*loaded, memory_mib) == *loaded,
                     "what was read is not normalised");

        const auto saved = tamsel::core::write_json_file_form(*loaded);
        FUZZ_REQUIRE(saved.has_value(), "a record that was read cannot be written");
        write_file(*saved);
        const auto reloaded = tamsel::settings::load_settings_file(settings_path(), memory_mib);
        FUZZ_REQUIRE(reloaded.has_value() && *reloaded == *loaded,
                     "a saved record reads back differently");
    }
    return 0;
}
