// The second-instance side of the single-instance rule: hand the file
// arguments to the instance that runs on the same settings folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cx {

enum class HandOverOutcome {
  kNoInstance,  // nobody runs on this settings folder: become the instance
  kHandedOver,  // the running instance took every file
  kRefused,     // it runs but refused a payload
  kNoAnswer,    // it runs but did not answer in time
};

// One message per file (an empty one when there is none, which only brings
// the running instance forward).
HandOverOutcome hand_over(const std::u16string& settings_dir, const std::vector<std::u16string>& files,
                          const std::optional<std::u16string>& directory);

}  // namespace cx
