// The RSS window over a real RSS manager (with a scripted mediator): the
// Releases and History models' cells and orders, the quality menu's picks,
// the write-back of the filter settings, the feed lists, the red episode
// box, and the window's minimum size and stored size.
#include "ui/rss_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <cstring>

#include "app/rss_commands.h"
#include "config/settings.h"
#include "rss/rss_filter.h"
#include "rss/rss_manager.h"
#include "ui_language.h"

namespace cx {
namespace {

// Builds a QString from a UTF-16 literal, for comparison with model cells and widget texts.
QString q(const char16_t* s) { return QString::fromUtf16(s); }

// Time stands still at clock. Fetch and add requests are only recorded so the tests can inspect
// them, and log, notification and message calls are dropped.
class Mediator final : public RssMediator {
 public:
  int64_t now() override { return clock; }
  void fetch_feed(int64_t ident, const std::string& url) override { fetches.emplace_back(ident, url); }
  void add_torrent_url(uint64_t, const RssAddRequest& r) override { adds.push_back(r); }
  void log(std::u16string_view) override {}
  void notify(std::u16string_view) override {}
  void show_message(std::u16string_view) override {}

  int64_t clock = 2'000'000;
  std::vector<std::pair<int64_t, std::string>> fetches;
  std::vector<RssAddRequest> adds;
};

// The body holds four items: one with an enclosure URL and a +0100 date, one with a link and a
// later date, an episode range without a date, and a title holding control characters.
std::string feed_body() {
  return "<rss><channel>"
         "<item><title>Lost.S02E05.HDTV.XviD-LOL</title><pubDate>Sun, 06 Nov 2005 08:49:37 +0100</pubDate>"
         "<enclosure url=\"http://t/lost.torrent\"/></item>"
         "<item><title>lost 2x05 dvdrip</title><link>http://t/b.torrent</link>"
         "<pubDate>Mon, 07 Nov 2005 08:49:37 +0000</pubDate></item>"
         "<item><title>Show.Name.S01E05-E06.HDTV</title><link>http://t/c.torrent</link></item>"
         "<item><title>Evil\x1b[2J\x07Name.S03E01.PDTV</title><link>http://t/d.torrent</link></item>"
         "</channel></rss>";
}

class RssWindowTest : public ::testing::Test {
 protected:
  // The feed is added in "name|url" form and its items are parsed before the two filters are
  // pushed. The window is built last, over a manager that already holds all of them; its last
  // argument is the label list.
  void SetUp() override {
    feed3 = rss.add_feed(u"Three|http://feeds/3");
    rss.process_feed(feed3, feed_body());
    RssFilter f = new_filter(u"Lost");
    rss.filters().push_back(f);
    rss.filters().push_back(new_filter(u"Other"));
    window = std::make_unique<RssWindow>(rss, settings, QStringList{q(u"tv"), q(u"films")});
  }
  // Returns a filter that accepts every quality on every feed, with its other fields left at their
  // defaults.
  static RssFilter new_filter(std::u16string name) {
    RssFilter f;
    f.name = std::move(name);
    f.quality = kRssAllQualities;
    f.feed = kRssAllFeeds;
    return f;
  }
  QString cell(int row, int column) {
    return window->item_model()->data(window->item_model()->index(row, column), Qt::DisplayRole).toString();
  }
  // Searches the full-name column row by row and returns -1 when no row matches, which callers
  // assert against.
  int row_named(const QString& full_name) {
    for (int r = 0; r < window->item_model()->rowCount(); ++r) {
      if (cell(r, RssItemModel::kFullName) == full_name) return r;
    }
    return -1;
  }
  // Sets both the current row and the item's selection in the filter list.
  void select_filter(int row) {
    window->filter_list()->setCurrentRow(row);
    window->filter_list()->item(row)->setSelected(true);
  }

  Mediator med;
  RssManager rss{med};
  Settings settings;
  int64_t feed3 = 0;
  std::unique_ptr<RssWindow> window;
};

TEST_F(RssWindowTest, ReleaseCellsFollowTheItems) {
  window->tabs()->setCurrentIndex(3);
  ASSERT_EQ(window->item_model()->rowCount(), 4);
  const int lost = row_named(q(u"Lost.S02E05.HDTV.XviD-LOL"));
  ASSERT_GE(lost, 0);
  // The show name is the title before its episode marker, with dots turned into spaces, so a
  // trailing space remains. S02E05 becomes 2x05.
  EXPECT_EQ(cell(lost, RssItemModel::kName), q(u"Lost "));
  EXPECT_EQ(cell(lost, RssItemModel::kEpisode), q(u"2x05"));
  EXPECT_EQ(cell(lost, RssItemModel::kFormat), q(u"HDTV"));
  EXPECT_FALSE(cell(lost, RssItemModel::kDate).isEmpty());
  EXPECT_EQ(cell(lost, RssItemModel::kFeed), q(u"Three"));
  EXPECT_EQ(cell(lost, RssItemModel::kUrl), q(u"http://t/lost.torrent"));
  const int range = row_named(q(u"Show.Name.S01E05-E06.HDTV"));
  // A double-episode title S01E05-E06 gives a range with the season written on both ends.
  EXPECT_EQ(cell(range, RssItemModel::kEpisode), q(u"1x05-1x06"));
  EXPECT_EQ(cell(range, RssItemModel::kDate), QString()) << "no pubDate: an empty date";
  const int dvd = row_named(q(u"lost 2x05 dvdrip"));
  EXPECT_EQ(cell(dvd, RssItemModel::kFormat), q(u"?")) << "quality 0";
  // Control characters of a title are drawn as escapes, never passed on.
  bool found = false;
  for (int r = 0; r < 4; ++r) {
    const QString t = cell(r, RssItemModel::kFullName);
    // Every character of every title must be at or above 0x20, while the escaped title still
    // contains its readable part.
    for (QChar c : t) EXPECT_GE(c.unicode(), 0x20) << t.toStdString();
    found = found || t.contains(q(u"Evil"));
  }
  EXPECT_TRUE(found);
  // The hidden columns by default: Feed, Full Name, URL.
  for (int c = 0; c < RssItemModel::kColumnCount; ++c) {
    EXPECT_EQ(window->item_view()->isColumnHidden(c), c >= RssItemModel::kFeed) << c;
  }
  // URL bytes above 0x7F are shown through the ANSI code page, not sign-extended.
  RssItemModel::Row odd;
  odd.item.url = "http://t/caf\xE9\x80";
  // Replaces the model's rows with this single row, so row 0 is the one under test.
  window->item_model()->set_rows({odd});
  EXPECT_EQ(cell(0, RssItemModel::kUrl), q(u"http://t/caf\u00E9\u20AC"));
}

TEST_F(RssWindowTest, ReleaseOrderUsesTheColumnThenTheDate) {
  using Row = RssItemModel::Row;
  // Builds a row holding only the fields the comparison reads.
  const auto row = [](uint16_t season, uint16_t episode, int64_t date, std::u16string name) {
    Row r;
    r.item.season = season;
    r.item.episode = episode;
    r.item.date = date;
    r.item.name = std::move(name);
    return r;
  };
  struct Case {
    Row a, b;
    int column;
    int expected;
  };
  // Episodes compare by season and then by episode as numbers, so 1x9 sorts before 1x10. Names
  // compare without regard to case. On a tie the date decides, and the later date is greater.
  const Case cases[] = {
      {row(1, 2, 0, u"a"), row(2, 1, 0, u"a"), RssItemModel::kEpisode, -1},
      {row(1, 9, 0, u"a"), row(1, 10, 0, u"a"), RssItemModel::kEpisode, -1},
      {row(1, 2, 9, u"a"), row(1, 2, 5, u"a"), RssItemModel::kEpisode, 1},  // equal: the dates decide
      {row(0, 0, 0, u"Show"), row(0, 0, 0, u"show"), RssItemModel::kName, 0},
      {row(0, 0, 1, u"Show"), row(0, 0, 0, u"show"), RssItemModel::kName, 1},
      {row(0, 0, 0, u"abc"), row(0, 0, 0, u"ABD"), RssItemModel::kName, -1},
  };
  for (const Case& c : cases) {
    const int got = RssItemModel::compare(c.a, c.b, c.column);
    // Reduces the result to its sign, since only the order is checked.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.column;
  }
  // The direction turns the whole comparison.
  window->tabs()->setCurrentIndex(3);
  window->item_model()->sort(RssItemModel::kEpisode, Qt::DescendingOrder);
  // Sorted descending by episode, the two lost 2x05 rows tie. The dvdrip one, dated 7 Nov 08:49
  // UTC, is later than the HDTV one, dated 6 Nov 07:49 UTC, so it comes first at row 1.
  EXPECT_EQ(cell(0, RssItemModel::kEpisode), q(u"3x01"));
  EXPECT_EQ(cell(3, RssItemModel::kEpisode), q(u"1x05-1x06"));
  // Lost 2x05 twice: the later date first when descending.
  EXPECT_EQ(cell(1, RssItemModel::kFullName), q(u"lost 2x05 dvdrip"));
}

TEST_F(RssWindowTest, QualityMenuPicks) {
  // The second argument indexes the quality menu. Index 0 selects all, and any other index i
  // toggles bit 1 << (i - 1); picking from the all state leaves just that bit. So (1, 1) clears
  // bit 0 and gives 0, (0, 7) sets bit 6 and gives 64, and (65, 0) returns all.
  EXPECT_EQ(rss_quality_pick(kRssAllQualities, 1), 1);
  EXPECT_EQ(rss_quality_pick(1, 1), 0);
  EXPECT_EQ(rss_quality_pick(0, 7), 64);
  EXPECT_EQ(rss_quality_pick(65, 0), kRssAllQualities);

  select_filter(0);
  ASSERT_EQ(window->current_filter(), 0);
  EXPECT_EQ(window->quality_button()->text(), q(u"ALL"));
  // The button text lists the chosen qualities by name, and each pick is stored on the filter at
  // once.
  window->pick_quality(1);
  EXPECT_EQ(window->quality_button()->text(), q(u"HDTV"));
  EXPECT_EQ(rss.filters()[0].quality, 1);
  window->pick_quality(7);
  EXPECT_EQ(window->quality_button()->text(), q(u"HDTV,PDTV"));
  window->pick_quality(1);
  window->pick_quality(7);
  // Picking 1 and 7 again toggles both bits off, which leaves quality 0 and an empty button text.
  EXPECT_EQ(window->quality_button()->text(), QString());
  EXPECT_EQ(rss.filters()[0].quality, 0);
  // No quality chosen: the filter accepts nothing.
  RssItem item = rss.feeds()[0].items[0];
  EXPECT_FALSE(filter_matches(rss.filters()[0], item, feed3));
}

TEST_F(RssWindowTest, SettingsAreWrittenBackAndShowingWritesNothing) {
  const bool changed_before = rss.changed();
  select_filter(0);
  EXPECT_EQ(rss.changed(), changed_before) << "showing a filter writes nothing back";
  // Each edit below reaches the current filter as soon as the widget changes, with no confirm
  // step.
  window->directory_edit()->setText(q(u"/srv/tv"));
  EXPECT_EQ(rss.filters()[0].directory, u"/srv/tv");
  QTest::keyClicks(window->label_combo()->lineEdit(), "tv");
  EXPECT_EQ(rss.filters()[0].label, u"tv");
  window->episode_edit()->setText(q(u"2x5"));
  EXPECT_EQ(rss.filters()[0].episode_text, u"2x5");
  window->episode_check()->click();
  EXPECT_TRUE(rss.filters()[0].episode_filter);
  window->prefix_check()->click();
  EXPECT_TRUE(rss.filters()[0].match_prefix);
  EXPECT_TRUE(rss.changed());

  // Another filter: its own values are shown, the first keeps its own.
  select_filter(1);
  EXPECT_EQ(window->current_filter(), 1);
  EXPECT_EQ(window->directory_edit()->text(), QString());
  EXPECT_FALSE(window->episode_check()->isChecked());
  EXPECT_EQ(rss.filters()[0].directory, u"/srv/tv");
  EXPECT_EQ(rss.filters()[1].directory, u"");

  // The filter now downloads the item it names.
  rss.filters()[0].enabled = true;
  // Parsing the same body again, now with the filter enabled, runs the filter over the items and
  // sends one add request per match to the mediator.
  rss.process_feed(feed3, feed_body());
  // "Lost " and "Lost Dvdrip", both 2x05, begin with "Lost".
  ASSERT_EQ(med.adds.size(), 2u);
  EXPECT_EQ(med.adds[0].url, "http://t/lost.torrent");
  EXPECT_EQ(med.adds[0].directory, u"/srv/tv");
  EXPECT_EQ(med.adds[0].label, u"tv");
}

TEST_F(RssWindowTest, EpisodeBoxTurnsRedOnlyForARejectedText) {
  select_filter(0);
  const QColor red(255, 0, 0);
  struct Case {
    const char16_t* text;
    bool invalid;
  };
  // Empty text and the range 1x12-14 are accepted. The other two texts are rejected and turn the
  // edit's base colour red.
  for (const Case& c : {Case{u"1x12-14", false}, Case{u"", false}, Case{u"S01E05-03", true}, Case{u"soon", true}}) {
    window->episode_edit()->setText(QString::fromUtf16(c.text));
    EXPECT_EQ(window->episode_invalid(), c.invalid) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(window->episode_edit()->palette().color(QPalette::Base) == red, c.invalid);
    // Stored either way.
    EXPECT_EQ(rss.filters()[0].episode_text, std::u16string(c.text));
  }
}

TEST_F(RssWindowTest, AFilterOfADeletedFeedShowsAllUntilWrittenBack) {
  // Id 99 names no feed, so the combo falls back to its "(All)" entry at index 0, with the real
  // feed listed after it.
  rss.filters()[1].feed = 99;
  window->tabs()->setCurrentIndex(1);
  select_filter(1);
  EXPECT_EQ(window->filter_feed_combo()->currentIndex(), 0);
  EXPECT_EQ(window->filter_feed_combo()->currentText(), q(u"(All)"));
  EXPECT_EQ(window->filter_feed_combo()->itemText(1), q(u"Three"));
  EXPECT_EQ(rss.filters()[1].feed, 99) << "kept until a field is written back";
  // Changing any field writes the shown state back, and that replaces the dangling feed id with
  // all feeds.
  window->prefix_check()->click();
  EXPECT_EQ(rss.filters()[1].feed, kRssAllFeeds);
}

TEST_F(RssWindowTest, FeedsFavoritesAndHistoryCommands) {
  // The "name|url" text adds a second feed, which is fetched at once and reported on the status
  // line.
  window->add_feed(q(u"Four|http://feeds/4"));
  ASSERT_EQ(window->feed_list()->count(), 2);
  EXPECT_EQ(med.fetches.back().second, "http://feeds/4") << "a new feed is fetched at once";
  EXPECT_EQ(window->status_line()->text(), q(u"Downloading feeds..."));
  // Clearing a check box disables the feed; editing the text replaces it.
  window->feed_list()->item(1)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(rss.feeds()[1].enabled);
  // The edited text is stored whole as the feed's url, name and separator included.
  window->feed_list()->item(1)->setText(q(u"Renamed|http://feeds/5"));
  EXPECT_EQ(rss.feeds()[1].url, u"Renamed|http://feeds/5");
  window->delete_feed_row(1);
  EXPECT_EQ(rss.feeds().size(), 1u);

  // "Add to favorites" on the HDTV item of feed 3.
  window->tabs()->setCurrentIndex(3);
  const int lost = row_named(q(u"Lost.S02E05.HDTV.XviD-LOL"));
  window->item_view()->selectRow(lost);
  // A favorite made from an item is enabled, named after the show, tied to the item's feed and
  // limited to the item's quality (HDTV, bit 0, value 1). The window then turns to tab 1.
  window->add_selected_to_favorites();
  ASSERT_EQ(rss.filters().size(), 3u);
  const RssFilter& made = rss.filters().back();
  EXPECT_TRUE(made.enabled);
  EXPECT_EQ(made.name, u"Lost ");
  EXPECT_EQ(made.feed, feed3);
  EXPECT_EQ(made.quality, 1);
  EXPECT_EQ(window->tabs()->currentIndex(), 1);

  // A download by hand enters the history, even twice.
  window->tabs()->setCurrentIndex(3);
  window->item_view()->selectRow(row_named(q(u"lost 2x05 dvdrip")));
  // Each manual download sends its own add request, marked as not coming from a filter, and adds a
  // history row, even for the same item.
  window->download_selected();
  window->download_selected();
  EXPECT_EQ(med.adds.size(), 2u);
  EXPECT_FALSE(med.adds[0].from_filter);
  EXPECT_EQ(window->history_model()->rowCount(), 2);
  window->delete_history_row(0);
  EXPECT_EQ(rss.history().size(), 1u);
  window->delete_all_history();
  EXPECT_EQ(window->history_model()->rowCount(), 0);

  // A new filter starts disabled. Deleting row 0 removes "Lost" and leaves "Other", the favorite
  // and the new filter.
  window->add_filter();
  EXPECT_EQ(rss.filters().back().name, u"New Filter");
  EXPECT_FALSE(rss.filters().back().enabled);
  window->delete_filter_row(0);
  EXPECT_EQ(rss.filters().size(), 3u);
  EXPECT_EQ(rss.filters()[0].name, u"Other");
}

TEST_F(RssWindowTest, MinimumSizeAndStoredSize) {
  window->show();
  // The minimum size keeps the window at 500 by 350 or more. qWait lets the resize events be
  // processed before the size is read.
  window->resize(100, 100);
  QTest::qWait(10);
  EXPECT_GE(window->width(), 500);
  EXPECT_GE(window->height(), 350);
  window->resize(640, 480);
  QTest::qWait(10);
  // Accepting stores the size as 8 bytes: the width and then the height, as 32-bit integers in the
  // machine's byte order. A new window reads them back.
  window->accept();
  const std::string_view stored = settings.get_blob(SettingId::kRsswnd);
  ASSERT_EQ(stored.size(), 8u);
  int32_t w = 0, h = 0;
  std::memcpy(&w, stored.data(), 4);
  std::memcpy(&h, stored.data() + 4, 4);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  RssWindow again(rss, settings, {});
  EXPECT_EQ(again.size(), QSize(640, 480));
}


// "ALL" is the string table's word where the window shows it; the remote
// listing and the parsing of a filter field keep the English word, which is
// part of their protocol.
TEST_F(RssWindowTest, AllQualitiesIsTranslatedInTheWindowOnly) {
  // The override maps the English "ALL" to "ALLE", and zero unknown entries confirms that it
  // matched.
  const test::OverrideFile lang("ALL\r\nALLE\r\n");
  ASSERT_EQ(lang.unknown(), 0u);
  select_filter(0);
  EXPECT_EQ(window->quality_button()->text(), q(u"ALLE"));
  window->pick_quality(1);
  EXPECT_EQ(window->quality_button()->text(), q(u"HDTV"));
  window->pick_quality(0);
  EXPECT_EQ(window->quality_button()->text(), q(u"ALLE"));
  EXPECT_EQ(rss.filters()[0].quality, kRssAllQualities);

  // The listing writes the all-qualities value as quality=ALL between tabs, whatever the string
  // table says.
  const std::string listing = rss_filter_listing(rss.filters());
  EXPECT_NE(listing.find("\tquality=ALL\t"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("ALLE"), std::string::npos) << listing;
  RssFilter f = rss.filters()[1];
  f.quality = 1;
  // "ALL" gives nullopt and restores all qualities, while the translated word does not give
  // nullopt.
  EXPECT_EQ(rss_set_filter_field(f, "quality", u"ALL"), std::nullopt);
  EXPECT_EQ(f.quality, kRssAllQualities);
  EXPECT_NE(rss_set_filter_field(f, "quality", u"ALLE"), std::nullopt);
}

}  // namespace
}  // namespace cx
