// The stand-in Note Block Studio that demo releases carry as "tools/noteblockstudio.zip": the
// stand-in studio program the build makes (tools/stand_in_studio), built into the stand-in
// network, and the archive made of it, whose size and digest a devnet launcher pins.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::devnet {

// The studio's executable, exactly as the launcher starts it, at the top of the archive.
inline constexpr std::string_view stand_in_studio_executable = "Minecraft Note Block Studio.exe";
// The studio's instrument list, the archive's data file.
inline constexpr std::string_view stand_in_studio_instruments_path = "data/instruments.txt";

// The bytes of the stand-in studio program, as built.
std::string_view stand_in_studio_program();

// The studio archive: the executable (a regular file, mode 0755, stored), the folder "data/" and
// the instrument list (deflated). The same bytes on every call and in every build of the same
// program.
std::string stand_in_studio_archive();

}  // namespace tamsel::devnet
