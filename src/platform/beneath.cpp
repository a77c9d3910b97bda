/*
 * Opens, creates, inspects, removes and renames paths under a root folder without leaving it. Each
 * operation opens the root with open_root and resolves the relative part through open_inside,
 * which asks openat2 for RESOLVE_BENEATH and falls back to walk_nofollow. Operations on a name
 * open its parent with open_parent and act on the leaf with the *at calls. Both resolvers report
 * leaving the folder as EXDEV, which error_of turns into kErrorStoppedOnLink.
 */
#include "platform/beneath.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/errors.h"
#include "platform/files.h"

namespace cx {
namespace {

// Owns one descriptor, -1 for none, and closes it on destruction; copying is deleted so it is
// closed only once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Leaving the folder is told apart from every other failure: it is what the
// user has to fix by hand.
int error_of(int err) { return err == EXDEV ? kErrorStoppedOnLink : error_from_errno(err); }

int open_root(std::u16string_view root, Fd& out) {
  int fd;
  do {
    // O_PATH needs no read permission on the root; the descriptor only anchors the *at calls.
    fd = ::open(native_path(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error_from_errno(errno);
  out.reset(fd);
  return kErrorNone;
}

// Without openat2: one component at a time, none of them a link.
int walk_nofollow(int root_fd, const std::string& relative, int flags, mode_t mode) {
  // A duplicate, so stepping down can replace dir without closing the caller's root.
  Fd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return -1;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Any ".." is refused, even one that would stay inside.
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string::npos) {
      int fd;
      do {
        fd = ::openat(dir.get(), part.c_str(), flags | O_NOFOLLOW, mode);
      } while (fd < 0 && errno == EINTR);
      // O_NOFOLLOW makes a final link fail with ELOOP, which is reported as leaving the folder.
      if (fd < 0 && errno == ELOOP) errno = EXDEV;
      return fd;
    }
    if (!part.empty() && part != ".") {
      const int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        struct stat st {};
        // Only when the component is itself a link is the failure reported as leaving the folder.
        if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = EXDEV;
        return -1;
      }
      dir.reset(next);
    }
    start = slash + 1;
  }
}

// An open of `relative` resolved inside `root_fd`; -1 with errno set.
int open_inside(int root_fd, const std::string& relative, int flags, mode_t mode) {
  // An empty path means the root itself, as a new descriptor the caller owns.
  if (relative.empty()) return ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  // openat2 rejects a non-zero mode when the open cannot create, so mode goes only with O_CREAT.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  // The kernel fails with EXDEV on any step out of root_fd, through a link or "..", while links
  // that stay inside are followed.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  // ENOSYS or EPERM go to walk_nofollow; every other result, success or error, is final.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return walk_nofollow(root_fd, relative, flags | O_CLOEXEC, mode);
}

// The folder holding `relative`'s last component, opened inside the root,
// and that component.
int open_parent(std::u16string_view root, std::u16string_view relative, Fd& parent, std::string& leaf) {
  Fd root_fd;
  if (int e = open_root(root, root_fd)) return e;
  const std::string native = native_path(relative);
  const size_t slash = native.rfind('/');
  // For "a/b/c.txt" the leaf is "c.txt" and the folder "a/b"; a bare "c.txt" has an empty folder,
  // which opens as the root.
  leaf = slash == std::string::npos ? native : native.substr(slash + 1);
  // A trailing slash, "." or ".." names no entry of its own and is refused before any open.
  if (leaf.empty() || leaf == "." || leaf == "..") return kErrorInvalidName;
  const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash);
  const int fd = open_inside(root_fd.get(), folder, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return error_of(errno);
  parent.reset(fd);
  return kErrorNone;
}

std::optional<struct stat> stat_inside(std::u16string_view root, std::u16string_view relative) {
  Fd root_fd;
  if (open_root(root, root_fd) != kErrorNone) return std::nullopt;
  const Fd fd(open_inside(root_fd.get(), native_path(relative), O_PATH, 0));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

int open_beneath(FileHandle& handle, std::u16string_view root, std::u16string_view relative, FileAccess access) {
  // Closed first, so after any failure the handle holds nothing.
  handle.close();
  int flags = 0;
  switch (access) {
    case FileAccess::kRead:
      flags = O_RDONLY;
      break;
    case FileAccess::kReadWrite:
      flags = O_RDWR;
      break;
    case FileAccess::kReadWriteCreate:
      flags = O_RDWR | O_CREAT;
      break;
  }
  Fd root_fd;
  if (int e = open_root(root, root_fd)) return e;
  const int fd = open_inside(root_fd.get(), native_path(relative), flags, 0666);
  if (fd < 0) return error_of(errno);
  handle.adopt(fd);
  return kErrorNone;
}

int make_folders_beneath(std::u16string_view root, std::u16string_view relative_folder,
                         const std::function<void(std::u16string_view)>& made) {
  // Each pass adds one component: for "a/b" the prefixes are "a" then "a/b", each made in a parent
  // opened inside the root.
  for (size_t end = 0; end != std::u16string_view::npos;) {
    end = relative_folder.find(u'/', end + 1);
    const std::u16string_view prefix = relative_folder.substr(0, end);
    if (prefix.empty()) continue;
    Fd parent;
    std::string leaf;
    if (int e = open_parent(root, prefix, parent, leaf)) return e;
    if (::mkdirat(parent.get(), leaf.c_str(), 0777) == 0) {
      if (made) made(prefix);
    } else if (errno != EEXIST) {
      // Any error but EEXIST stops here; an existing entry is accepted and checked by the open at
      // the end.
      return error_from_errno(errno);
    }
  }
  // What was there already may be a link out: opening it says so.
  Fd root_fd;
  if (int e = open_root(root, root_fd)) return e;
  const Fd check(open_inside(root_fd.get(), native_path(relative_folder), O_PATH | O_DIRECTORY, 0));
  return check.get() < 0 ? error_of(errno) : kErrorNone;
}

int remove_beneath(std::u16string_view root, std::u16string_view relative) {
  Fd parent;
  std::string leaf;
  if (int e = open_parent(root, relative, parent, leaf)) return e;
  struct stat st {};
  if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return error_from_errno(errno);
  // The leaf was examined without following it, so a link is reported, never removed.
  if (S_ISLNK(st.st_mode)) return kErrorStoppedOnLink;
  if (::unlinkat(parent.get(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return errno == ENOTEMPTY ? kErrorDirNotEmpty : error_from_errno(errno);
  }
  return kErrorNone;
}

PathKind path_kind_beneath(std::u16string_view root, std::u16string_view relative) {
  const std::optional<struct stat> st = stat_inside(root, relative);
  if (!st) return PathKind::kNone;
  if (S_ISREG(st->st_mode)) return PathKind::kFile;
  if (S_ISDIR(st->st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

std::optional<uint64_t> file_size_beneath(std::u16string_view root, std::u16string_view relative) {
  const std::optional<struct stat> st = stat_inside(root, relative);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st->st_size);
}

int rename_beneath_no_replace(std::u16string_view root, std::u16string_view from, std::u16string_view to) {
  Fd from_parent, to_parent;
  std::string from_leaf, to_leaf;
  if (int e = open_parent(root, from, from_parent, from_leaf)) return e;
  if (int e = open_parent(root, to, to_parent, to_leaf)) return e;
  // The kernel refuses with EEXIST when to exists, in the same step as the rename.
  if (::renameat2(from_parent.get(), from_leaf.c_str(), to_parent.get(), to_leaf.c_str(), RENAME_NOREPLACE) != 0) {
    return error_from_errno(errno);
  }
  return kErrorNone;
}

}  // namespace cx
