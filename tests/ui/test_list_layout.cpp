// The column-layout blob: what is written is read back, and a stored value
// that is not a layout of this list gives the defaults.
#include "ui/list_layout.h"

#include <gtest/gtest.h>

#include "ui/torrent_columns.h"
#include "ui/torrent_list_view.h"
#include "ui_rows.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <functional>

namespace cx {
namespace {

// A short name for the column count used in the byte offsets below.
const size_t kCount = kTorrentColumnCount;

// Changes each kind of field from the defaults: both sort keys, two positions, two hidden flags
// and one width.
ListLayout changed_layout() {
  ListLayout l = default_layout(torrent_columns());
  l.primary = {kColDownSpeed, true};
  l.secondary = {kColLabel, false};
  std::swap(l.columns[kColName].position, l.columns[kColStatus].position);
  l.columns[kColDone].hidden = true;
  l.columns[kColTracker].hidden = false;
  // 513 is 0x0201, so both the low byte 0x01 and the high byte 0x02 are nonzero.
  l.columns[kColName].width = 513;  // needs both bytes
  return l;
}

// The blob is two sort bytes, each a column index with 0x80 marking the flag, then three bytes per
// column. Those are a position byte whose high bit means hidden, and a 16-bit little-endian width.
// The total is 2 + 3 * kCount.
TEST(ListLayout, RoundTripKeepsEveryField) {
  const ListLayout l = changed_layout();
  const std::string bytes = encode_layout(l);
  ASSERT_EQ(bytes.size(), 2 + 3 * kCount);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), kColDownSpeed | 0x80);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), kColLabel);
  // Name's entry: position 7 (swapped with Status), width 513 little-endian.
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]), 7);
  EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 0x02);
  // Done's hidden flag is the high bit of its position byte.
  EXPECT_EQ(static_cast<uint8_t>(bytes[2 + 3 * kColDone]) & 0x80, 0x80);
  const auto back = decode_layout(bytes, kCount);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, l);
}

// The defaults come from torrent_columns(): exactly the listed columns are hidden, Name is 200
// wide and Queue is 22 wide.
TEST(ListLayout, DefaultsHideTheSixOptionalColumns) {
  const ListLayout l = default_layout(torrent_columns());
  std::vector<int> hidden;
  for (size_t i = 0; i < kCount; ++i)
    if (l.columns[i].hidden) hidden.push_back(static_cast<int>(i));
  EXPECT_EQ(hidden, (std::vector<int>{kColCompleted, kColDownloaded, kColRemaining, kColTracker, kColMaxUp,
                                      kColMaxDown, kColDebug}));
  EXPECT_EQ(l.columns[kColName].width, 200);
  EXPECT_EQ(l.columns[kColQueue].width, 22);
}

// Each case damages a valid blob. decode_layout refuses it, and layout_or_default falls back to
// the defaults. The undamaged blob still gives the changed layout.
TEST(ListLayout, BadBlobsGiveTheDefaults) {
  const std::string good = encode_layout(changed_layout());
  auto with = [&](size_t at, uint8_t value) {
    std::string b = good;
    b[at] = static_cast<char>(value);
    return b;
  };
  std::string all_hidden = good;
  // Sets the hidden bit in every column's position byte.
  for (size_t i = 0; i < kCount; ++i) all_hidden[2 + 3 * i] = static_cast<char>(all_hidden[2 + 3 * i] | 0x80);
  // A valid layout of a 21-column list, so its blob is well formed but sized for that list.
  const ListLayout other_list = [] {
    ListLayout l;
    for (uint8_t i = 0; i < 21; ++i) l.columns.push_back({i, false, 50});
    return l;
  }();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"sort key only", good.substr(0, 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte long", good + '\0'},
      {"a list of another column count", encode_layout(other_list)},
      {"position repeated", with(2 + 3 * kColSize, static_cast<uint8_t>(good[2 + 3 * kColQueue]))},
      {"position past the last column", with(2, static_cast<uint8_t>(kCount))},
      {"primary sort column past the last", with(0, static_cast<uint8_t>(kCount))},
      {"secondary sort column past the last", with(1, 0x80 | static_cast<uint8_t>(kCount + 3))},
      {"width past the bound", with(4, 0xFF)},
      {"every column hidden", all_hidden},
  };
  const ListLayout defaults = default_layout(torrent_columns());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_layout(c.bytes, kCount).has_value());
    EXPECT_EQ(layout_or_default(c.bytes, torrent_columns()), defaults);
  }
  EXPECT_EQ(layout_or_default(good, torrent_columns()), changed_layout());
}

// A good blob sets the header's hidden columns and visual order, and saving gives back the same
// bytes. A 5-byte blob is refused, and the view drops the earlier layout for the default positions
// and hidden set.
TEST(ListLayout, TheListTakesAStoredLayoutAndRefusesABadOne) {
  TorrentListView view;
  const ListLayout l = changed_layout();
  ASSERT_TRUE(view.restore_layout(encode_layout(l)));
  EXPECT_EQ(view.layout_state(), l);
  EXPECT_EQ(view.save_layout(), encode_layout(l));
  EXPECT_TRUE(view.isColumnHidden(kColDone));
  EXPECT_EQ(view.header()->visualIndex(kColName), l.columns[kColName].position);

  EXPECT_FALSE(view.restore_layout(std::string(5, '\x01')));
  const ListLayout now = view.layout_state();
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(now.columns[i].position, i);
    EXPECT_EQ(now.columns[i].hidden, torrent_columns()[i].hidden);
  }
}

// The window writes the list's setting on layout_changed: every change the
// user can make reports once or more, and a layout put in place from the
// setting or new rows report nothing.
TEST(ListLayout, TheListReportsTheUsersChangesOnly) {
  // None of these emit layout_changed: restoring a layout, a refused restore, or applying rows.
  TorrentListView view;
  QSignalSpy changed(&view, &TorrentListView::layout_changed);
  ASSERT_TRUE(view.restore_layout(encode_layout(changed_layout())));
  EXPECT_FALSE(view.restore_layout(std::string(5, '\x01')));
  const std::vector<TorrentRow> rows = {test::row(1, u"a"), test::row(2, u"b")};
  view.list_model()->apply(rows, {});
  EXPECT_EQ(changed.count(), 0);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases run in order on one view. "shown" undoes "hidden", and "reset" leaves the changed
  // state for the defaults. Each must alter the saved bytes and be reported at least once.
  const Case cases[] = {
      {"moved", [&view] { view.header()->moveSection(0, 3); }},
      {"resized", [&view] { view.header()->resizeSection(kColName, 300); }},
      {"sorted", [&view] { view.click_column(kColSize, false); }},
      {"second key", [&view] { view.click_column(kColSize, true); }},
      {"hidden", [&view] { view.set_column_hidden(kColSize, true); }},
      {"shown", [&view] { view.set_column_hidden(kColSize, false); }},
      {"reset", [&view] { view.reset_layout(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changed.clear();
    const std::string before = view.save_layout();
    c.change();
    EXPECT_NE(view.save_layout(), before);
    EXPECT_GE(changed.count(), 1);
  }
}

}  // namespace
}  // namespace cx
