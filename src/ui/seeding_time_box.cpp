/*
 * Supplies the fixed seeding-time choices in seconds and maps between them and combo-box items.
 * add_seeding_time_items fills a box in choice order, and seeding_time_index picks the item for a
 * stored value.
 */
#include "ui/seeding_time_box.h"

#include <QComboBox>

#include "config/string_table.h"
#include "foundation/format.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// The string table's numbers of the item texts.
constexpr size_t kStrHours = 513, kStrIgnore = 514, kStrMinutes = 515;

}  // namespace

const std::vector<uint32_t>& seeding_time_choices() {
  static const std::vector<uint32_t> kChoices = [] {
    std::vector<uint32_t> v{0, 90 * 60};
    for (uint32_t h : {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 20, 24, 30, 36, 48, 60, 72, 96}) v.push_back(h * 3600);
    return v;
  }();
  return kChoices;
}

// The choices ascend, so the last one not above `seconds` wins. For example, 7200 to 10799 give
// index 2 (two hours), and negative values stay at 0.
int seeding_time_index(int64_t seconds) {
  const auto& c = seeding_time_choices();
  int index = 0;
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i] <= seconds) index = static_cast<int>(i);
  return index;
}

void add_seeding_time_items(QComboBox* box) {
  for (uint32_t s : seeding_time_choices()) {
    if (s == 0) {
      box->addItem(ui_text(kStrIgnore));
    } else if (s % 3600 != 0) {
      box->addItem(qstr(wformat(text(kStrMinutes), static_cast<int>(s / 60))));
    } else {
      box->addItem(qstr(wformat(text(kStrHours), static_cast<int>(s / 3600))));
    }
  }
}

}  // namespace cx
