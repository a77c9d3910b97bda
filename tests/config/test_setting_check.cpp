#include "config/setting_check.h"

#include <gtest/gtest.h>

#include <algorithm>


namespace cx {
namespace {

using Id = SettingId;

// Typed values are refused unless they are whole numbers of the setting's
// type within its range; the reason names what the setting takes.
TEST(SettingCheck, RefusesWhatTheSettingDoesNotTake) {
  const struct {
    std::string_view key;
    std::u16string_view text;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"max_dl_rate", u"1000", ""},
      {"max_dl_rate", u"0", ""},
      {"max_dl_rate", u"abc", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"max_dl_rate", u"12abc", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"max_dl_rate", u"-5", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"max_dl_rate", u" 5", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"max_dl_rate", u"", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"max_dl_rate", u"2147483648", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"max_dl_rate", u"99999999999999999999999", "max_dl_rate takes a whole number from 0 to 2147483647"},
      {"dht", u"1", ""},
      {"dht", u"false", ""},
      {"dht", u"5", "dht takes 0, 1, true or false"},
      {"net.low_cpu", u"2", "net.low_cpu takes 0, 1, true or false"},
      {"bind_port", u"6881", ""},
      {"bind_port", u"99999", "bind_port takes a whole number from 1 to 65535"},
      {"bind_port", u"0", "bind_port takes a whole number from 1 to 65535"},
      {"choker.interval", u"266", "choker.interval takes a whole number from 0 to 255"},
      {"language", u"-1", ""},
      {"conns_globally", u"", "conns_globally takes a whole number from 0 to 2147483647"},
      {"conns_globally", u"0", ""},
      {"tracker_ip", u"anything at all", ""},
      {"no_such_setting", u"1", "unknown setting 'no_such_setting'"},
  };
  for (const auto& c : cases) {
    Settings s;
    const std::optional<std::string> why = set_setting_checked(s, c.key, c.text);
    EXPECT_EQ(why.value_or(""), c.reason) << c.key << " = '" << std::string(c.text.begin(), c.text.end()) << "'";
    if (why) {
      EXPECT_TRUE(s == Settings()) << c.key << ": a refused value changed the settings";
    }
  }
  Settings s;
  EXPECT_FALSE(set_setting_checked(s, "dht", u"false"));
  EXPECT_EQ(s.get_int(Id::kDht), 0);
  EXPECT_FALSE(set_setting_checked(s, "max_dl_rate", u"1000"));
  EXPECT_EQ(s.get_int(Id::kMaxDlRate), 1000);
}

// One rule for 0 in the rows where it stands for the default: what a set
// stores is what a restart would load, so a running client never refuses
// every connection over a value the file would not even keep.
TEST(SettingCheck, ZeroStandsForTheDefaultWhenSetAsWhenLoaded) {
  for (Id id : {Id::kConnsPerTorrent, Id::kConnsGlobally, Id::kMaxActiveTorrent, Id::kMaxActiveDownloads}) {
    Settings s;
    ASSERT_TRUE(s.set_int(id, 7));
    ASSERT_TRUE(s.set_int(id, 0));
    EXPECT_EQ(s.get_int(id), setting_row(id).default_int) << setting_key(id);
    ASSERT_FALSE(set_setting_checked(s, setting_key(id), u"0"));
    EXPECT_EQ(s.get_int(id), setting_row(id).default_int) << setting_key(id);
  }
  // Rows without the mark keep their 0.
  Settings s;
  s.set_int(Id::kMaxDlRate, 0);
  EXPECT_EQ(s.get_int(Id::kMaxDlRate), 0);
}

TEST(SettingCheck, TypeTexts) {
  EXPECT_EQ(setting_type_text(Id::kDht), "switch");
  EXPECT_EQ(setting_type_text(Id::kBindPort), "integer 1..65535");
  EXPECT_EQ(setting_type_text(Id::kConnsGlobally), "integer 0..2147483647, 0 = default");
  EXPECT_EQ(setting_type_text(Id::kTrackerIp), "text");
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

// remote get without a name: one line per setting, name, type and value;
// texts with line breaks stay on their line.
TEST(SettingCheck, ListingHasEverySettingOnItsOwnLine) {
  Settings s;
  ASSERT_FALSE(set_setting_checked(s, "max_dl_rate", u"1000"));
  ASSERT_TRUE(s.set_text(SettingId::kTrackerIp, u"a\r\nb"));
  const std::string listing = settings_listing(s);
  EXPECT_EQ(static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')), kSettingCount);
  EXPECT_EQ(listing.find('\r'), std::string::npos);
  // The line of a setting, its runs of blanks made one.
  auto line_of = [&](const std::string& name) {
    const size_t at = listing.find("\n" + name + " ");
    if (at == std::string::npos) return std::string();
    std::string line;
    for (size_t i = at + 1; i < listing.size() && listing[i] != '\n'; ++i) {
      if (listing[i] == ' ' && !line.empty() && line.back() == ' ') continue;
      line.push_back(listing[i]);
    }
    return line;
  };
  EXPECT_EQ(line_of("max_dl_rate"), "max_dl_rate integer 0..2147483647 1000");
  EXPECT_EQ(line_of("tracker_ip"), "tracker_ip text a\\r\\nb");
  EXPECT_EQ(line_of("dht"), "dht switch 1");
  EXPECT_EQ(line_of("mainwnd"), "mainwnd binary -");
}

}  // namespace
}  // namespace cx
