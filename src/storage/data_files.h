// The names and places of a torrent's files on disk: the incomplete suffix,
// the test that the data the torrent believes it has is there, the folder a
// torrent's data lives in, moving the data elsewhere and deleting it. The
// renames and moves run on the disk thread as jobs, the tests on the engine
// thread while the torrent has no job touching its files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/file_layout.h"

namespace cx {

// What lies at a piece's position: whether a present piece does, and
// whether that is the position's own piece (always, without compact
// allocation).
struct PositionTest {
  std::function<bool(uint32_t)> present;
  std::function<bool(uint32_t)> own_piece;
};

// The bytes of file `i` the present positions cover from its start (the end
// of its last present position), and whether every position overlapping it
// holds its own present piece. An empty file is complete and needs nothing.
struct FileCoverage {
  uint64_t needed = 0;
  bool complete = false;
};
FileCoverage file_coverage(const FileLayout& layout, size_t i, const PositionTest& test);

// The name of the file that keeps the bytes of skipped files.
std::u16string part_file_path(const FileLayout& layout);

// Renames file `i` from whichever name it has to the one it should have now
// (FileLayout::wants_suffix); a file that does not exist only takes the
// wanted state. Never replaces a file: a name that is taken is an error and
// the file keeps its name.
int rename_to_wanted_suffix(FileLayout& layout, size_t i);
void rename_all_to_wanted_suffix(FileLayout& layout);

// Sets every file's complete flag and suffix state from what is on disk and
// renames files to their wanted state. Passes when every file holds at
// least the bytes the present pieces put in it (under either name); a file
// missing or too short fails it unless it needs nothing.
bool data_presence_test(FileLayout& layout, const PositionTest& test);

// Sets every file's complete flag from the pieces, touching nothing on disk
// (after a check: the close job that follows renames).
void mark_complete_files(FileLayout& layout, const PositionTest& test);

// After piece `piece` passed its hash check: the files it completes that
// were not complete before, now marked complete. Their handles should be
// closed and their names made plain (a close job per file).
std::vector<size_t> file_completion_step(FileLayout& layout, const PositionTest& test, uint32_t piece);

// Whether some file of the torrent exists under `folder` (its relative path,
// with or without the suffix) with exactly its length. Only an exact size
// counts: a file of another size at the same name may be the user's own, and
// adopting it would let writes cut it and Delete Data remove it.
bool data_present_in_folder(const FileLayout& layout, const std::u16string& folder);

// The save path for a multi-file torrent added into `folder`: the folder
// itself when it already is the torrent's folder (its last component names
// the torrent, in any case) or holds the torrent's data; otherwise its
// subfolder named after the torrent. A single-file torrent's save path is
// the folder.
std::u16string choose_save_path(const FileLayout& layout, const std::u16string& folder);

// Moves one file, under its name with `suffix`, from one folder to another,
// creating the destination's folders (noted as the torrent's own in
// `layout`, when given); across file systems it is copied under the name
// plus kMoveCopySuffix, flushed, the source deleted, and only then named.
// A missing source is no error (`moved` stays false), unless a whole copy
// of it waits under the copy name: then the copy takes its name.
int move_one_file(const std::u16string& relative, const std::u16string& from, const std::u16string& to, bool suffix,
                  const std::function<void(uint64_t)>& progress, bool& moved, const FileLayout* layout = nullptr);
inline constexpr std::u16string_view kMoveCopySuffix = u".!cxcopy";

// Creates the folders above `file`; those of them inside `base` (or `base`
// itself) are noted in the layout as made by the torrent.
bool create_folders_for(const FileLayout* layout, const std::u16string& base, const std::u16string& file);

// Creates the folders above `relative` (a path from the layout's data root)
// without leaving the root, which is made first when missing; the torrent's
// own folders among them are noted as made by it.
[[nodiscard]] int create_folders_beneath_for(const FileLayout& layout, std::u16string_view relative);

// The record of a move in progress: a file beside the data's place (the
// torrent's folder, or its single file) named with kMoveRecordSuffix,
// holding the destination. Written and flushed before a move touches the
// data; deleted when a failed move put everything back, and after a
// successful one once resume.dat names the new place.
inline constexpr std::u16string_view kMoveRecordSuffix = u".!cxmoving";
std::u16string move_record_path(const FileLayout& layout);
std::optional<std::u16string> read_move_record(const FileLayout& layout);
// At start-up, before the torrent runs: when a record says a move of this
// data was under way, the move is finished (what already went stays, what
// is left follows, a copy cut short is redone) and the save path becomes
// the destination. False when there was no record or the move failed again
// (the record stays for the next try).
bool recover_interrupted_move(FileLayout& layout);

// Moves the torrent's data to `destination` (the new save path), the disk
// thread's part of a move job; the caller closed the layout's handles. One
// rename of the folder where it can, else file by file, undoing what was
// moved when a file fails, so that every file is whole in one of the two
// places. Sets the save path on success. Progress goes to the layout's move
// counters.
int move_data(FileLayout& layout, const std::u16string& destination);

// Deletes every file under both names and the part file, then the folders
// the torrent's files leave empty. Errors are ignored: everything is tried.
void delete_data(const FileLayout& layout);

// For each file, removes its folder and those above it up to and including
// `save_path` while they are empty (a desktop's "thumbs.db" does not count)
// and were made by the torrent (FileLayout::created_folders): a folder that
// was there before is the user's.
void remove_empty_folders(const FileLayout& layout, const std::u16string& save_path);

}  // namespace cx
