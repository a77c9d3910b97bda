/*
 * Wraps POSIX file calls for paths held as UTF-16 text, each converted through native_path before
 * it reaches the system. Whole-file reads accept only a regular file within a size cap, and
 * read_failure examines the path again afterwards to say why a read gave nothing. Writes go
 * through write_file and write_all, with Fd closing the descriptor on every return path.
 * write_file_complete and safe_save_file add flushing and renames, and the ".new" and ".old" names
 * that safe_save_file leaves are the ones load_bencoded_file and keep_damaged_files check, in the
 * same order.
 */
#include "platform/files.h"
#include "platform/file_writes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/paths.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// Owns one descriptor and closes it on destruction. A negative value means nothing is owned, so a
// failed open can be wrapped directly and tested with ok(). Copying is deleted so that a
// descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closing can report a late write error; callers that wrote care.
  bool close() {
    // fd_ is cleared before the close so the destructor does not close the same number again, even
    // when this close fails.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Loops because write may take only part of the buffer. An interrupted call is retried, and a
// write of zero bytes counts as failure so the loop cannot spin.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Who may read a file we write: anyone the umask lets, or its user alone.
enum class FileReaders { kAnyone, kOwnerOnly };

// An existing file keeps its mode through O_TRUNC (a ".new" left by a killed
// run, a file written by an older version): the mode is set on the open file.
bool restrict_readers(int fd, FileReaders readers) {
  // kAnyone needs no change: the mode given to open, less the umask, stands.
  return readers == FileReaders::kAnyone || ::fchmod(fd, 0600) == 0;
}

bool write_file(const std::string& path, std::string_view data, bool flush, FileReaders readers) {
  // The mode argument only applies when the file is created; restrict_readers then covers a file
  // that already existed.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, readers == FileReaders::kAnyone ? 0644 : 0600));
  if (!fd.ok()) return false;
  if (!restrict_readers(fd.get(), readers)) return false;
  if (!write_all(fd.get(), data)) return false;
  // fsync before close so that a later rename cannot put the name on a file whose data never
  // reached the disk.
  if (flush && ::fsync(fd.get()) != 0) return false;
  return fd.close();
}

// Makes the renames in a folder durable.
void sync_parent_dir(const std::string& path) {
  size_t sep = path.rfind('/');
  // "dir/name" gives "dir", "/name" gives "/", and a bare "name" gives the current folder ".".
  std::string dir = sep == std::string::npos ? "." : (sep == 0 ? "/" : path.substr(0, sep));
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed open or flush is ignored: the renames have already happened and there is nothing to
  // undo.
  if (fd.ok()) ::fsync(fd.get());
}

}  // namespace

std::string native_path(std::u16string_view path) { return wide_to_utf8(path); }

std::optional<std::string> read_whole_file(std::u16string_view path, size_t max_bytes) {
  // Non-blocking so that a FIFO or device under the name cannot stall us
  // before the type check; regular files ignore the flag.
  Fd fd(::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  struct stat st;
  // fstat on the descriptor checks the file that was actually opened, not whatever the name leads
  // to later.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  // The buffer is sized from fstat and the loop must fill exactly that much, so a file that
  // shrinks during the read gives nothing rather than a short string.
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // a short read is an error
    got += static_cast<size_t>(n);
  }
  return data;
}

// Meant for after read_whole_file gave nothing: it repeats the same checks by name. When every
// check passes and the file still opens, the only answer left is kUnreadable, meaning the read
// itself failed. stat follows symbolic links, as open does.
ReadFailure read_failure(std::u16string_view path, size_t max_bytes) {
  const std::string native = native_path(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return {ReadFailure::kSystem, decode_utf8(std::strerror(errno))};
  if (S_ISDIR(st.st_mode)) return {ReadFailure::kFolder, {}};
  if (!S_ISREG(st.st_mode)) return {ReadFailure::kNotRegularFile, {}};
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return {ReadFailure::kTooLarge, {}};
  Fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return {ReadFailure::kSystem, decode_utf8(std::strerror(errno))};
  return {ReadFailure::kUnreadable, {}};
}

bool write_whole_file(std::u16string_view path, std::string_view data) {
  return write_file(native_path(path), data, false, FileReaders::kAnyone);
}

bool write_private_file(std::u16string_view path, std::string_view data) {
  return write_file(native_path(path), data, false, FileReaders::kOwnerOnly);
}

bool write_file_complete(std::u16string_view path, std::string_view data, bool replace) {
  const std::string target = native_path(path);
  // A name of this process's own that no other writer picks; created new
  // so that the umask applies to a shared file as to any other.
  static std::atomic<uint32_t> serial{0};
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    // Example: target "a/x" in process 412 first tries "a/x.tmp412-0", then "a/x.tmp412-1" if that
    // exists. The atomic counter gives concurrent calls in one process different numbers.
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only EEXIST moves on to the next number; any other open error ends the call at once, after
    // at most 100 names.
    if (raw < 0 && errno != EEXIST) return false;
  }
  Fd fd(raw);
  if (!fd.ok()) return false;
  bool ok = write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
  // Close runs even after a failed write, and a failure reported by close also fails the save.
  ok = fd.close() && ok;
  if (ok) {
    // With replace false, RENAME_NOREPLACE makes the rename fail with EEXIST when the target
    // exists, leaving that file untouched.
    ok = replace ? ::rename(temp.c_str(), target.c_str()) == 0
                 : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  }
  if (!ok) {
    // errno is kept across unlink so the caller sees the cause of the failed write, close or
    // rename.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // Flushing the folder makes the rename itself survive a crash.
  sync_parent_dir(target);
  return true;
}

bool safe_save_file(std::u16string_view path, std::string_view data) {
  const std::string target = native_path(path);
  const std::string fresh = target + ".new";
  const std::string old = target + ".old";
  // State files hold the remote password and the trackers' passkeys.
  if (!write_file(fresh, data, true, FileReaders::kOwnerOnly)) return false;
  // Fails harmlessly when there is no file yet. The previous file may come
  // from a version that left it readable to all.
  if (::rename(target.c_str(), old.c_str()) == 0) ::chmod(old.c_str(), 0600);
  // Between the two renames a crash leaves nothing under the name, only ".old" and ".new", which
  // load_bencoded_file tries next.
  bool ok = ::rename(fresh.c_str(), target.c_str()) == 0;
  // The folder is flushed even when this rename failed, because the first rename may already have
  // happened.
  sync_parent_dir(target);
  return ok;
}

// Returns at the first name that decodes; a name that exists but does not decode falls through to
// the next. Example: "s" holds half a value and "s.new" a whole one, so out comes from "s.new" and
// the result is kRecovered. Missing names are skipped, so with none present the result is
// kNothing.
LoadResult load_bencoded_file(std::u16string_view path, BValue& out, size_t max_bytes) {
  static constexpr std::u16string_view kSuffixes[] = {u"", u".new", u".old"};
  for (size_t i = 0; i < std::size(kSuffixes); ++i) {
    std::u16string name = std::u16string(path) + std::u16string(kSuffixes[i]);
    const std::string native = native_path(name);
    if (::access(native.c_str(), F_OK) != 0) continue;
    auto data = read_whole_file(name, max_bytes);
    if (!data) {
      struct stat st;
      // Too large or not a regular file: damaged rather than in use.
      if (::stat(native.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_bytes)) {
        continue;
      }
      // A regular file within the cap that still cannot be read stops the search, so an older
      // backup is not loaded in place of a file that may be intact.
      return LoadResult::kUnreadable;
    }
    if (auto value = bdecode_whole(*data)) {
      out = std::move(*value);
      return i == 0 ? LoadResult::kLoaded : LoadResult::kRecovered;
    }
  }
  return LoadResult::kNothing;
}

// Moves aside each of the three names that is a regular file and is either over max_bytes or does
// not decode. Files that cannot be read stay where they are, since they are not known to be
// damaged. Returns each move as its old and new name.
std::vector<KeptFile> keep_damaged_files(std::u16string_view path, size_t max_bytes) {
  static constexpr std::u16string_view kSuffixes[] = {u"", u".new", u".old"};
  constexpr int kMaxKeptCopies = 100;
  std::vector<KeptFile> kept;
  for (std::u16string_view suffix : kSuffixes) {
    std::u16string name = std::u16string(path) + std::u16string(suffix);
    struct stat st;
    if (::stat(native_path(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<uint64_t>(st.st_size) <= max_bytes) {
      const std::optional<std::string> data = read_whole_file(name, max_bytes);
      if (!data || bdecode_whole(*data)) continue;
    }
    // The first free name is used: "s.damaged", then "s.damaged.2", "s.damaged.3", up to 100. Any
    // error other than EEXIST from rename_no_replace gives up on this file.
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
      std::u16string to = name + u".damaged";
      if (n > 1) to += u"." + decode_utf8(std::to_string(n));
      if (rename_no_replace(name, to)) {
        kept.push_back({std::move(name), std::move(to)});
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  return kept;
}

bool file_exists(std::u16string_view path) {
  struct stat st;
  // stat follows links, so a link whose target is gone reports false.
  return ::stat(native_path(path).c_str(), &st) == 0;
}

bool folder_exists(std::u16string_view path) {
  struct stat st;
  return ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> file_size(std::u16string_view path) {
  struct stat st;
  // A folder or other non-regular file gives nothing rather than its st_size.
  if (::stat(native_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool remove_file(std::u16string_view path) { return ::unlink(native_path(path).c_str()) == 0; }

namespace {

// Depth-first; symbolic links are removed as entries, never followed.
void remove_empty_dirs_native(const std::string& dir, int depth) {
  // Folders more than 64 levels below the start are not entered, so every folder above them keeps
  // an entry and is not removed.
  if (depth > 64) return;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = dir + "/" + name;
      struct stat st;
      // lstat reports a link to a folder as a link, so it is not entered. Entries that are not
      // folders stay and make the rmdir of the folder that holds them fail.
      if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_empty_dirs_native(child, depth + 1);
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());  // fails harmlessly while something is left
}

}  // namespace

void remove_empty_dirs(std::u16string_view path) { remove_empty_dirs_native(native_path(path), 0); }

bool create_parent_dirs(std::u16string_view path) {
  std::u16string_view parent = path_parent(path);
  // An empty parent means the path has no folder part, so there is nothing to create.
  if (parent.empty()) return true;
  std::string dir = native_path(parent);
  // Example "/a/b": the loop stops at the '/' before b and at the end, creating "/a" and then
  // "/a/b". Starting at 1 skips the leading '/', so mkdir never gets "".
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string prefix = dir.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST is accepted for every prefix, so this check catches a plain file standing where the
  // last folder should be.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace cx

namespace cx {

std::optional<int64_t> file_write_time(std::u16string_view path) {
  struct stat st;
  if (::stat(native_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Example: 3 s and 250 ns give 3000000250.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Bytes past data.size() keep their old content, since the file is not truncated.
bool write_existing_own_file(std::u16string_view path, std::string_view data) {
  // No O_CREAT and no O_TRUNC: the file is the caller's, prepared by it.
  Fd fd(::open(native_path(path).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  size_t done = 0;
  while (done < data.size()) {
    // pwrite at explicit offsets writes from the start whatever the descriptor's current offset.
    const ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd.close();
}

std::u16string make_private_temp_dir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp.
  std::string pattern = (base != nullptr && base[0] == '/') ? base : "/tmp";
  pattern += "/";
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp replaces the six X's in place, so afterwards pattern holds the path it created.
  if (::mkdtemp(pattern.data()) == nullptr) return {};  // mkdtemp creates it with mode 0700
  return decode_utf8(pattern);
}

std::u16string make_private_temp_file(std::string_view prefix) {
  std::string pattern = "/tmp/";
  pattern += prefix;
  pattern += "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());  // mode 0600
  if (fd < 0) return {};
  ::close(fd);
  return decode_utf8(pattern);
}

std::vector<std::u16string> list_files_with_suffix(std::u16string_view dir, std::u16string_view suffix) {
  std::vector<std::u16string> out;
  const std::string native = native_path(dir);
  DIR* d = ::opendir(native.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::u16string name = decode_utf8(e->d_name);
    if (name.size() < suffix.size()) continue;
    bool match = true;
    for (size_t i = 0; i < suffix.size() && match; ++i) {
      char16_t a = name[name.size() - suffix.size() + i], b = suffix[i];
      // Only ASCII A–Z are folded, so suffix u".TORRENT" matches "x.torrent", but other letters
      // must match exactly.
      if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
      if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
      match = a == b;
    }
    if (!match) continue;
    struct stat st;
    const std::string child = native + "/" + e->d_name;
    // stat follows links, so a link to a regular file is listed. The path is built from dir as the
    // caller gave it.
    if (::stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path_join(dir, name));
  }
  ::closedir(d);
  // Sorting by UTF-16 code units makes the order independent of readdir.
  std::sort(out.begin(), out.end());
  return out;
}

bool rename_no_replace(std::u16string_view from, std::u16string_view to) {
  // Fails with errno EEXIST when `to` exists; keep_damaged_files relies on this to try its next
  // name.
  return ::renameat2(AT_FDCWD, native_path(from).c_str(), AT_FDCWD, native_path(to).c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace cx
