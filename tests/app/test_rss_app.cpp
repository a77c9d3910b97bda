// The RSS downloader inside the application core, on a real engine: feeds
// and filters managed through automation records as corvexia-cli sends them,
// a feed fetched over loopback, the matching item's torrent downloaded and
// added with the filter's label and folder, nothing added twice, and the
// state kept in rss.dat. Also the listings and filter fields of the remote
// words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/app_core.h"
#include "app/app_fixture.h"
#include "app/loopback_http_server.h"
#include "app/rss_app.h"
#include "app/rss_commands.h"
#include "config/settings_file.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "rss/rss_display.h"

namespace cx {
namespace {

// Answers every prompt with its default button and reports location as the chosen folder.
// Warnings, log lines and notices are kept for the tests to read, and sleeps and window requests
// do nothing.
class RssHost final : public Host {
 public:
  InUseAnswer ask_abort_retry_ignore(std::u16string_view) override { return InUseAnswer::kIgnore; }
  void show_warning(std::u16string_view m) override { warnings.emplace_back(m); }
  void sleep_ms(uint32_t) override {}
  void ask(std::u16string_view, Buttons, Answer d, std::function<void(Answer)> answered) override { answered(d); }
  void log(std::u16string_view line) override { logged.emplace_back(line); }
  void choose_location(std::u16string_view, bool, std::u16string_view,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    chosen(location);
  }
  void show_main_window(int) override {}
  void activate() override {}
  void notify(std::u16string_view text) override { notices.emplace_back(text); }

  std::optional<std::u16string> location;
  std::vector<std::u16string> warnings, logged, notices;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RssAppTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder with settings, download, filter-target and
  // torrent-source subfolders; the settings are saved first so the core finds them when it starts.
  void SetUp() override {
    char tmpl[] = "/tmp/cx-rss-app-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    for (const char* d : {"/cfg", "/data", "/tv", "/src"}) std::filesystem::create_directories(dir_ + d);
    ASSERT_TRUE(save_settings_file(cfg(), quiet_settings()));
    // The download folder the host hands back whenever the core asks where to save.
    host_.location = decode_utf8(dir_ + "/data");
    start();
  }
  void TearDown() override {
    // The core is shut down before the folder is removed, so nothing is still writing into it.
    stop();
    std::filesystem::remove_all(dir_);
  }
  std::u16string cfg() const { return decode_utf8(dir_ + "/cfg"); }
  void start() {
    core_ = std::make_unique<AppCore>(host_, cfg());
    // start() returning 0 is success; tests call stop() and start() again to see that state
    // survives a restart.
    ASSERT_EQ(core_->start(0), 0);
  }
  void stop() {
    if (core_) core_->shutdown();
    core_.reset();
  }

  // One record as corvexia-cli sends it, served on this thread; the answer
  // and what the client wrote into the output file.
  std::pair<int32_t, std::string> rss(int32_t action, std::string first = {}, std::string second = {},
                                      uint32_t handle = 0) {
    // The action goes in argument, the fields in first and second, and a filter's number in
    // handle; listings come back through the output file named in the record.
    AutomationRecord r;
    r.command = kCommandRss;
    r.argument = action;
    r.first = std::move(first);
    r.second = std::move(second);
    r.handle = handle;
    const std::u16string out = make_private_temp_file("cxr");
    r.output_file = wide_to_utf8(out);
    const auto bytes = encode_automation_record(r);
    const std::string path = local_channel_path(cfg());
    // The send waits for the client's answer, and the client answers only while serve_channel runs
    // on this thread, so the send goes to another thread while this one serves the channel in 50
    // ms slices until the answer is ready.
    auto answer = std::async(std::launch::async, [&] {
      return send_local_message(path, kAutomationTag, std::vector<uint8_t>(bytes.begin(), bytes.end()), 3000);
    });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) core_->serve_channel(50);
    const SendResult sent = answer.get();
    std::string text = read_whole_file(out, 1 << 20).value_or("");
    remove_file(out);
    // -1000 stands for a send that got no result.
    return {sent.result.value_or(-1000), text};
  }

  // Ticks until `done` or 10 s.
  bool tick_until(const std::function<bool()>& done) {
    return wait_until([&] {
      // Every check runs one core tick first, so fetches and downloads advance between checks.
      core_->tick();
      return done();
    });
  }
  size_t torrents() {
    core_->take_update();
    return core_->rows().size();
  }

  std::string dir_;
  RssHost host_;
  std::unique_ptr<AppCore> core_;
  testing::LoopbackHttpServer http_;
};

// Three items: the first matches the first test's filter and names its torrent in an enclosure,
// the second has an escape character and a tab in its title, and the third is episode 3 of the
// same show, whose torrent is never served.
std::string feed_xml(const std::string& base) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>TV</title>"
         "<item><title>Show.Name.S01E02.HDTV.XviD-GRP</title><pubDate>Sun, 06 Nov 2005 08:49:37 +0100</pubDate>"
         "<enclosure url=\"" + base + "/t/show.torrent\" type=\"application/x-bittorrent\"/></item>"
         "<item><title>Other.Show.S03E04.PDTV\x1b[31m\ttab</title><link>" + base + "/t/other.torrent</link></item>"
         "<item><title>Show.Name.S01E03.HDTV-GRP</title><link>" + base + "/t/missing.torrent</link></item>"
         "</channel></rss>";
}

TEST_F(RssAppTest, FilterMatchIsDownloadedOnceWithItsLabelAndFolderAndStateSurvivesARestart) {
  // make_torrent writes show.bin and its .torrent under /src; only that .torrent is served, so any
  // other item's download fails.
  make_torrent(dir_ + "/src", "show.bin", 40000);
  http_.serve("/t/show.torrent", read_file(dir_ + "/src/show.bin.torrent"));
  http_.serve("/feed.xml", feed_xml(http_.base()));

  // A feed text with an alias: only the part after "|" is fetched.
  const auto [added, ident_text] = rss(rss_action::kAddFeed, "TV|" + http_.base() + "/feed.xml");
  ASSERT_EQ(added, kAutomationOk);
  // Feed idents start at 1, and the answer text is the new ident followed by a newline.
  EXPECT_EQ(ident_text, "1\n");
  const auto [made, number] = rss(rss_action::kAddFilter, "show");
  ASSERT_EQ(made, kAutomationOk);
  ASSERT_EQ(number, "1\n");
  // Each field is set on filter 1 through the record's handle; the filter listing below prints
  // them back in its own order.
  EXPECT_EQ(rss(rss_action::kSetFilter, "prefix", "1", 1).first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kSetFilter, "quality", "HDTV", 1).first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kSetFilter, "episode", "1x2", 1).first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kSetFilter, "label", "tv", 1).first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kSetFilter, "dir", dir_ + "/tv", 1).first, kAutomationOk);
  // A refused value says why and changes nothing.
  const auto [refused, why] = rss(rss_action::kSetFilter, "quality", "4K", 1);
  EXPECT_EQ(refused, kAutomationUnknown);
  EXPECT_NE(why.find("HDTV"), std::string::npos) << why;
  // Handle 9 names no filter.
  EXPECT_EQ(rss(rss_action::kSetFilter, "label", "x", 9).first, kAutomationUnknownHandle);
  EXPECT_EQ(rss(rss_action::kEnableFilter, "", "", 1).first, kAutomationOk);

  // Adding the feed fetched it; the matching item's torrent is added.
  ASSERT_TRUE(tick_until([&] { return torrents() == 1 && core_->rss().fetches_in_progress() == 0; }))
      << "torrents " << torrents() << " fetches " << core_->rss().fetches_in_progress() << " items "
      << core_->rss().manager().feeds()[0].items.size() << " requests " << http_.requests("/feed.xml") << " log "
      << (host_.logged.empty() ? std::string() : wide_to_utf8(host_.logged.back()));
  const TorrentRow& row = core_->rows().begin()->second;
  EXPECT_EQ(row.label, u"tv");
  EXPECT_EQ(row.name, u"show.bin");
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_EQ(host_.notices[0], u"New Download from RSS|show.bin has started downloading.");
  const RssManager& m = core_->rss().manager();
  ASSERT_EQ(m.history().size(), 1u);
  EXPECT_EQ(m.history()[0].title, u"Show.Name.S01E02.HDTV.XviD-GRP");
  EXPECT_EQ(http_.requests("/t/missing.torrent"), 0) << "episode 3 is not in the filter's range";

  // The listings: control characters and tabs of a title never split a line.
  const std::string items = rss(rss_action::kListItems).second;
  // Three items give three lines, because the escape character and the tab in the second title
  // each become a space.
  EXPECT_EQ(std::count(items.begin(), items.end(), '\n'), 3) << items;
  // Fields are the feed ident, the item's date as a number, the episode as season x two-digit
  // number, quality, show name, title and torrent URL, all separated by tabs.
  EXPECT_NE(items.find("1\t1131263377\t1x02\tHDTV\tShow Name \tShow.Name.S01E02.HDTV.XviD-GRP\t" + http_.base() +
                       "/t/show.torrent\n"),
            std::string::npos)
      << items;
  EXPECT_NE(items.find("Other.Show.S03E04.PDTV [31m tab"), std::string::npos) << items;
  // Feed fields: ident, on or off, item count, and the feed text as given, alias included.
  EXPECT_EQ(rss(rss_action::kListFeeds).second, "1\ton\t3\tTV|" + http_.base() + "/feed.xml\n");
  // Filter fields: number, on or off, name, then name=value pairs in a fixed order; feed=all was
  // never set and shows the default.
  EXPECT_EQ(rss(rss_action::kListFilters).second,
            "1\ton\tshow\tfeed=all\tquality=HDTV\tepisode=1x2\tprefix=1\tdir=" + dir_ + "/tv\tlabel=tv\n");

  // A second round of the same feed downloads nothing new.
  const int feed_fetches = http_.requests("/feed.xml");
  // The feed is fetched again, but its matching item is already in history and must not be added a
  // second time.
  EXPECT_EQ(rss(rss_action::kUpdateNow).first, kAutomationOk);
  ASSERT_TRUE(tick_until([&] { return http_.requests("/feed.xml") > feed_fetches &&
                                      core_->rss().fetches_in_progress() == 0; }));
  // Extra ticks give a second download time to appear before the counts are checked.
  for (int i = 0; i < 10; ++i) core_->tick();
  EXPECT_EQ(torrents(), 1u);
  EXPECT_EQ(http_.requests("/t/show.torrent"), 1);
  EXPECT_EQ(host_.notices.size(), 1u);

  // The torrent went to the filter's folder.
  core_->take_update();
  // The save path is the filter's dir joined with the torrent's name.
  EXPECT_EQ(core_->rows().begin()->second.save_path, decode_utf8(dir_ + "/tv/show.bin"));

  // rss.dat keeps feeds, filters and history across a restart.
  stop();
  start();
  // Feeds, filters and history come back from rss.dat in the new core.
  const RssManager& again = core_->rss().manager();
  ASSERT_EQ(again.feeds().size(), 1u);
  EXPECT_EQ(again.feeds()[0].ident, 1);
  ASSERT_EQ(again.history().size(), 1u);
  EXPECT_EQ(rss(rss_action::kListFilters).second,
            "1\ton\tshow\tfeed=all\tquality=HDTV\tepisode=1x2\tprefix=1\tdir=" + dir_ + "/tv\tlabel=tv\n");
  // Loading feed 1 set the counter to 2, which the next feed first raises.
  EXPECT_EQ(rss(rss_action::kAddFeed, http_.base() + "/none.xml").second, "3\n");
}

TEST_F(RssAppTest, FailuresAreLoggedOnceAndFeedsAndFiltersCanBeRemoved) {
  // The filter name matches the second item, whose torrent link is never served, so adding it
  // fails.
  http_.serve("/feed.xml", feed_xml(http_.base()));
  ASSERT_EQ(rss(rss_action::kAddFeed, http_.base() + "/feed.xml").first, kAutomationOk);
  ASSERT_EQ(rss(rss_action::kAddFilter, "Other Show ").first, kAutomationOk);
  ASSERT_EQ(rss(rss_action::kSetFilter, "prefix", "1", 1).first, kAutomationOk);
  ASSERT_EQ(rss(rss_action::kEnableFilter, "", "", 1).first, kAutomationOk);
  // The match's torrent is not there: one log line, its title made printable.
  ASSERT_TRUE(tick_until([&] {
    for (const auto& l : host_.logged) {
      if (l.starts_with(u"RSS: Unable to add torrent: ")) return true;
    }
    return false;
  }));
  for (const auto& l : host_.logged) {
    // Every logged line is scanned: below U+0020 only CR and LF may appear, so the escape
    // character and tab from the feed title must have been replaced.
    for (char16_t c : l) EXPECT_FALSE(c < 0x20 && c != u'\r' && c != u'\n') << wide_to_utf8(l);
  }
  EXPECT_EQ(torrents(), 0u);
  // Feeds are addressed by the ident in first, filters by the handle.
  EXPECT_EQ(rss(rss_action::kDisableFeed, "1").first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kListFeeds).second.substr(0, 5), "1\toff");
  EXPECT_EQ(rss(rss_action::kRemoveFeed, "7").first, kAutomationUnknownHandle);
  // A non-numeric ident is answered like an unknown one.
  EXPECT_EQ(rss(rss_action::kRemoveFeed, "x").first, kAutomationUnknownHandle);
  EXPECT_EQ(rss(rss_action::kRemoveFeed, "1").first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kRemoveFilter, "", "", 1).first, kAutomationOk);
  EXPECT_EQ(rss(rss_action::kListFeeds).second, "");
  EXPECT_EQ(rss(rss_action::kListFilters).second, "");
  // An action number with no meaning answers kAutomationUnknown.
  EXPECT_EQ(rss(99).first, kAutomationUnknown);
}

// rss_set_filter_field returns a reason only on refusal; quality takes ALL, an empty text or a
// comma list in any case with no empty parts, dir must be absolute, prefix takes 1 but not yes,
// and an unknown field name is refused.
TEST(RssCommands, FilterFieldsAreSetOrRefusedWithAReason) {
  struct Case {
    const char* field;
    std::u16string value;
    bool ok;
  };
  const Case cases[] = {
      {"name", u"Lost ", true},       {"feed", u"all", true},         {"feed", u"12", true},
      {"feed", u"-3", false},         {"quality", u"ALL", true},      {"quality", u"hdtv,PDTV", true},
      {"quality", u"HDTV,,", false},  {"quality", u"", true},         {"episode", u"1x12-14", true},
      {"episode", u"S01E05-03", false}, {"episode", u"", true},       {"prefix", u"1", true},
      {"prefix", u"yes", false},      {"dir", u"relative/x", false},  {"dir", u"/srv/tv", true},
      {"label", u"any thing", true},  {"colour", u"red", false},
  };
  for (const Case& c : cases) {
    RssFilter f;
    const std::optional<std::string> why = rss_set_filter_field(f, c.field, c.value);
    EXPECT_EQ(!why.has_value(), c.ok) << c.field << "=" << wide_to_utf8(c.value);
  }
  RssFilter f;
  ASSERT_FALSE(rss_set_filter_field(f, "quality", u"hdtv,PDTV"));
  // HDTV and PDTV are the mask values 1 and 64, and rss_quality_mask_text prints them back
  // uppercase.
  EXPECT_EQ(f.quality, 1 | 64);
  EXPECT_EQ(rss_quality_mask_text(f.quality), u"HDTV,PDTV");
  ASSERT_FALSE(rss_set_filter_field(f, "episode", u"1x12-14"));
  // A non-empty episode text turns the episode filter on, and an empty one turns it off.
  EXPECT_TRUE(f.episode_filter);
  ASSERT_FALSE(rss_set_filter_field(f, "episode", u""));
  EXPECT_FALSE(f.episode_filter);
}

TEST(RssCommands, ListingsKeepOneRecordPerLine) {
  RssFeed feed;
  feed.ident = 5;
  feed.url = u"A\tB\nC|http://x/";
  RssItem item;
  item.title = u"T\r\n\u0085x";
  item.name = u"N";
  item.url = "http://x/\x01y";
  feed.items.push_back(item);
  // Tab and LF in the feed text each become a space, and the single item is counted.
  EXPECT_EQ(rss_feed_listing({feed}), "5\ton\t1\tA B C|http://x/\n");
  // An item with no date gives 0, no episode an empty field and unknown quality ?; CR, LF and
  // U+0085 in the title and the control byte in the URL each become a space.
  EXPECT_EQ(rss_item_listing({feed}), "5\t0\t\t?\tN\tT   x\thttp://x/ y\n");
  // History lines put the number before the title.
  EXPECT_EQ(rss_history_listing({RssHistoryEntry{u"a\nb", 7}}), "7\ta b\n");
}

}  // namespace
}  // namespace cx
