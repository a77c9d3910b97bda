// The seeding-time list shared by the Preferences and a torrent's
// Properties: "(Ignore)", 90 minutes, then hours up to four days.
#pragma once

#include <cstdint>
#include <vector>

class QComboBox;

namespace cx {

// The seconds of each item ("(Ignore)" is 0).
const std::vector<uint32_t>& seeding_time_choices();
// The item shown for `seconds`: the last whose seconds do not exceed it.
int seeding_time_index(int64_t seconds);
// Appends the items' texts to `box`, in the order of seeding_time_choices().
void add_seeding_time_items(QComboBox* box);

}  // namespace cx
