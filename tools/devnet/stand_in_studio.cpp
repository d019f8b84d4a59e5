#include "devnet/stand_in_studio.hpp"

#include <cstddef>

#include "devnet/zip_writer.hpp"

// The program's bytes are assembled in as they are, so a rebuilt stand-in is what the network
// serves and what the launcher of the same build pins.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global tamsel_stand_in_studio_start\n"
    "tamsel_stand_in_studio_start:\n"
    ".incbin \"" TAMSEL_STAND_IN_STUDIO
    "\"\n"
    ".global tamsel_stand_in_studio_end\n"
    "tamsel_stand_in_studio_end:\n"
    ".previous\n");

extern "C" const char tamsel_stand_in_studio_start[];
extern "C" const char tamsel_stand_in_studio_end[];

namespace tamsel::devnet {
namespace {

// The sixteen instruments of a song file, in their numbering.
constexpr std::string_view instruments =
    "0 harp\n"
    "1 double bass\n"
    "2 bass drum\n"
    "3 snare drum\n"
    "4 click\n"
    "5 guitar\n"
    "6 flute\n"
    "7 bell\n"
    "8 chime\n"
    "9 xylophone\n"
    "10 iron xylophone\n"
    "11 cow bell\n"
    "12 didgeridoo\n"
    "13 bit\n"
    "14 banjo\n"
    "15 pling\n";

}  // namespace

std::string_view stand_in_studio_program() {
    return {tamsel_stand_in_studio_start,
            static_cast<std::size_t>(tamsel_stand_in_studio_end - tamsel_stand_in_studio_start)};
}

std::string stand_in_studio_archive() {
    auto instrument_list =
        zip_file_entry(std::string(stand_in_studio_instruments_path), std::string(instruments));
    instrument_list.method = 8;
    return zip_bytes({
        zip_file_entry(std::string(stand_in_studio_executable),
                       std::string(stand_in_studio_program()), 0100755),
        zip_folder_entry("data"),
        std::move(instrument_list),
    });
}

}  // namespace tamsel::devnet
