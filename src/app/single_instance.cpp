/*
 * Sends the second instance's file arguments over the local channel named after the settings
 * folder, one message per file, and turns the channel's send results into a HandOverOutcome.
 */
#include "app/single_instance.h"

#include "app/add_torrent.h"
#include "app/channel_messages.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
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
    HandOver h{file, directory.value_or(std::u16string())};
    // A magnet link too long for the message goes over as a .magnet file,
    // which the running client reads before it answers.
    std::u16string temp_dir;
    if (is_magnet_text(file) && encode_hand_over(h).size() > kMaxHandOverBytes) {
      temp_dir = make_private_temp_dir("corvexia-magnet");
      const std::u16string link_file = path_join(temp_dir, u"link.magnet");
      // When the temporary folder or file cannot be made, the long link is sent as it is.
      if (!temp_dir.empty() && write_whole_file(link_file, encode_utf8(file))) h.file = link_file;
    }
    const std::vector<uint8_t> bytes = encode_hand_over(h);
    const SendResult r = send_local_message(path, kHandOverTag, bytes, kHandOverTimeoutMs);
    // The file is removed only after send_local_message returns, because the running client reads
    // it before it answers.
    if (!temp_dir.empty()) {
      remove_file(path_join(temp_dir, u"link.magnet"));
      remove_empty_dirs(temp_dir);
    }
    if (!r.result) {
      // A missing server counts as no instance only on the first message; on a later message it is
      // reported as kRefused. Any failure ends the loop, so the files after it are not sent.
      if (r.error == SendError::kNoServer && first) return HandOverOutcome::kNoInstance;
      return r.error == SendError::kTimedOut ? HandOverOutcome::kNoAnswer : HandOverOutcome::kRefused;
    }
    first = false;
  }
  return HandOverOutcome::kHandedOver;
}

}  // namespace cx
