// The one way a torrent enters the client: load the .torrent, refuse
// duplicates, choose where the data go, keep a copy of the file in the
// torrent storage folder and hand the torrent to the engine. Also the names
// of those stored copies and of the temporary files of URL downloads.
//
// Threads: the main thread; the engine lock is taken only for the duplicate
// merge and the insertion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace cx {

class EngineCore;
class Host;
class Torrent;

namespace add_flag {
inline constexpr uint32_t kAskLocation = 1;
inline constexpr uint32_t kOpenForSeeding = 2;
inline constexpr uint32_t kSilent = 4;
inline constexpr uint32_t kDirectoryAsLocation = 8;
}  // namespace add_flag

struct AddContext {
  Host& host;
  Settings& settings;
  std::u16string settings_dir;
  EngineCore& core;
};

// The torrent now in the list (the existing one for a duplicate), or nothing
// when nothing was added; then `why`, when given, receives the reason (the
// text that was reported).
Torrent* add_torrent_file(AddContext& c, std::u16string_view path, uint32_t flags,
                          const std::optional<std::u16string>& directory, std::u16string* why = nullptr);

// The folder that keeps the copies of added .torrent files:
// `dir_torrent_files` when its flag is set, else the settings folder.
std::u16string torrent_storage_folder(const Settings& s, std::u16string_view settings_dir);

// Where the copy of `source` goes in `folder`: the source itself when it is
// already there (nothing to copy), else the first of name.torrent,
// name.1.torrent, name.2.torrent ... that does not exist.
std::u16string stored_copy_name(std::u16string_view folder, std::u16string_view source);

// The temporary file a URL is downloaded to inside `temp_dir`: the URL's
// last path segment without "*", ":", "?" and "\", "~cxt" when that leaves
// nothing, with ".0", ".1", ... appended while the name is taken.
std::u16string url_temp_name(std::u16string_view temp_dir, std::string_view url);

}  // namespace cx
