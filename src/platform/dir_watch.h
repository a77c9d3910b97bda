// Tells whether file names in one folder changed since the last look
// (inotify on Linux). Only the folder itself is watched, not its subfolders.
//
// Threads: the thread that owns it.
#pragma once

#include <string>

namespace cx {

class DirWatch {
 public:
  DirWatch() = default;
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Watches `dir` (an empty path removes the watch); false when the folder
  // cannot be watched, and then fired() says false.
  bool watch(const std::u16string& dir);
  const std::u16string& folder() const { return dir_; }
  // True once after names in the folder changed; never waits.
  bool fired();

 private:
  void close();
  int fd_ = -1;
  std::u16string dir_;
};

}  // namespace cx
