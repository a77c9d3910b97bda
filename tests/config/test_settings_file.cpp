/*
 * Tests how settings are kept on disk. It covers the loader that retries a busy file, the
 * conversion between a bencoded dictionary and Settings, and the settings file with its ".old"
 * backup and ".damaged" copies. ScriptedHost stands in for the user interface and logs each
 * question, warning and sleep as a string. scripted_attempts plays canned load results and logs
 * "load" into the same list, so each retry test compares one ordered trace of events.
 * SettingsFileTest gives each file test a fresh temporary directory and deletes it afterwards.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/retrying_loader.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

using Id = SettingId;

// Records what the loader asked for, and answers from a script.
class ScriptedHost : public LoadRetryHost {
 public:
  // Answers are handed out in order. The default empty script turns any question into a test
  // failure.
  explicit ScriptedHost(std::vector<InUseAnswer> answers = {}) : answers_(std::move(answers)) {}

  // The question is logged as UTF-8 with an "ask " prefix. Once the script runs out, the
  // unexpected question is flagged and answered with Ignore, which stops the loader instead of
  // leaving it looping.
  InUseAnswer ask_abort_retry_ignore(std::u16string_view message) override {
    events.push_back("ask " + wide_to_utf8(message));
    if (next_ >= answers_.size()) {
      ADD_FAILURE() << "unexpected question";
      return InUseAnswer::kIgnore;
    }
    return answers_[next_++];
  }
  void show_warning(std::u16string_view message) override { events.push_back("warn " + wide_to_utf8(message)); }
  // Sleeps are only logged, never waited, so retry tests run instantly while still showing each
  // delay.
  void sleep_ms(uint32_t ms) override { events.push_back("sleep " + std::to_string(ms)); }

  std::vector<std::string> events;

 private:
  std::vector<InUseAnswer> answers_;
  // Index of the next scripted answer.
  size_t next_ = 0;
};

// Plays a fixed sequence of load results, logging each attempt in the host.
auto scripted_attempts(std::vector<LoadResult> results, ScriptedHost& host) {
  // The counter i lives in the closure, so each call plays the next result, and once the script is
  // exhausted every further attempt reports kNothing. The host is captured by reference and must
  // outlive the returned closure.
  return [results = std::move(results), &host, i = size_t{0}]() mutable {
    host.events.push_back("load");
    return i < results.size() ? results[i++] : LoadResult::kNothing;
  };
}

// Concatenates `times` copies of the pattern; zero or a negative count gives an empty vector.
std::vector<std::string> repeat(std::vector<std::string> pattern, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The event text for the in-use question on /cfg/settings.dat, including the "ask " prefix that
// ScriptedHost adds.
const std::string kInUse = "ask The file '/cfg/settings.dat' is in use by another process and can't be opened.";

TEST(RetryingLoader, FourSilentRetriesThenAsksAfterEveryFailure) {
  using R = LoadResult;
  ScriptedHost host({InUseAnswer::kRetry, InUseAnswer::kRetry});
  auto outcome = load_with_retry(u"/cfg/settings.dat",
                                 scripted_attempts({R::kUnreadable, R::kUnreadable, R::kUnreadable, R::kUnreadable,
                                                    R::kUnreadable, R::kUnreadable, R::kLoaded},
                                                   host),
                                 host);
  EXPECT_EQ(outcome, LoadOutcome::kLoaded);
  // Seven results: failures one to four each give "load" and "sleep 200" with no question,
  // failures five and six each ask and, on Retry, sleep, and the seventh attempt loads. That makes
  // 4×2 + 2×3 + 1 = 15 events.
  EXPECT_EQ(host.events, concat({repeat({"load", "sleep 200"}, 4), repeat({"load", kInUse, "sleep 200"}, 2), {"load"}}));
}

TEST(RetryingLoader, IgnoreAndAbortStopTrying) {
  struct Case {
    InUseAnswer answer;
    LoadOutcome outcome;
  } cases[] = {{InUseAnswer::kIgnore, LoadOutcome::kIgnored}, {InUseAnswer::kAbort, LoadOutcome::kAborted}};
  for (const Case& c : cases) {
    ScriptedHost host({c.answer});
    // Nine failures are more than enough: the fifth attempt asks, the answer ends the loop, and
    // the remaining results are never played.
    auto outcome = load_with_retry(u"/cfg/settings.dat", scripted_attempts(std::vector(9, LoadResult::kUnreadable), host), host);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(load_succeeded(outcome));
    // No sleep follows the question, because Ignore and Abort end the loop at once.
    EXPECT_EQ(host.events, concat({repeat({"load", "sleep 200"}, 4), {"load", kInUse}}));
  }
}

TEST(RetryingLoader, ReportsARecoveredFileOnce) {
  struct Case {
    LoadResult result;
    LoadOutcome outcome;
    std::vector<std::string> events;
  } cases[] = {
      {LoadResult::kLoaded, LoadOutcome::kLoaded, {"load"}},
      {LoadResult::kNothing, LoadOutcome::kNothing, {"load"}},
      {LoadResult::kRecovered,
       LoadOutcome::kRecovered,
       {"load", "warn The file '/cfg/resume.dat' was damaged/missing. It has been recovered."}},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    EXPECT_EQ(load_with_retry(u"/cfg/resume.dat", scripted_attempts({c.result}, host), host), c.outcome);
    EXPECT_EQ(host.events, c.events);
  }
}

TEST(RetryingLoader, UsesTheTextsItIsGiven) {
  ScriptedHost host({InUseAnswer::kRetry});
  LoadRetryTexts texts{u"busy: %s", u"fixed: %s"};
  std::vector<LoadResult> results(5, LoadResult::kUnreadable);
  results.push_back(LoadResult::kRecovered);
  // The fifth failure asks, then the loader sleeps, loads again and gets kRecovered, which warns.
  // So the trace ends "ask busy: /x", "sleep 200", "load", "warn fixed: /x", and the question sits
  // fourth from the end; %s is replaced by the path.
  EXPECT_EQ(load_with_retry(u"/x", scripted_attempts(results, host), host, texts), LoadOutcome::kRecovered);
  EXPECT_EQ(host.events[host.events.size() - 4], "ask busy: /x");
  EXPECT_EQ(host.events.back(), "warn fixed: /x");
}

// Builds a root dictionary holding one key, for tests of single settings.
BValue dict_with(std::string_view key, BValue value) {
  BValue d = BValue::dict();
  d.insert(key) = std::move(value);
  return d;
}

// For most counters a zero means "use the default", but bind_port keeps a zero. 4294967296 is
// 2^32, so it becomes 0 in a 32-bit field and takes the default 200, while 4294967297 becomes 1.
// choker.interval keeps only the low byte (266 − 256 = 10). Any nonzero bool becomes 1, and the
// "tu" and "rt" totals keep their full 64-bit values, negatives included.
TEST(SettingsFromFile, IntegersFollowWidthAndZeroRule) {
  struct Case {
    const char* key;
    int64_t in_file;
    Id id;
    int64_t loaded;
  } cases[] = {
      {"bind_port", 0, Id::kBindPort, 0},  // 0 is a real value here
      {"conns_globally", 0, Id::kConnsGlobally, 200},
      {"conns_per_torrent", 0, Id::kConnsPerTorrent, 50},
      {"max_active_torrent", 0, Id::kMaxActiveTorrent, 8},
      {"max_active_downloads", 0, Id::kMaxActiveDownloads, 5},
      {"conns_globally", 4294967296, Id::kConnsGlobally, 200},  // wraps to 0
      {"conns_globally", 300, Id::kConnsGlobally, 300},
      {"choker.interval", 266, Id::kChokerInterval, 10},
      {"bind_port", 4294967297, Id::kBindPort, 1},
      {"seed_ratio", -5, Id::kSeedRatio, -5},
      {"tray.show", 0, Id::kTrayShow, 0},
      {"tray.show", 7, Id::kTrayShow, 1},
      {"tu", 9000000000000, Id::kTotalUploaded, 9000000000000},
      {"rt", -1, Id::kTotalRunSeconds, -1},
  };
  for (const Case& c : cases) {
    // The same key appears in several cases, so each failure is labelled with its key and value.
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.in_file));
    const Settings s = settings_from_bencode(dict_with(c.key, BValue::integer(c.in_file)));
    EXPECT_EQ(s.get_int64(c.id), c.loaded);
  }
}

// Each key below holds a kind other than its setting's type, so it is dropped and the default
// stays. Inside a list, entries that are not strings are skipped and the string entries are kept
// in order.
TEST(SettingsFromFile, WrongKindsCountAsMissing) {
  BValue root = BValue::dict();
  root.insert("bind_port") = BValue::string("6881");
  root.insert("tray.show") = BValue::list();
  root.insert("tracker_ip") = BValue::integer(5);
  root.insert("gui.ulrate_menu") = BValue::dict();
  root.insert("mainwnd") = BValue::string(std::string(9, 'x'));  // another layout
  root.insert("sched_table") = BValue::integer(1);
  root.insert("lv_overview") = BValue::integer(1);
  root.insert("lv_tracker") = BValue::string("");
  root.insert("k") = BValue::list();
  root.insert("tu") = BValue::string("1");
  root.insert("runprog_hist") = BValue::string("/bin/true");
  BValue& hist = root.insert("add_dialog_hist");
  hist = BValue::list();
  hist.append(BValue::string("/one"));
  hist.append(BValue::integer(2));
  hist.append(BValue::list());
  hist.append(BValue::string("/three"));

  const Settings s = settings_from_bencode(root);
  Settings expected;
  expected.set_text_list(Id::kAddDialogHist, {u"/one", u"/three"});
  // The history is the only value expected to differ from a default-constructed Settings.
  EXPECT_EQ(s, expected);
}

TEST(SettingsFromFile, AnythingButADictionaryGivesDefaults) {
  BValue list = BValue::list();
  list.append(dict_with("bind_port", BValue::integer(1)));
  // The last root is a string whose bytes look like a dictionary; it stays a string value, so it
  // is not parsed.
  for (const BValue& root : {list, BValue::integer(3), BValue::string("d9:bind_porti1ee")}) {
    EXPECT_EQ(settings_from_bencode(root), Settings());
  }
}

TEST(SettingsFromFile, TextsInUtf8OrAnsi) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"caf\xc3\xa9", u"caf\u00e9"},            // UTF-8
      {"caf\xe9", u"caf\u00e9"},                // ANSI from another tool
      {"\x80 5", u"\u20ac 5"},                  // ANSI 0x80 is the euro sign
      {"\xf0\x9f\x8e\xb5", u"\U0001F3B5"},      // four-byte UTF-8
      {std::string("/a\0/b", 5), u"/a"},        // ends at NUL
  };
  for (const Case& c : cases) {
    // Each case stores the bytes as a text setting and checks how they come back as UTF-16.
    const Settings s = settings_from_bencode(dict_with("dir_active_download", BValue::string(c.bytes)));
    EXPECT_EQ(s.get_text(Id::kDirActiveDownload), c.text) << c.bytes;
  }
}

// Every oversized value falls back to its empty default instead of being cut short.
TEST(SettingsFromFile, OversizedValuesAreRefused) {
  BValue root = BValue::dict();
  root.insert("dir_last") = BValue::string(std::string(kMaxSettingValueBytes + 1, 'a'));
  // Within the bound as bytes, over it once the ANSI bytes become UTF-8.
  root.insert("tracker_last") = BValue::string(std::string(kMaxSettingValueBytes, '\xe9'));
  root.insert("lv_peers") = BValue::string(std::string(kMaxSettingValueBytes + 1, 'x'));
  // "k" is the key of kUpdateServiceKey, as the check below shows.
  root.insert("k") = BValue::string(std::string(kMaxSettingValueBytes + 1, 'x'));
  BValue& hist = root.insert("runprog_hist");
  hist = BValue::list();
  // With kMaxSettingListEntries + 10 entries, the first ten (p0 to p9) are dropped, so the list
  // starts at p10 and ends at the last numbered entry.
  for (size_t i = 0; i < kMaxSettingListEntries + 10; ++i) hist.append(BValue::string("p" + std::to_string(i)));
  hist.append(BValue::string(std::string(kMaxSettingValueBytes + 1, 'a')));  // skipped, not counted

  const Settings s = settings_from_bencode(root);
  EXPECT_EQ(s.get_text(Id::kDirLast), u"");
  EXPECT_EQ(s.get_text(Id::kTrackerLast), u"");
  EXPECT_EQ(s.get_blob(Id::kLvPeers), "");
  EXPECT_EQ(s.get_blob(Id::kUpdateServiceKey), "");
  const auto& list = s.get_text_list(Id::kRunprogHist);
  ASSERT_EQ(list.size(), kMaxSettingListEntries);
  EXPECT_EQ(list.front(), u"p10");  // the newest entries are kept
  EXPECT_EQ(list.back(), u"p" + decode_utf8(std::to_string(kMaxSettingListEntries + 9)));
}

TEST(SettingsToFile, DefaultsWriteOnlyTheAlwaysSavedTypes) {
  // Rows of type int32, int8 and bool are absent from a default save; every other row is written,
  // even at its default. The next test shows that changed integers and bools are written too.
  const BValue root = settings_to_bencode(Settings());
  std::set<std::string> written;
  for (const BDictEntry& e : root.as_dict()) written.insert(e.key);
  std::set<std::string> expected;
  for (const SettingRow& r : setting_rows()) {
    if (r.type != SettingType::kInt32 && r.type != SettingType::kInt8 && r.type != SettingType::kBool) {
      expected.insert(std::string(r.key));
    }
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(root.get_string("lv_overview"), "");
  // The default schedule blob is 168 zero bytes.
  EXPECT_EQ(root.get_string_exact("sched_table", 168), std::string(168, '\0'));
  EXPECT_EQ(root.get_int64("tu", -1), 0);
  ASSERT_TRUE(root.get_list("add_dialog_hist"));
  EXPECT_TRUE(root.get_list("add_dialog_hist")->empty());
}

TEST(SettingsToFile, ChangedIntegersAreWritten) {
  Settings s;
  // A changed value is written even when it is zero or false, while an unchanged integer such as
  // conns_globally is left out.
  s.set_int(Id::kBindPort, 0);
  s.set_int(Id::kChokerInterval, 20);
  s.set_bool(Id::kNetLowCpu, false);
  s.set_text(Id::kProxy, u"pr\u00f6xy:1080");
  const BValue root = settings_to_bencode(s);
  EXPECT_EQ(root.get_int64("bind_port", -1), 0);
  EXPECT_EQ(root.get_int64("choker.interval", -1), 20);
  EXPECT_EQ(root.get_int64("net.low_cpu", -1), 0);
  EXPECT_FALSE(root.find("conns_globally"));
  // Text is saved as UTF-8, so ö becomes the two bytes C3 B6.
  EXPECT_EQ(root.get_string("proxy"), "pr\xc3\xb6xy:1080");
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place and returns null on failure; a failed ASSERT in SetUp
    // stops the test.
    char tmpl[] = "/tmp/cx-settings-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Paths are handed to the code as UTF-16, while dir_ keeps the bytes used to build the expected
  // messages.
  std::u16string dir() const { return decode_utf8(dir_); }
  std::u16string file(const char* suffix = "") const { return decode_utf8(dir_ + "/settings.dat" + suffix); }

  std::string dir_;
};

TEST_F(SettingsFileTest, RoundTrip) {
  Settings s;
  // Mixes accented, CJK and four-byte characters to check text survives a save and load unchanged.
  s.set_text(Id::kDirActiveDownload, u"/home/\u00e9l\u00e8ve/\u97f3\u697d \U0001F3B5");
  s.set_text(Id::kSearchList, u"");
  s.set_int(Id::kBindPort, 0);
  s.set_int(Id::kLanguage, 7);
  s.set_int(Id::kChokerInterval, 200);
  s.set_bool(Id::kTrayShow, false);
  s.set_int(Id::kTotalDownloaded, int64_t{1} << 40);
  // Blobs with NUL and 0xFF bytes check that binary values are stored byte for byte.
  s.set_blob(Id::kMainwnd, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\xff", 10));
  s.set_blob(Id::kSchedTable, std::string(168, '\x02'));
  s.set_blob(Id::kLvFiles, std::string("\x00\x10\x00\x20", 4));
  s.set_blob(Id::kUpdateServiceKey, "opaque");
  s.set_text_list(Id::kAddDialogHist, {u"/a", u"/\u00fc"});
  ASSERT_TRUE(save_settings_file(dir(), s));

  ScriptedHost host;
  SettingsLoad load = load_settings_file(dir(), host);
  EXPECT_EQ(load.outcome, LoadOutcome::kLoaded);
  // A clean load gives the host nothing to ask or show.
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(load.settings, s);

  // The second save keeps the first as the ".old" backup.
  s.set_int(Id::kStartCount, 2);
  ASSERT_TRUE(save_settings_file(dir(), s));
  EXPECT_TRUE(file_exists(file(".old")));
  EXPECT_EQ(load_settings_file(dir(), host).settings, s);
}

TEST_F(SettingsFileTest, NoFileGivesDefaultsWithoutAWord) {
  ScriptedHost host;
  SettingsLoad load = load_settings_file(dir(), host);
  EXPECT_EQ(load.outcome, LoadOutcome::kNothing);
  EXPECT_EQ(load.settings, Settings());
  EXPECT_TRUE(host.events.empty());
}

TEST_F(SettingsFileTest, DamagedFileFallsBackToTheBackup) {
  Settings s;
  s.set_int(Id::kBindPort, 5555);
  ASSERT_TRUE(save_settings_file(dir(), s));
  ASSERT_TRUE(save_settings_file(dir(), Settings()));  // the 5555 file is now ".old"
  // Without its closing "e"s the dictionary cannot be parsed, so the load falls back to ".old",
  // which holds 5555.
  ASSERT_TRUE(write_whole_file(file(), "d9:bind_porti1"));  // cut short

  ScriptedHost host;
  SettingsLoad load = load_settings_file(dir(), host);
  EXPECT_EQ(load.outcome, LoadOutcome::kRecovered);
  EXPECT_EQ(load.settings.get_int(Id::kBindPort), 5555);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0], "warn The file '" + dir_ + "/settings.dat' was damaged/missing. It has been recovered.");
  EXPECT_EQ(host.events[1], "warn The file '" + dir_ + "/settings.dat' was damaged. It has been kept as '" + dir_ +
                                "/settings.dat.damaged'.");
}

// The rotation turns the damaged file into ".old" at the next save and
// overwrites it at the one after: it is kept under a name of its own, and
// the user is told, whether a backup was found or the defaults are used.
TEST_F(SettingsFileTest, DamagedCopiesAreKeptOutOfTheRotation) {
  struct Case {
    // Files written before the load, as a suffix and its contents.
    std::vector<std::pair<const char*, std::string>> files;  // suffix, contents
    LoadOutcome outcome;
    // Files expected to exist after two saves, with their contents.
    std::vector<std::pair<const char*, std::string>> kept;  // suffix, contents after two saves
    // How many "kept as" notices the user should see.
    size_t kept_told;
  } cases[] = {
      {{{"", "d9:bind_porti1"}, {".old", "d9:bind_porti5555ee"}},
       LoadOutcome::kRecovered,
       {{".damaged", "d9:bind_porti1"}},
       1},
      {{{"", "d9:bind_porti1"}, {".old", "garbage"}},
       LoadOutcome::kNothing,
       {{".damaged", "d9:bind_porti1"}, {".old.damaged", "garbage"}},
       2},
      {{{"", "xx"}, {".damaged", "earlier"}},
       LoadOutcome::kNothing,
       {{".damaged", "earlier"}, {".damaged.2", "xx"}},
       1},
  };
  for (const Case& c : cases) {
    // The directory is recreated so that no case sees another case's files.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    for (const auto& [suffix, bytes] : c.files) ASSERT_TRUE(write_whole_file(file(suffix), bytes));
    ScriptedHost host;
    SettingsLoad load = load_settings_file(dir(), host);
    SCOPED_TRACE(c.files[0].second);
    EXPECT_EQ(load.outcome, c.outcome);
    if (c.outcome == LoadOutcome::kNothing) {
      EXPECT_EQ(load.settings, Settings());
    }
    // Two saves push the original main file through ".old" and then overwrite it, so only the kept
    // copies can still hold the damaged bytes.
    ASSERT_TRUE(save_settings_file(dir(), load.settings));
    ASSERT_TRUE(save_settings_file(dir(), load.settings));
    for (const auto& [suffix, bytes] : c.kept) {
      EXPECT_EQ(read_whole_file(file(suffix)).value_or("<missing>"), bytes) << suffix;
    }
    size_t told = 0;
    // Counts only the notices that report a kept copy, not the recovery warnings.
    for (const std::string& e : host.events) told += e.find("It has been kept as") != std::string::npos;
    EXPECT_EQ(told, c.kept_told);
  }
}

TEST_F(SettingsFileTest, AFileOverTheSizeBoundIsNotRead) {
  // The payload alone is kMaxSettingsFileBytes long, so the whole file is over the bound even
  // though it is well formed.
  std::string big = "d8:dir_last" + std::to_string(kMaxSettingsFileBytes) + ":" + std::string(kMaxSettingsFileBytes, 'a') + "e";
  ASSERT_TRUE(write_whole_file(file(), big));
  ScriptedHost host;
  SettingsLoad load = load_settings_file(dir(), host);
  EXPECT_EQ(load.outcome, LoadOutcome::kNothing);
  EXPECT_EQ(load.settings, Settings());
}

}  // namespace
}  // namespace cx
