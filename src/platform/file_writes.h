// Writes of files the user cares about: a file made whole before it gets its
// name, a file that only its user may read, and the damaged copies of a
// state file kept out of the save rotation's way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

// Like write_whole_file, but the file is readable by its user alone whatever
// the umask, and also when it was already there with a wider mode. For files
// that hold the trackers' passkeys (stored .torrent files). safe_save_file
// makes its state files the same way.
bool write_private_file(std::u16string_view path, std::string_view data);

// Writes `data` under a temporary name beside `path`, flushes it and only
// then gives it the name, so that `path` is never seen half-written (a kill,
// a full disk). Without `replace` a file that is there stays, and the result
// is false. The temporary file is removed on every failure.
bool write_file_complete(std::u16string_view path, std::string_view data, bool replace);

struct KeptFile {
  std::u16string name;  // where it was
  std::u16string kept;  // where it is now
};
// The regular files among "<path>", "<path>.new" and "<path>.old" that
// load_bencoded_file passes over as damaged (not one value spanning the
// file, or over `max_bytes`) are renamed to "<name>.damaged" (".damaged.2",
// ... when that is taken): the safe-save rotation would otherwise overwrite
// them within two saves. Files that cannot be read are left alone.
std::vector<KeptFile> keep_damaged_files(std::u16string_view path, size_t max_bytes = SIZE_MAX);

}  // namespace cx
