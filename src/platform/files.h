// Whole-file reading and writing, the crash-safe save with its backups, and
// the directory helpers. Paths are wide text; they reach the system as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bvalue.h"

namespace cx {

// The path as the operating system sees it.
std::string native_path(std::u16string_view path);

// The whole file, or nothing when it cannot be opened or read or is larger
// than `max_bytes`.
std::optional<std::string> read_whole_file(std::u16string_view path, size_t max_bytes = SIZE_MAX);

// Why read_whole_file(path, max_bytes) gives nothing. The program's words for
// the reasons that are not the system's are in the string table; the code
// that shows the reason words it.
struct ReadFailure {
  enum Kind { kSystem, kFolder, kNotRegularFile, kTooLarge, kUnreadable };
  Kind kind = kUnreadable;
  // For kSystem: the system's text ("No such file or directory",
  // "Permission denied").
  std::u16string system_text;
};
ReadFailure read_failure(std::u16string_view path, size_t max_bytes);

// Creates or truncates the file and writes all of `data`.
bool write_whole_file(std::u16string_view path, std::string_view data);

// Writes `data` at the start of a file that must already exist, be a regular
// file of this user and not be reached through a symbolic link; the file is
// neither created nor truncated. For output files named by another process.
bool write_existing_own_file(std::u16string_view path, std::string_view data);

// Writes "<path>.new" and flushes it to the disk; only then moves the current
// file to "<path>.old" (replacing an older one) and the new file to `path`.
// The result is that of the last rename.
bool safe_save_file(std::u16string_view path, std::string_view data);

enum class LoadResult {
  kLoaded = 0,      // the file itself
  kRecovered = 1,   // a backup (".new" or ".old")
  kNothing = 2,     // no name held a whole bencoded value
  kUnreadable = 3,  // a name exists but could not be read (in use)
};

// Tries "<path>", "<path>.new" and "<path>.old" in turn; each must hold one
// bencoded value spanning the whole file.
LoadResult load_bencoded_file(std::u16string_view path, BValue& out, size_t max_bytes = SIZE_MAX);

bool file_exists(std::u16string_view path);  // a file or a folder
bool folder_exists(std::u16string_view path);
// The last-write time of a regular file in nanoseconds, or nothing.
std::optional<int64_t> file_write_time(std::u16string_view path);
// The size of a regular file, or nothing.
std::optional<uint64_t> file_size(std::u16string_view path);
// Deletes a file (not a folder); false when it did not exist or could not go.
bool remove_file(std::u16string_view path);
// Deletes `path` and the empty folders below it; folders that still hold
// files stay.
void remove_empty_dirs(std::u16string_view path);

// Creates every folder above the last separator of `path`; folders that
// already exist are fine.
bool create_parent_dirs(std::u16string_view path);

// A new folder only this user can enter, under $TMPDIR (else /tmp), named
// from `prefix`; empty on failure.
std::u16string make_private_temp_dir(std::string_view prefix);

// A new empty file only this user can read, with a short name under /tmp
// (for protocols with little room for a name); empty on failure.
std::u16string make_private_temp_file(std::string_view prefix);

// The regular files directly inside `dir` whose names end with `suffix`
// (compared without regard to case), as full paths, sorted.
std::vector<std::u16string> list_files_with_suffix(std::u16string_view dir, std::u16string_view suffix);

// Renames without replacing an existing file.
bool rename_no_replace(std::u16string_view from, std::u16string_view to);

}  // namespace cx
