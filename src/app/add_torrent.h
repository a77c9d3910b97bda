// The one way a torrent enters the client: load the .torrent, refuse
// duplicates, choose where the data go, keep a copy of the file in the
// torrent storage folder and hand the torrent to the engine. Also the names
// of those stored copies and of the temporary files of URL downloads.
//
// Threads: the main thread. The file is read and parsed here, questions are
// asked through the host (answered now or later), and the torrent reaches
// the engine as a session command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "session/session_update.h"

namespace cx {

class Session;
class Host;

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
  Session& session;
};

struct AddOutcome {
  // The torrent now in the list (the existing one for a duplicate); kNone
  // when nothing was added, and then `why` says why (the text reported).
  TorrentId id = TorrentId::kNone;
  std::u16string why;
};

// Reads and adds the .torrent at `path`; `done` runs on the main thread once
// the flow ends: at once when no question had to wait for an answer. The
// context's references must outlive the flow.
void add_torrent_file(const AddContext& c, std::u16string_view path, uint32_t flags,
                      const std::optional<std::u16string>& directory, std::function<void(const AddOutcome&)> done);

// Why a file could not be read, in the string table's words (the system's
// own text, such as "No such file or directory", where the system gave one).
std::u16string read_failure_words(std::u16string_view path, size_t max_bytes);

// Whether `text` is a magnet link rather than a file name.
bool is_magnet_text(std::u16string_view text);
// Whether `path` names a file that holds a magnet link (".magnet").
bool is_magnet_file(std::u16string_view path);
// The largest .magnet file read.
inline constexpr size_t kMaxMagnetFileBytes = 64 * 1024;

// Adds the torrent a magnet link names: it joins the list at once, without
// metadata, under the link's display name (else its info-hash), and its
// .torrent is kept in the torrent storage folder once peers sent the
// metadata. A link that names no usable info-hash is refused with a message
// saying why. `done` as for add_torrent_file.
void add_magnet_link(const AddContext& c, std::u16string_view link, uint32_t flags,
                     const std::optional<std::u16string>& directory, std::function<void(const AddOutcome&)> done);

// The link a .magnet file holds, trimmed; nothing (with `why` set) when the
// file cannot be read.
std::optional<std::u16string> read_magnet_file(std::u16string_view path, std::u16string* why);

// A magnet link given as text, or a .magnet file holding one (read and
// trimmed), or a .torrent file: each added the way it must be.
void add_torrent_or_magnet(const AddContext& c, std::u16string_view text, uint32_t flags,
                           const std::optional<std::u16string>& directory, std::function<void(const AddOutcome&)> done);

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
