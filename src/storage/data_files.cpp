#include "storage/data_files.h"

#include <algorithm>
#include <cstdio>

#include "foundation/paths.h"
#include "platform/errors.h"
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

// Moves every file (under each name it has) and the part file; on a failure
// moves back what was moved and returns the failure.
int move_files(FileLayout& layout, const std::u16string& from, const std::u16string& to,
               const std::function<void(uint64_t)>& progress) {
  struct Moved {
    std::u16string relative;
    bool suffix;
  };
  std::vector<Moved> moved;
  std::vector<Moved> todo;
  todo.push_back({std::u16string(path_file_name(part_file_path(layout))), false});
  for (const LayoutFile& f : layout.files()) {
    todo.push_back({f.path, false});
    todo.push_back({f.path, true});
  }
  for (const Moved& m : todo) {
    bool did = false;
    int e = move_one_file(m.relative, from, to, m.suffix, progress, did);
    if (e != kErrorNone) {
      // Each file is whole in one place; putting back the ones already moved
      // keeps the torrent's data together at its old save path.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        bool back = false;
        move_one_file(it->relative, to, from, it->suffix, nullptr, back);
      }
      return e;
    }
    if (did) moved.push_back(m);
  }
  return kErrorNone;
}

int move_folder(FileLayout& layout, const std::u16string& from, const std::u16string& to,
                const std::function<void(uint64_t)>& progress) {
  // Nothing on disk yet: the new place is simply used from now on.
  if (path_kind(from) == PathKind::kNone) return kErrorNone;
  int e = rename_path_no_replace(from, to);
  if ((e == kErrorPathNotFound || e == kErrorFileNotFound) && create_parent_dirs(to)) {
    e = rename_path_no_replace(from, to);
  }
  if (e == kErrorNone) {
    progress(layout.total_size());
    return kErrorNone;
  }
  // Another file system, a folder already there (merged into, file by file,
  // never replacing anything) or a folder that cannot go as a whole.
  if (e != kErrorNotSameDevice && e != kErrorFileExists && e != kErrorDirNotEmpty && e != kErrorAccessDenied &&
      e != kErrorSharingViolation) {
    return e;
  }
  e = move_files(layout, from, to, progress);
  if (e == kErrorNone) remove_empty_folders(layout, from);
  return e;
}

}  // namespace

FileCoverage file_coverage(const FileLayout& layout, size_t i, const PositionTest& test) {
  const LayoutFile& f = layout.files().at(i);
  FileCoverage c;
  c.complete = true;
  if (f.length == 0) return c;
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
  const bool want = layout.wants_suffix(i);
  if (path_kind(layout.file_path(i, f.has_suffix)) == PathKind::kNone) {
    if (path_kind(layout.file_path(i, !f.has_suffix)) == PathKind::kNone) {
      f.has_suffix = want;  // created under the wanted name when first written
      return kErrorNone;
    }
    f.has_suffix = !f.has_suffix;
  }
  if (f.has_suffix == want) return kErrorNone;
  const int e = rename_path_no_replace(layout.file_path(i, f.has_suffix), layout.file_path(i, want));
  if (e == kErrorNone) f.has_suffix = want;
  return e;
}

void rename_all_to_wanted_suffix(FileLayout& layout) {
  // Runs at every close of the torrent's files (each minute while flushing):
  // only files whose name should change are looked at on disk. A flag that
  // no longer matches the disk is put right when the file is next opened.
  for (size_t i = 0; i < layout.files().size(); ++i) {
    if (layout.files()[i].has_suffix != layout.wants_suffix(i)) rename_to_wanted_suffix(layout, i);
  }
}

bool data_presence_test(FileLayout& layout, const PositionTest& test) {
  bool passed = true;
  for (size_t i = 0; i < layout.files().size(); ++i) {
    LayoutFile& f = layout.files()[i];
    const FileCoverage c = file_coverage(layout, i, test);
    f.complete = c.complete;
    if (f.in_part_file) {
      if (c.needed != 0 && path_kind(part_file_path(layout)) != PathKind::kFile) passed = false;
      continue;
    }
    bool suffix = false;
    const auto size = size_under_either_name(layout.file_path(i, false), suffix);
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
    if (f.length == 0) continue;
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
                  const std::function<void(uint64_t)>& progress, bool& moved) {
  moved = false;
  const std::u16string source = suffixed(path_join(from, relative), suffix);
  const std::u16string target = suffixed(path_join(to, relative), suffix);
  const PathKind kind = path_kind(source);
  if (kind == PathKind::kNone) return kErrorNone;
  int e = rename_path_no_replace(source, target);
  if ((e == kErrorPathNotFound || e == kErrorFileNotFound) && create_parent_dirs(target)) {
    e = rename_path_no_replace(source, target);
  }
  if (e == kErrorNotSameDevice && kind == PathKind::kFile) {
    e = create_parent_dirs(target) ? copy_then_remove(source, target, progress) : kErrorPathNotFound;
  } else if (e == kErrorNone && progress) {
    if (auto size = file_size(target)) progress(*size);
  }
  moved = e == kErrorNone;
  return e;
}

int move_data(FileLayout& layout, const std::u16string& destination) {
  const std::u16string from = layout.save_path();
  if (destination.empty()) return kErrorInvalidParameter;
  if (destination == from) return kErrorNone;
  // Into itself: neither a rename nor file moves can do that.
  if (layout.multi_file() && is_inside(destination, from)) return kErrorInvalidParameter;
  layout.move_done_bytes.store(0);
  layout.move_total_bytes.store(layout.total_size());
  layout.moving.store(true);
  auto progress = [&layout](uint64_t n) { layout.move_done_bytes.fetch_add(n, std::memory_order_relaxed); };
  const int e = layout.multi_file() ? move_folder(layout, from, destination, progress)
                                    : move_files(layout, from, destination, progress);
  if (e == kErrorNone) {
    layout.set_save_path(destination);
    layout.move_generation.fetch_add(1);
  }
  layout.moving.store(false);
  return e;
}

void delete_data(const FileLayout& layout) {
  delete_file(part_file_path(layout));
  for (size_t i = 0; i < layout.files().size(); ++i) {
    delete_file(layout.file_path(i, false));
    delete_file(layout.file_path(i, true));
  }
  if (layout.multi_file()) remove_empty_folders(layout, layout.save_path());
}

void remove_empty_folders(const FileLayout& layout, const std::u16string& save_path) {
  for (const LayoutFile& f : layout.files()) {
    std::u16string dir(path_parent(path_join(save_path, f.path)));
    while (dir == save_path || is_inside(dir, save_path)) {
      int e = remove_folder(dir);
      if (e == kErrorDirNotEmpty) {
        // A thumbnail cache the desktop left behind does not keep the folder.
        bool deleted = false;
        for (std::u16string_view name : {u"thumbs.db", u"Thumbs.db"}) {
          const std::u16string thumbs = path_join(dir, name);
          if (path_kind(thumbs) == PathKind::kFile && delete_file(thumbs) == kErrorNone) deleted = true;
        }
        if (!deleted || remove_folder(dir) == kErrorDirNotEmpty) break;
      }
      if (dir == save_path) break;
      dir = std::u16string(path_parent(dir));
    }
  }
}

}  // namespace cx
