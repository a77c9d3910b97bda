// The update check: asks the update server which version is current and
// reports whether it is newer than this build. It never downloads or runs
// anything: a newer version only sends the user to the web site, so a
// forged reply can at worst show a wrong notice.
//
// Reply format (bencoded dictionary): "version" (text, dotted numbers such
// as "1.4.2") is required; anything else is ignored.
//
// Threads: start() and take() belong to the main thread; the fetch's reply
// arrives on the network thread and waits in a locked inbox, which the
// callback holds by weak pointer so that a reply after destruction is
// dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_request.h"

namespace cx {

enum class UpdateStatus : uint8_t {
  kNewer,        // the server names a newer version
  kCurrent,      // this build is as new or newer
  kUnreachable,  // no reply, or an HTTP error
  kUnverified,   // a reply that is not what the server sends
};

struct UpdateOutcome {
  UpdateStatus status = UpdateStatus::kUnreachable;
  bool manual = false;   // started from the Help menu: failures are shown
  std::string version;   // the server's version (kNewer, kCurrent)
  std::string ours;      // this build's version
};

// Compares dotted version numbers ("1.10" > "1.9", "1.2" == "1.2.0"):
// negative, zero or positive; nothing when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What a finished request means, against this build's version.
UpdateOutcome read_update_reply(const HttpResult& r, std::string_view ours, bool manual);

// The line that tells the outcome: a newer version, this version being the
// newest, or why the server could not tell.
std::u16string update_check_text(const UpdateOutcome& o);

class UpdateChecker {
 public:
  using Fetch = std::function<void(const std::string& url, HttpOptions options,
                                   std::function<void(const HttpResult&)> done)>;
  UpdateChecker(Fetch fetch, std::string our_version);

  // Starts a check of `url`; false while one is outstanding (nothing is
  // started then). An empty or non-http(s) URL finishes at once as
  // unreachable.
  bool start(const std::string& url, bool manual);
  bool running() const { return running_; }
  // The finished check, once; nothing while it runs or when none ran.
  std::optional<UpdateOutcome> take();

 private:
  struct Inbox {
    std::mutex mutex;
    std::optional<HttpResult> result;  // guarded by mutex
  };
  Fetch fetch_;
  std::string ours_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  bool running_ = false;
  bool manual_ = false;
};

}  // namespace cx
