// Every domain failure becomes one launcher error here, at the command boundary, and nowhere
// else. None of these can fail; a consumed error is given up to the conversion.
#pragma once

#include "api/api_client.hpp"
#include "api/session_error.hpp"
#include "api/skin.hpp"
#include "commands/command_error.hpp"
#include "credentials/token_store_error.hpp"
#include "distribution/install_error.hpp"
#include "game_folder/folder_error.hpp"
#include "game_folder/managed_layout.hpp"
#include "game_launch/resource_pack_options.hpp"
#include "java_runtime/java_runtime_error.hpp"
#include "music/song_files.hpp"
#include "platform/io_error.hpp"
#include "settings/settings_error.hpp"

namespace tamsel::commands {

// A file-system failure: "TMS-INSTALL-0107" with its class and, when the system gave one, its
// number.
CommandError to_command_error(const platform::IoError& error);

// The installer's table: unsafe root or reparse point "TMS-INSTALL-0101"; a size or digest
// mismatch "0102"; a path not in the manifest or a missing artifact "0103"; already running
// "0002"; cancelled "0003"; a transport failure "0104" with its path, host and reason, every
// other download failure "0104" unclassified; disk space "0105"; rollback or invalid state
// "0106"; a file-system failure as the IoError above.
CommandError to_command_error(distribution::InstallError&& error);

// A failure of the game directory's checks as the installer's error it stands for
// (distribution::folder_install_error), by the installer's table.
CommandError to_command_error(game_folder::FolderError&& error);

// A wrapped installer or folder error by the installer's table, the file-system case as an
// IoError, every other case "TMS-INSTALL-0108" with the manager's text for it.
CommandError to_command_error(java_runtime::JavaRuntimeError&& error);

// NotConfigured "TMS-API-0001", PolicyRejected "TMS-API-0002", Transport "TMS-NET-0001",
// Unauthorized "TMS-AUTH-0401", Unavailable "TMS-API-0503", InvalidResponse "TMS-API-0003",
// Rejected "TMS-SKIN-0001".
CommandError to_command_error(api::ApiErrorKind kind);
// The same table with the command's own error for Rejected.
CommandError to_command_error(api::ApiErrorKind kind, CommandError rejected_as);

// "TMS-NATIVE-0002" to "TMS-NATIVE-0005", one for each failure.
CommandError to_command_error(settings::SettingsError error);
// Any failure to read or write "options.txt" is a settings save that failed.
CommandError to_command_error(const game_launch::ResourcePackOptionsError& error);

// A text that cannot be a game directory "TMS-NATIVE-0004: settings are invalid"; a failed
// preparation by the installer's table.
CommandError to_command_error(game_folder::GameDirectoryError&& error);

// Every failure of the refresh-token store is "TMS-AUTH-0003".
CommandError to_command_error(credentials::TokenStoreError error);

// An API kind by its table, a store failure as above, signed out "TMS-AUTH-0401".
CommandError to_command_error(const api::SessionError& error);

// InvalidFile "TMS-SKIN-0001", NotStored "TMS-SKIN-0002".
CommandError to_command_error(api::SkinError error);

// The folder's preparation and every read, write or listing failure "TMS-MUSIC-0001"; a missing
// or unreadable file "TMS-MUSIC-0002"; a file that is not a song or is too large
// "TMS-MUSIC-0003"; a name that breaks its rule "TMS-MUSIC-0004".
CommandError to_command_error(const music::SongFileError& error);

}  // namespace tamsel::commands
