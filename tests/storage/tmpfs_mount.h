// A small tmpfs of its own for the full-disk tests: the test process moves
// into a mount namespace of its own (nothing it mounts is seen outside) and
// mounts a tmpfs of the given size on a new temporary folder. Where that is
// not allowed (no privilege), ok() is false and the test skips.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace cx::test {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes) {
    if (!in_own_namespace()) return;
    char tmpl[] = "/tmp/cx-tmpfs-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", tmpl, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ::rmdir(tmpl);
      return;
    }
    path_ = tmpl;
  }
  ~SmallTmpfs() {
    if (path_.empty()) return;
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  static bool in_own_namespace() {
    static const bool done = [] {
      if (::unshare(CLONE_NEWNS) != 0) return false;
      // Mounts made here stay here.
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return done;
  }
  std::string path_;
};

}  // namespace cx::test
