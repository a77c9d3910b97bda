#include "storage/data_files.h"

#include <algorithm>
#include <cstdio>

#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/beneath.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/files.h"

namespace cx {
namespace {

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

bool is_inside(std::u16string_view path, std::u16string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == kPathSeparator;
}

std::u16string suffixed(std::u16string path, bool suffix) {
  if (suffix) path.append(kIncompleteSuffix);
  return path;
}

std::optional<uint64_t> size_under_either_name(const std::u16string& plain, bool& suffix) {
  if (auto s = file_size(plain)) {
    suffix = false;
    return s;
  }
  if (auto s = file_size(suffixed(plain, true))) {
    suffix = true;
    return s;
  }
  return std::nullopt;
}

// Sizes are taken only of what lies inside the data root: a file reached
// through a link out of it is not the torrent's data.
std::optional<uint64_t> size_beneath_under_either_name(const FileLayout& layout, size_t i, bool& suffix) {
  const std::u16string root = layout.data_root();
  for (const bool s : {false, true}) {
    if (auto size = file_size_beneath(root, layout.path_from_root(i, s))) {
      suffix = s;
      return size;
    }
  }
  return std::nullopt;
}

// Moves every file (under each name it has) and the part file; on a failure
// moves back what was moved and returns the failure (`undone` false when
// something could not go back).
int move_files(FileLayout& layout, const std::u16string& from, const std::u16string& to,
               const std::function<void(uint64_t)>& progress, bool& undone) {
  undone = true;
  struct Moved {
    std::u16string relative;
    bool suffix;
  };
  std::vector<Moved> moved;
  std::vector<Moved> todo;
  todo.push_back({std::u16string(path_file_name(part_file_path(layout))), false});
  for (const LayoutFile& f : layout.files()) {
    if (f.pad) continue;
    todo.push_back({f.path, false});
    todo.push_back({f.path, true});
  }
  for (const Moved& m : todo) {
    bool did = false;
    int e = move_one_file(m.relative, from, to, m.suffix, progress, did, &layout);
    if (e != kErrorNone) {
      // Each file is whole in one place; putting back the ones already moved
      // keeps the torrent's data together at its old save path.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        bool back = false;
        if (move_one_file(it->relative, to, from, it->suffix, nullptr, back) != kErrorNone) undone = false;
      }
      return e;
    }
    if (did) moved.push_back(m);
  }
  return kErrorNone;
}

int move_folder(FileLayout& layout, const std::u16string& from, const std::u16string& to,
                const std::function<void(uint64_t)>& progress, bool& undone) {
  undone = true;
  // Nothing on disk yet: the new place is simply used from now on.
  if (path_kind(from) == PathKind::kNone) return kErrorNone;
  int e = rename_path_no_replace(from, to);
  if ((e == kErrorPathNotFound || e == kErrorFileNotFound) && create_parent_dirs(to)) {
    e = rename_path_no_replace(from, to);
  }
  if (e == kErrorNone) {
    // The folder came along whole, with every folder the torrent made in
    // it; the folder itself is new where it is now.
    layout.note_created_folder(u"");
    progress(layout.total_size());
    return kErrorNone;
  }
  // Another file system, a folder already there (merged into, file by file,
  // never replacing anything) or a folder that cannot go as a whole.
  if (e != kErrorNotSameDevice && e != kErrorFileExists && e != kErrorDirNotEmpty && e != kErrorAccessDenied &&
      e != kErrorSharingViolation) {
    return e;
  }
  // Into a folder that was there before: only what the move creates there
  // is the torrent's own.
  const std::vector<std::u16string> created_before = layout.created_folders();
  layout.set_created_folders({});
  e = move_files(layout, from, to, progress, undone);
  if (e == kErrorNone) {
    const std::vector<std::u16string> created_here = layout.created_folders();
    layout.set_created_folders(created_before);
    remove_empty_folders(layout, from);
    layout.set_created_folders(created_here);
  } else {
    layout.set_created_folders(created_before);
  }
  return e;
}

int write_move_record(const std::u16string& record, const std::u16string& destination) {
  FileHandle h;
  int e = h.open(record, FileAccess::kReadWriteCreate);
  if (e == kErrorNone) e = h.set_size(0);
  if (e == kErrorNone) e = h.write_exact(encode_utf8(destination).data(), encode_utf8(destination).size(), 0);
  // On the disk before the first byte of data moves.
  if (e == kErrorNone) e = h.sync();
  const int c = h.close();
  return e != kErrorNone ? e : c;
}

}  // namespace

FileCoverage file_coverage(const FileLayout& layout, size_t i, const PositionTest& test) {
  const LayoutFile& f = layout.files().at(i);
  FileCoverage c;
  c.complete = true;
  if (f.length == 0 || f.pad) return c;
  const uint64_t pl = layout.piece_length();
  const auto first = static_cast<uint32_t>(f.offset / pl);
  const auto last = static_cast<uint32_t>((f.offset + f.length - 1) / pl);
  for (uint32_t p = first; p <= last && p < layout.piece_count(); ++p) {
    if (!test.present(p)) {
      c.complete = false;
      continue;
    }
    if (!test.own_piece(p)) c.complete = false;
    c.needed = std::min<uint64_t>(f.length, layout.piece_offset(p) + layout.piece_size(p) - f.offset);
  }
  return c;
}

std::u16string part_file_path(const FileLayout& layout) {
  char name[64];
  std::snprintf(name, sizeof name, "~CorvexiaPartFile_%llX.dat", static_cast<unsigned long long>(layout.total_size()));
  return path_join(layout.save_path(), std::u16string(name, name + std::char_traits<char>::length(name)));
}

int rename_to_wanted_suffix(FileLayout& layout, size_t i) {
  LayoutFile& f = layout.files().at(i);
  if (f.pad) return kErrorNone;
  const bool want = layout.wants_suffix(i);
  const std::u16string root = layout.data_root();
  if (path_kind_beneath(root, layout.path_from_root(i, f.has_suffix)) == PathKind::kNone) {
    if (path_kind_beneath(root, layout.path_from_root(i, !f.has_suffix)) == PathKind::kNone) {
      f.has_suffix = want;  // created under the wanted name when first written
      return kErrorNone;
    }
    f.has_suffix = !f.has_suffix;
  }
  if (f.has_suffix == want) return kErrorNone;
  const int e = rename_beneath_no_replace(root, layout.path_from_root(i, f.has_suffix), layout.path_from_root(i, want));
  if (e == kErrorNone) f.has_suffix = want;
  return e;
}

void rename_all_to_wanted_suffix(FileLayout& layout) {
  // Runs at every close of the torrent's files (each minute while flushing):
  // only files whose name should change are looked at on disk. A flag that
  // no longer matches the disk is put right when the file is next opened.
  for (size_t i = 0; i < layout.files().size(); ++i) {
    if (layout.files()[i].pad) continue;
    if (layout.files()[i].has_suffix != layout.wants_suffix(i)) rename_to_wanted_suffix(layout, i);
  }
}

bool data_presence_test(FileLayout& layout, const PositionTest& test) {
  bool passed = true;
  for (size_t i = 0; i < layout.files().size(); ++i) {
    LayoutFile& f = layout.files()[i];
    const FileCoverage c = file_coverage(layout, i, test);
    f.complete = c.complete;
    if (f.pad) continue;
    if (f.in_part_file) {
      if (c.needed != 0 && path_kind(part_file_path(layout)) != PathKind::kFile) passed = false;
      continue;
    }
    bool suffix = false;
    const auto size = size_beneath_under_either_name(layout, i, suffix);
    if (!size) {
      f.has_suffix = layout.wants_suffix(i);
      if (c.needed != 0) passed = false;
      continue;
    }
    f.has_suffix = suffix;
    if (*size < c.needed) {
      passed = false;
      continue;
    }
    rename_to_wanted_suffix(layout, i);
  }
  return passed;
}

void mark_complete_files(FileLayout& layout, const PositionTest& test) {
  for (size_t i = 0; i < layout.files().size(); ++i) layout.files()[i].complete = file_coverage(layout, i, test).complete;
}

std::vector<size_t> file_completion_step(FileLayout& layout, const PositionTest& test, uint32_t piece) {
  std::vector<size_t> done;
  const uint64_t start = layout.piece_offset(piece);
  const uint64_t end = start + layout.piece_size(piece);
  for (size_t i = layout.file_at(start); i < layout.files().size() && layout.files()[i].offset < end; ++i) {
    LayoutFile& f = layout.files()[i];
    if (f.complete || f.length == 0) continue;
    if (!file_coverage(layout, i, test).complete) continue;
    f.complete = true;
    done.push_back(i);
  }
  return done;
}

bool data_present_in_folder(const FileLayout& layout, const std::u16string& folder) {
  for (const LayoutFile& f : layout.files()) {
    if (f.length == 0 || f.pad) continue;
    bool suffix = false;
    const auto size = size_under_either_name(path_join(folder, f.path), suffix);
    if (size && *size == f.length) return true;
  }
  return false;
}

std::u16string choose_save_path(const FileLayout& layout, const std::u16string& folder) {
  if (!layout.multi_file()) return folder;
  const std::u16string_view stripped = path_strip_trailing_separators(folder);
  if (same_name(path_file_name(stripped), layout.directory_name())) return std::u16string(stripped);
  if (data_present_in_folder(layout, std::u16string(stripped))) return std::u16string(stripped);
  return path_join(stripped, layout.directory_name());
}

int move_one_file(const std::u16string& relative, const std::u16string& from, const std::u16string& to, bool suffix,
                  const std::function<void(uint64_t)>& progress, bool& moved, const FileLayout* layout) {
  moved = false;
  const std::u16string source = suffixed(path_join(from, relative), suffix);
  const std::u16string target = suffixed(path_join(to, relative), suffix);
  const std::u16string copy = target + std::u16string(kMoveCopySuffix);
  const PathKind kind = path_kind(source);
  if (kind == PathKind::kNone) {
    // A move stopped between deleting the source and naming its copy: the
    // copy is whole (it was flushed before the source went); finish it.
    if (path_kind(copy) == PathKind::kFile && path_kind(target) == PathKind::kNone) {
      const int e = rename_path_no_replace(copy, target);
      moved = e == kErrorNone;
      return e;
    }
    return kErrorNone;
  }
  // A copy left half-made by a move that stopped: the source here is whole.
  if (path_kind(copy) == PathKind::kFile) delete_file(copy);
  int e = rename_path_no_replace(source, target);
  if ((e == kErrorPathNotFound || e == kErrorFileNotFound) && create_folders_for(layout, to, target)) {
    e = rename_path_no_replace(source, target);
  }
  if (e == kErrorNotSameDevice && kind == PathKind::kFile) {
    // Copied under a name of its own, so that a copy cut short is never
    // taken for the file; the source goes once the copy is on the disk.
    if (path_kind(target) != PathKind::kNone) return kErrorFileExists;
    if (!create_folders_for(layout, to, target)) return kErrorPathNotFound;
    e = copy_then_remove(source, copy, progress);
    if (e == kErrorNone && (e = rename_path_no_replace(copy, target)) != kErrorNone) {
      copy_then_remove(copy, source, nullptr);  // someone took the name meanwhile
    }
  } else if (e == kErrorNone && progress) {
    if (auto size = file_size(target)) progress(*size);
  }
  moved = e == kErrorNone;
  return e;
}

bool create_folders_for(const FileLayout* layout, const std::u16string& base, const std::u16string& file) {
  // The folders missing above the file, nearest first: those that lie in
  // `base` (or are it) become the torrent's own.
  std::vector<std::u16string> missing;
  for (std::u16string dir(path_parent(file)); !dir.empty() && path_kind(dir) == PathKind::kNone;
       dir = std::u16string(path_parent(dir))) {
    missing.push_back(dir);
    if (path_parent(dir) == dir) break;
  }
  if (!create_parent_dirs(file)) return false;
  if (layout == nullptr) return true;
  const std::u16string_view root = path_strip_trailing_separators(base);
  for (const std::u16string& dir : missing) {
    if (dir == root) {
      layout->note_created_folder(u"");
    } else if (is_inside(dir, root)) {
      layout->note_created_folder(dir.substr(root.size() + 1));
    }
  }
  return true;
}

// The data root is the user's folder and is made like any folder; what lies
// below it is made inside it, and the folders of the torrent's own are noted
// for Delete Data.
int create_folders_beneath_for(const FileLayout& layout, std::u16string_view relative) {
  const std::u16string root = layout.data_root();
  if (path_kind(root) == PathKind::kNone && !create_folders_for(&layout, layout.save_path(), path_join(root, u"x"))) {
    return kErrorPathNotFound;
  }
  const std::u16string own = layout.folder_from_root();
  return make_folders_beneath(root, path_parent(relative), [&](std::u16string_view made) {
    if (!layout.multi_file()) return;
    if (made == own) {
      layout.note_created_folder(u"");
    } else if (made.size() > own.size() && made.substr(0, own.size()) == own && made[own.size()] == u'/') {
      layout.note_created_folder(std::u16string(made.substr(own.size() + 1)));
    }
  });
}

std::u16string move_record_path(const FileLayout& layout) {
  const std::u16string place = layout.multi_file() ? std::u16string(path_strip_trailing_separators(layout.save_path()))
                                                   : layout.file_path(0, false);
  return place + std::u16string(kMoveRecordSuffix);
}

std::optional<std::u16string> read_move_record(const FileLayout& layout) {
  const std::u16string record = move_record_path(layout);
  const auto size = file_size(record);
  if (!size || *size == 0 || *size > 64 * 1024) return std::nullopt;
  FileHandle h;
  if (h.open(record, FileAccess::kRead) != kErrorNone) return std::nullopt;
  std::string bytes(static_cast<size_t>(*size), '\0');
  if (h.read_exact(bytes.data(), bytes.size(), 0) != kErrorNone) return std::nullopt;
  std::u16string destination = decode_utf8(bytes);
  if (destination.empty() || destination.find(u'\0') != std::u16string::npos) return std::nullopt;
  return destination;
}

bool recover_interrupted_move(FileLayout& layout) {
  const std::optional<std::u16string> destination = read_move_record(layout);
  if (!destination) return false;
  const std::u16string record = move_record_path(layout);
  // Both ends of the move are looked at: whatever is left at the old place
  // goes where the rest already is.
  if (move_data(layout, *destination) != kErrorNone) return false;
  // A move that found nothing left to do writes no record of its own.
  if (layout.move_record().empty()) layout.set_move_record(record);
  return true;
}

int move_data(FileLayout& layout, const std::u16string& destination) {
  const std::u16string from = layout.save_path();
  if (destination.empty()) return kErrorInvalidParameter;
  if (destination == from) return kErrorNone;
  // Into itself: neither a rename nor file moves can do that.
  if (layout.multi_file() && is_inside(destination, from)) return kErrorInvalidParameter;
  // Written before anything moves, beside the old place, so that a run
  // killed halfway finds the rest of the data at its next start (see
  // recover_interrupted_move).
  const std::u16string record = move_record_path(layout);
  // No folder for the record: no data either, nothing that could be lost.
  const bool recorded = path_kind(path_parent(record)) == PathKind::kFolder;
  if (recorded) {
    if (int e = write_move_record(record, destination)) return e;
  }
  layout.move_done_bytes.store(0);
  layout.move_total_bytes.store(layout.total_size());
  layout.moving.store(true);
  auto progress = [&layout](uint64_t n) { layout.move_done_bytes.fetch_add(n, std::memory_order_relaxed); };
  bool undone = true;
  const int e = layout.multi_file() ? move_folder(layout, from, destination, progress, undone)
                                    : move_files(layout, from, destination, progress, undone);
  if (e == kErrorNone) {
    layout.set_save_path(destination);
    layout.move_generation.fetch_add(1);
    // Until resume.dat names the new place the record must stay; whoever
    // saves it deletes the record afterwards (FileLayout::move_record).
    if (recorded) layout.set_move_record(record);
  } else if (undone && recorded) {
    delete_file(record);  // every byte is back at the old place
  }
  layout.moving.store(false);
  return e;
}

void delete_data(const FileLayout& layout) {
  // Only what lies inside the data root goes: a link on the way is left,
  // and so is everything behind it.
  const std::u16string root = layout.data_root();
  (void)remove_beneath(root, path_join(layout.folder_from_root(), path_file_name(part_file_path(layout))));
  for (size_t i = 0; i < layout.files().size(); ++i) {
    if (layout.files()[i].pad) continue;
    (void)remove_beneath(root, layout.path_from_root(i, false));
    (void)remove_beneath(root, layout.path_from_root(i, true));
  }
  if (layout.multi_file()) remove_empty_folders(layout, layout.save_path());
}

void remove_empty_folders(const FileLayout& layout, const std::u16string& save_path) {
  const std::vector<std::u16string> own = layout.created_folders();
  auto is_own = [&](const std::u16string& dir) {
    const std::u16string relative = dir == save_path ? std::u16string() : dir.substr(save_path.size() + 1);
    return std::find(own.begin(), own.end(), relative) != own.end();
  };
  // Removed from the folder above, never through a link on the way.
  const std::u16string_view root = path_parent(save_path);
  auto from_root = [&](const std::u16string& path) {
    return path.substr(root.size() + (!root.empty() && root.back() == kPathSeparator ? 0 : 1));
  };
  for (const LayoutFile& f : layout.files()) {
    if (f.pad) continue;
    std::u16string dir(path_parent(path_join(save_path, f.path)));
    while (dir == save_path || is_inside(dir, save_path)) {
      // A folder the torrent did not make is the user's, empty or not; and
      // the folders above a folder that was there before were there too.
      if (!is_own(dir)) break;
      int e = remove_beneath(root, from_root(dir));
      if (e == kErrorDirNotEmpty) {
        // A thumbnail cache the desktop left behind does not keep the folder.
        bool deleted = false;
        for (std::u16string_view name : {u"thumbs.db", u"Thumbs.db"}) {
          const std::u16string thumbs = from_root(path_join(dir, name));
          if (path_kind_beneath(root, thumbs) == PathKind::kFile && remove_beneath(root, thumbs) == kErrorNone) {
            deleted = true;
          }
        }
        if (!deleted || remove_beneath(root, from_root(dir)) == kErrorDirNotEmpty) break;
      }
      if (dir == save_path) break;
      dir = std::u16string(path_parent(dir));
    }
  }
}

}  // namespace cx
