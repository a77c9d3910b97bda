/*
 * Checks the settings table and the Settings value type. It covers lookups between key, id and
 * numeric code across three code tables, which rows the Advanced list shows with and without
 * Shift, and the defaults. It then drives the text interface used by the Advanced list and by
 * automation, where numbers are parsed leniently and cut to their row's width. It also checks the
 * typed setters, which refuse a wrong type or an oversized value without touching the store. Each
 * test builds its own Settings, so no state passes between tests.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

using Id = SettingId;

// Converts to UTF-8 so that EXPECT_EQ and SCOPED_TRACE print readable text on failure.
std::string utf8(std::u16string_view s) { return wide_to_utf8(s); }

std::string as_text(const Settings& s, Id id, bool plain) {
  auto t = s.get_as_text(id, plain);
  return t ? utf8(*t) : "<none>";
}

// The code's upper bits pick the table and its low 16 bits the row, so 0x10019 is row 0x19 of
// table 1. Each pair is checked in both directions. The loop below then probes the code just past
// each table's last checked row (0x67, 0x19, 0x06) and a fourth table.
TEST(SettingTable, TablesAndCodes) {
  EXPECT_EQ(kSettingCount, 137u);
  struct Case {
    const char* key;
    Id id;
    uint32_t code;
  } cases[] = {
      {"torrents_start_stopped", Id::kTorrentsStartStopped, 0x00000},
      {"bind_port", Id::kBindPort, 0x0000C},
      {"boss_key", Id::kBossKey, 0x00066},
      {"update_url", Id::kUpdateUrl, 0x00067},
      {"queue.dont_count_slow_dl", Id::kQueueDontCountSlowDl, 0x10000},
      {"diskio.flush_files", Id::kDiskioFlushFiles, 0x10019},
      {"diskio.sparse_files", Id::kDiskioSparseFiles, 0x20000},
      {"diskio.coalesce_writes", Id::kDiskioCoalesceWrites, 0x20004},
      {"dht.router_host", Id::kDhtRouterHost, 0x20005},
      {"dht.router_port", Id::kDhtRouterPort, 0x20006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(settings_find(c.key), c.id);
    EXPECT_EQ(setting_key(c.id), c.key);
    EXPECT_EQ(setting_code(c.id), c.code);
    EXPECT_EQ(setting_from_code(c.code), c.id);
  }
  // Past the end of each table, and a table that does not exist.
  for (uint32_t code : {0x00068u, 0x1001Au, 0x20007u, 0x30000u}) EXPECT_FALSE(setting_from_code(code)) << code;
}

// Lookup matches the whole key. A trailing blank, changed case, an empty key or a dotted prefix
// all miss.
TEST(SettingTable, FindIsExactAndCaseSensitive) {
  EXPECT_EQ(settings_find("dht"), Id::kDht);
  EXPECT_EQ(settings_find("dht.rate"), Id::kDhtRate);
  for (const char* key : {"DHT", "dht ", "", "dht.", "k2", "Bind_port"}) EXPECT_FALSE(settings_find(key)) << key;
}

TEST(SettingTable, AdvancedListFollowsFlagsInTableOrder) {
  const auto plain = settings_list_advanced(false);
  const auto shift = settings_list_advanced(true);
  auto has = [](const std::vector<Id>& list, Id id) { return std::find(list.begin(), list.end(), id) != list.end(); };

  EXPECT_TRUE(has(plain, Id::kGuiUlrateMenu));
  EXPECT_TRUE(has(plain, Id::kNetBindIp));
  EXPECT_TRUE(has(plain, Id::kDiskioCoalesceWrites));
  EXPECT_FALSE(has(plain, Id::kDhtRate));          // Shift only
  EXPECT_FALSE(has(plain, Id::kChokerInterval));   // Shift only
  EXPECT_FALSE(has(plain, Id::kBindPort));         // not listed at all
  EXPECT_TRUE(has(shift, Id::kDhtRate));
  EXPECT_TRUE(has(shift, Id::kUlRateDownloadThres));
  EXPECT_FALSE(has(shift, Id::kBindPort));
  // std::includes compares with the ids' own order, so this also relies on both lists being in
  // that order.
  EXPECT_TRUE(std::includes(shift.begin(), shift.end(), plain.begin(), plain.end()));

  // Every engine and disk parameter is on the page, and the order is that of
  // the tables.
  for (size_t i = static_cast<size_t>(Id::kQueueDontCountSlowDl); i < kSettingCount; ++i) {
    EXPECT_TRUE(has(shift, static_cast<Id>(i))) << setting_key(static_cast<Id>(i));
  }
  // Order is checked by numeric code, the order in which the rows stand in their tables.
  EXPECT_TRUE(std::is_sorted(shift.begin(), shift.end(), [](Id a, Id b) { return setting_code(a) < setting_code(b); }));
}

// A default-constructed Settings reports each table default and marks it as default. Fixed-size
// blobs start as that many zero bytes, the others empty.
TEST(Settings, Defaults) {
  const Settings s;
  struct IntCase {
    Id id;
    int64_t value;
  } ints[] = {
      {Id::kBindPort, 32459},           {Id::kLanguage, -1},
      {Id::kDiskioWriteQueueSize, -1},  {Id::kBtExtraUlRand, 128},
      {Id::kConnsGlobally, 200},        {Id::kSeedRatio, 1500},
      {Id::kTrayShow, 1},               {Id::kTraySingleClick, 0},
      {Id::kTotalUploaded, 0},          {Id::kDhtRate, 4096},
      {Id::kPeerDisconnectInactiveInterval, 300},
      {Id::kCheckUpdate, 0},  // no host is contacted unless the user asks for it
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(s.get_int64(c.id), c.value) << setting_key(c.id);
    EXPECT_TRUE(s.is_default(c.id)) << setting_key(c.id);
  }
  EXPECT_EQ(s.get_text(Id::kGuiUlrateMenu), u"0,5,10,15,20,30,40,50,100,150,200,300,400,500");
  EXPECT_EQ(s.get_text(Id::kGuiDlrateMenu), s.get_text(Id::kGuiUlrateMenu));
  EXPECT_EQ(s.get_text(Id::kTrackerIp), u"");
  EXPECT_EQ(s.get_text(Id::kUpdateUrl), u"");
  EXPECT_EQ(s.get_blob(Id::kMainwnd), std::string(10, '\0'));
  EXPECT_EQ(s.get_blob(Id::kRsswnd), std::string(8, '\0'));
  EXPECT_EQ(s.get_blob(Id::kSchedTable), std::string(168, '\0'));
  EXPECT_EQ(s.get_blob(Id::kLvPeers), "");
  EXPECT_EQ(s.get_blob(Id::kUpdateServiceKey), "");
  EXPECT_TRUE(s.get_text_list(Id::kAddDialogHist).empty());

  // The search list is CR LF separated "name|prefix" lines.
  const std::string search = utf8(s.get_text(Id::kSearchList));
  ASSERT_FALSE(search.empty());
  // After the last line, start becomes size() + 2 and the loop stops. If the text ended in CR LF,
  // start would equal size(), the empty last line would fail the bar check, so the list may not
  // end with a line break.
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = std::min(search.find("\r\n", start), search.size());
    const std::string line = search.substr(start, end - start);
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    EXPECT_GT(bar, 0u) << line;
    EXPECT_EQ(line.compare(bar + 1, 8, "https://"), 0) << line;
    start = end + 2;
  }
}

// The non-plain form puts '*' before a changed number or switch; the plain form never does.
TEST(Settings, TextForTheAdvancedListAndAutomation) {
  Settings s;
  EXPECT_EQ(as_text(s, Id::kSeedRatio, false), "1500");
  EXPECT_EQ(as_text(s, Id::kSeedRatio, true), "1500");
  s.set_int(Id::kSeedRatio, 2000);
  EXPECT_EQ(as_text(s, Id::kSeedRatio, false), "*2000");
  EXPECT_EQ(as_text(s, Id::kSeedRatio, true), "2000");

  EXPECT_EQ(as_text(s, Id::kTrayShow, false), "true");
  s.set_bool(Id::kTrayShow, false);
  EXPECT_EQ(as_text(s, Id::kTrayShow, false), "*false");
  EXPECT_EQ(as_text(s, Id::kTrayShow, true), "false");

  EXPECT_EQ(as_text(s, Id::kLanguage, false), "-1");
  // 255 is the top of an 8-bit row and still shows as changed from its default of 128.
  s.set_int(Id::kBtExtraUlRand, 255);
  EXPECT_EQ(as_text(s, Id::kBtExtraUlRand, false), "*255");

  // A changed text carries no mark.
  s.set_text(Id::kNetBindIp, u"10.0.0.1");
  EXPECT_EQ(as_text(s, Id::kNetBindIp, false), "10.0.0.1");

  // Counters, blobs, byte strings and lists have no text form.
  for (Id id : {Id::kTotalUploaded, Id::kMainwnd, Id::kLvFiles, Id::kUpdateServiceKey, Id::kRunprogHist}) {
    EXPECT_EQ(as_text(s, id, true), "<none>") << setting_key(id);
  }
}

// Parsing skips leading white space, takes one optional sign, then reads digits up to the first
// other character; no digits gives 0. The result saturates at the 32-bit limits and is then cut to
// the row's width: 266 in an 8-bit row leaves 266 - 256 = 10, and -1 becomes 255. A boolean row
// turns any nonzero byte into 1, so 256 cuts to 0 and stays 0. The 64-bit counter keeps
// 5000000000.
TEST(Settings, SetFromTextParsesLikeTheUserExpects) {
  struct Case {
    Id id;
    const char16_t* text;
    int64_t stored;
  } cases[] = {
      {Id::kSeedRatio, u"42", 42},
      {Id::kSeedRatio, u"  \t\r\n+17", 17},
      {Id::kSeedRatio, u"-7x", -7},
      {Id::kSeedRatio, u"12 34", 12},
      {Id::kSeedRatio, u"abc", 0},
      {Id::kSeedRatio, u"", 0},
      {Id::kSeedRatio, u"- 5", 0},
      {Id::kSeedRatio, u"99999999999999999999999", INT32_MAX},
      {Id::kSeedRatio, u"-99999999999", INT32_MIN},
      {Id::kChokerInterval, u"266", 10},  // cut to 8 bits
      {Id::kChokerInterval, u"-1", 255},
      {Id::kTrayShow, u"1", 1},
      {Id::kTrayShow, u"abc", 0},
      {Id::kTrayShow, u"2", 1},    // a boolean stays 0 or 1
      {Id::kTrayShow, u"256", 0},  // after the cut to 8 bits
      {Id::kTotalUploaded, u"5000000000", 5000000000},
      {Id::kTotalUploaded, u"-1", -1},
  };
  for (const Case& c : cases) {
    Settings s;
    SCOPED_TRACE(utf8(c.text));
    // set_from_text accepts every text for these rows; text it cannot read only yields 0.
    EXPECT_TRUE(s.set_from_text(c.id, c.text));
    EXPECT_EQ(s.get_int64(c.id), c.stored);
  }
}

// Keys match exactly, and blob, list and byte-string rows have no text form in either direction.
// None of the refused calls may change the store.
TEST(Settings, SetByKeyRejectsWhatItCannotSet) {
  Settings s;
  const Settings before = s;
  EXPECT_FALSE(settings_set_text(s, "no_such_key", u"1"));
  EXPECT_FALSE(settings_set_text(s, "DHT", u"0"));
  for (const char* key : {"mainwnd", "lv_overview", "k", "add_dialog_hist"}) {
    EXPECT_FALSE(settings_set_text(s, key, u"x")) << key;
    EXPECT_FALSE(settings_get_text(s, key, true)) << key;
  }
  EXPECT_FALSE(settings_get_text(s, "no_such_key", true));
  EXPECT_EQ(s, before);

  EXPECT_TRUE(settings_set_text(s, "dht", u"0"));
  EXPECT_EQ(s.get_int(Id::kDht), 0);
  // Non-ASCII text survives the round trip through the UTF-16 interface.
  EXPECT_TRUE(settings_set_text(s, "tracker_ip", u"caf\u00e9.example"));
  EXPECT_EQ(settings_get_text(s, "tracker_ip", true), u"caf\u00e9.example");
}

// The refused writes come first, then the whole object is compared with its earlier copy, so any
// partial write fails the check.
TEST(Settings, TypedWritesKeepTheirBounds) {
  Settings s;
  const Settings before = s;
  EXPECT_FALSE(s.set_int(Id::kTrackerIp, 1));
  EXPECT_FALSE(s.set_text(Id::kBindPort, u"1"));
  // The mainwnd blob takes exactly 10 bytes, so 9 and 11 are both refused.
  EXPECT_FALSE(s.set_blob(Id::kMainwnd, std::string(9, 'x')));
  EXPECT_FALSE(s.set_blob(Id::kMainwnd, std::string(11, 'x')));
  EXPECT_FALSE(s.set_blob(Id::kTrackerIp, "x"));
  EXPECT_FALSE(s.set_text_list(Id::kTrackerIp, {}));
  EXPECT_FALSE(s.set_text(Id::kDirLast, std::u16string(kMaxSettingValueBytes + 1, u'a')));
  // Non-ASCII counts by its UTF-8 length.
  EXPECT_FALSE(s.set_text(Id::kDirLast, std::u16string(kMaxSettingValueBytes / 3 + 1, u'\u20ac')));
  EXPECT_FALSE(s.set_blob(Id::kLvFiles, std::string(kMaxSettingValueBytes + 1, 'x')));
  EXPECT_FALSE(s.set_text_list(Id::kAddDialogHist, std::vector<std::u16string>(kMaxSettingListEntries + 1, u"a")));
  EXPECT_FALSE(s.reset(Id::kMainwnd));
  EXPECT_EQ(s, before);

  // Exactly kMaxSettingValueBytes is accepted, so the limit is inclusive.
  EXPECT_TRUE(s.set_text(Id::kDirLast, std::u16string(kMaxSettingValueBytes, u'a')));
  EXPECT_TRUE(s.set_blob(Id::kMainwnd, std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00", 10)));
  EXPECT_EQ(s.get_blob(Id::kMainwnd).size(), 10u);
  EXPECT_TRUE(s.set_blob(Id::kLvFiles, std::string("a\0b", 3)));  // a blob keeps NULs
  EXPECT_EQ(s.get_blob(Id::kLvFiles), std::string("a\0b", 3));

  // Texts end at their first NUL, as they would after a save and load.
  EXPECT_TRUE(s.set_text(Id::kDirLast, std::u16string(u"/data\0/etc", 10)));
  EXPECT_EQ(s.get_text(Id::kDirLast), u"/data");
  // A byte-string row is cut at its first NUL like a text, unlike the blob above.
  EXPECT_TRUE(s.set_blob(Id::kUpdateServiceKey, std::string("ab\0cd", 5)));
  EXPECT_EQ(s.get_blob(Id::kUpdateServiceKey), "ab");
}

// reset restores the table default. bool_value gives 0 or 1 for boolean rows and -1 for every
// other kind.
TEST(Settings, ResetAndBoolValue) {
  Settings s;
  s.set_text(Id::kGuiUlrateMenu, u"1,2");
  s.set_int(Id::kConnsGlobally, 7);
  s.set_bool(Id::kNetLowCpu, false);
  EXPECT_TRUE(s.reset(Id::kGuiUlrateMenu));
  EXPECT_TRUE(s.reset(Id::kConnsGlobally));
  EXPECT_EQ(s.get_text(Id::kGuiUlrateMenu), u"0,5,10,15,20,30,40,50,100,150,200,300,400,500");
  EXPECT_EQ(s.get_int(Id::kConnsGlobally), 200);

  EXPECT_EQ(s.bool_value(Id::kNetLowCpu), 0);
  EXPECT_TRUE(s.reset(Id::kNetLowCpu));
  EXPECT_EQ(s.bool_value(Id::kNetLowCpu), 1);
  // Type 2 switches such as dht are numbers to the Advanced page.
  EXPECT_EQ(s.bool_value(Id::kDht), -1);
  EXPECT_EQ(s.bool_value(Id::kBindPort), -1);
  EXPECT_EQ(s.bool_value(Id::kTrackerIp), -1);
}

// Settings has value semantics: changes to one copy, list rows included, do not reach the other,
// and assignment makes them compare equal again.
TEST(Settings, ACopyIsIndependentOfItsSource) {
  Settings app;
  Settings engine = app;
  app.set_int(Id::kConnsGlobally, 500);
  app.set_text(Id::kNetBindIp, u"127.0.0.1");
  app.set_text_list(Id::kAddDialogHist, {u"/a"});
  EXPECT_EQ(engine.get_int(Id::kConnsGlobally), 200);
  EXPECT_EQ(engine.get_text(Id::kNetBindIp), u"");
  EXPECT_TRUE(engine.get_text_list(Id::kAddDialogHist).empty());
  engine = app;
  EXPECT_EQ(engine, app);
}

}  // namespace
}  // namespace cx
