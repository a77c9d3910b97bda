/*
 * Answers what a path leads to and what a folder holds. entry_info stats one name relative to a
 * folder descriptor, first without following links and then, for a link, through it, and fill_info
 * turns the result into a PathInfo. path_info runs it against the working folder; list_directory
 * runs it for each entry through the folder's own descriptor. Names are checked to round-trip
 * between UTF-8 bytes and wide text.
 */
#include "platform/dir_walk.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/text_encoding.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cx {
namespace {

// Size is set only for regular files; identity pairs device and inode numbers, so a hard link, or
// a symbolic link and its target, compare equal.
void fill_info(const struct stat& st, PathInfo& out) {
  if (S_ISREG(st.st_mode)) {
    out.kind = PathKind::kFile;
    out.size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = PathKind::kDirectory;
  } else {
    out.kind = PathKind::kOther;
  }
  out.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Both looks go through the folder's descriptor, so a folder renamed while
// it is read still yields its own entries.
int entry_info(int dir_fd, const char* name, PathInfo& out) {
  // Reset first, so a name that vanished between listing and stat comes back as kMissing with 0
  // rather than stale fields.
  out = PathInfo{};
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kErrorNone : error_from_errno(errno);
  }
  if (!S_ISLNK(st.st_mode)) {
    fill_info(st, out);
    return kErrorNone;
  }
  out.is_link = true;
  // Flags 0 follows the link: is_link stays true while kind, size and identity describe the
  // target.
  if (::fstatat(dir_fd, name, &st, 0) != 0) {
    // A link to nothing, or a chain that never ends, leads nowhere.
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? kErrorNone : error_from_errno(errno);
  }
  fill_info(st, out);
  return kErrorNone;
}

// Wide text that leads back to the same bytes, or nothing.
std::optional<std::u16string> wide_name(const char* native) {
  std::u16string wide = decode_utf8(native);
  // When re-encoding changes the bytes, the wide text would name a different path, so nothing is
  // returned.
  if (wide_to_utf8(wide) != native) return std::nullopt;
  return wide;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

int path_info(std::u16string_view path, PathInfo& out) {
  out = PathInfo{};
  const std::string native = native_path(path);
  return entry_info(AT_FDCWD, native.c_str(), out);
}

int list_directory(std::u16string_view path, std::vector<DirEntry>& out) {
  out.clear();
  const std::string native = native_path(path);
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    // errno is saved before close can change it; no DIR owns fd yet, so it is closed here, while
    // after a successful fdopendir DirCloser's closedir closes it.
    int e = errno;
    ::close(fd);
    return error_from_errno(e);
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return error_from_errno(errno);
      break;
    }
    const std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    DirEntry entry;
    entry.name = decode_utf8(raw);
    entry.name_round_trips = wide_to_utf8(entry.name) == raw;
    // A failure for one entry stays in that entry and the listing goes on.
    entry.error = entry_info(::dirfd(dir.get()), d->d_name, entry.info);
    out.push_back(std::move(entry));
  }
  return kErrorNone;
}

std::optional<std::u16string> current_directory() {
  // getcwd with a null buffer and size 0 allocates one of the needed length, released with free.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return wide_name(cwd.get());
}

std::optional<std::u16string> resolved_path(std::u16string_view path) {
  const std::string native = native_path(path);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(native.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return wide_name(real.get());
}

}  // namespace cx
