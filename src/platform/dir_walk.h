// Looking at a tree of the user's files: what a path is, and what a folder
// holds. Used where the program reads a folder it did not create itself (a
// new torrent's source), so links are followed but reported as such, and a
// folder's identity lets the caller notice one it has already been through.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

enum class PathKind : uint8_t {
  kMissing,    // nothing there, or a link that leads nowhere
  kFile,       // a regular file
  kDirectory,
  kOther,      // device, pipe, socket: never opened
};

// Which object a path leads to, whatever name or link reached it.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

struct PathInfo {
  PathKind kind = PathKind::kMissing;
  bool is_link = false;  // the name itself is a symbolic link
  uint64_t size = 0;     // regular files only
  FileIdentity identity;
};

// What `path` leads to, following links. A missing path is not an error:
// it gives 0 with kind kMissing. Other failures give the program's error
// number.
int path_info(std::u16string_view path, PathInfo& out);

struct DirEntry {
  std::u16string name;
  // False when the name on disk is not valid UTF-8, so that no wide text
  // leads back to the same file.
  bool name_round_trips = true;
  PathInfo info;
  int error = 0;  // looking at this entry failed (info is then empty)
};

// The entries of one folder without "." and "..", in the order the system
// lists them. Returns 0 or the error of opening or reading the folder.
int list_directory(std::u16string_view path, std::vector<DirEntry>& out);

// The working folder of the process, or nothing when it cannot be named in
// wide text.
std::optional<std::u16string> current_directory();

// The absolute path with links, "." and ".." resolved, or nothing when the
// path does not lead anywhere or the result cannot be named in wide text.
std::optional<std::u16string> resolved_path(std::u16string_view path);

}  // namespace cx
