#include "app/single_instance.h"

#include "app/channel_messages.h"
#include "platform/local_channel.h"

namespace cx {

HandOverOutcome hand_over(const std::u16string& settings_dir, const std::vector<std::u16string>& files,
                          const std::optional<std::u16string>& directory) {
  const std::string path = local_channel_path(settings_dir);
  if (path.empty()) return HandOverOutcome::kNoInstance;
  std::vector<std::u16string> payloads = files;
  if (payloads.empty()) payloads.emplace_back();
  bool first = true;
  for (const std::u16string& file : payloads) {
    const std::vector<uint8_t> bytes = encode_hand_over(HandOver{file, directory.value_or(std::u16string())});
    const SendResult r = send_local_message(path, kHandOverTag, bytes, kHandOverTimeoutMs);
    if (!r.result) {
      if (r.error == SendError::kNoServer && first) return HandOverOutcome::kNoInstance;
      return r.error == SendError::kTimedOut ? HandOverOutcome::kNoAnswer : HandOverOutcome::kRefused;
    }
    first = false;
  }
  return HandOverOutcome::kHandedOver;
}

}  // namespace cx
