// One engine per settings folder, whatever becomes of the channel socket: a
// lock on a file in the folder, held while the engine runs. The kernel drops
// it when the process ends however it ends, so a crash leaves nothing stale.
#pragma once

#include <string_view>

namespace cx {

inline constexpr std::u16string_view kInstanceLockFileName = u"corvexia.lock";

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // 0 when this process now holds the folder; EWOULDBLOCK when another one
  // holds it; any other errno value when the lock cannot be taken, so that
  // nobody can tell whether the folder is in use.
  [[nodiscard]] int acquire(std::u16string_view settings_dir);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether some process holds the folder's lock, asked without taking it.
bool instance_lock_held(std::u16string_view settings_dir);

}  // namespace cx
