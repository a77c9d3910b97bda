// The update check: version order, what a reply means, and the check run by
// the application core against a loopback server (manual from the menu,
// daily from the tick, one at a time). Also the heap report's lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/app_core.h"
#include "app/app_fixture.h"
#include "app/heap_report.h"
#include "app/loopback_http_server.h"
#include "app/update_check.h"
#include "config/settings_file.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// Versions compare part by part as numbers, and missing parts count as zero, so 1.9 is older than
// 1.10 and 1.2 equals 1.2.0; empty parts, signs, letters, a trailing dot, an empty text and the
// ten-digit case give no order.
TEST(UpdateCheck, VersionsCompareByNumberAndRejectWhatIsNoVersion) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"1.9", "1.10", -1},     {"1.2", "1.2.0", 0},  {"2.0.1", "2", 1},  {"0.1.0", "0.1.0", 0},
      {"1..2", "1.2", {}},     {"1.2", "", {}},      {"1.2a", "1", {}},  {"v1", "1", {}},
      {"1.-2", "1", {}},       {"1.2.", "1", {}},    {"1234567890", "1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, RepliesMeanNewerCurrentUnreachableOrUnverified) {
  // Status 0 with an error text is the failed-connection case.
  const auto reply = [](int status, std::optional<std::string> body, std::u16string error = {}) {
    HttpResult r;
    r.status = status;
    r.body = std::move(body);
    r.error = std::move(error);
    return r;
  };
  struct Case {
    HttpResult r;
    UpdateStatus status;
    std::string version;
  } cases[] = {
      {reply(200, "d7:version5:0.2.0e"), UpdateStatus::kNewer, "0.2.0"},
      {reply(200, "d4:note2:hi7:version3:0.1e"), UpdateStatus::kCurrent, "0.1"},
      {reply(200, "d7:version5:0.0.9e"), UpdateStatus::kCurrent, "0.0.9"},
      {reply(0, std::nullopt, u"Connection refused"), UpdateStatus::kUnreachable, ""},
      {reply(404, ""), UpdateStatus::kUnreachable, ""},
      {reply(200, "<html>moved</html>"), UpdateStatus::kUnverified, ""},
      {reply(200, "d4:name3:1.0e"), UpdateStatus::kUnverified, ""},
      {reply(200, "d7:versioni2ee"), UpdateStatus::kUnverified, ""},
      {reply(200, "d7:version6:2.0\x1b[1e"), UpdateStatus::kUnverified, ""},
      {reply(200, "d7:version5:0.2.0ejunk"), UpdateStatus::kUnverified, ""},
  };
  // Replies are bencoded dictionaries whose version key holds a string; against 0.1.0, 0.2.0 is
  // newer and both 0.1 and 0.0.9 are current. A failed connection or a 404 is unreachable, while
  // other keys only, an integer version, a control character in it or bytes after the dictionary
  // are unverified.
  for (const Case& c : cases) {
    const UpdateOutcome o = read_update_reply(c.r, "0.1.0", true);
    EXPECT_EQ(o.status, c.status) << (c.r.body ? *c.r.body : "(none)");
    EXPECT_EQ(o.version, c.version);
    EXPECT_TRUE(o.manual);
    // manual and ours come from the arguments, whatever the reply says.
    EXPECT_EQ(o.ours, "0.1.0");
  }
  // The texts name the versions.
  UpdateOutcome newer{UpdateStatus::kNewer, true, "0.2.0", "0.1.0"};
  EXPECT_NE(update_check_text(newer).find(u"(0.2.0)"), std::u16string::npos);
  UpdateOutcome current{UpdateStatus::kCurrent, true, "0.1.0", "0.1.0"};
  EXPECT_NE(update_check_text(current).find(u"0.1.0"), std::u16string::npos);
}

TEST(UpdateCheck, OnlyHttpUrlsAreFetchedAndOneCheckRunsAtATime) {
  std::vector<std::string> fetched;
  std::function<void(const HttpResult&)> pending;
  // The fetch function only records the URL and holds the callback, so the test decides when the
  // reply arrives; it also checks that reply bodies are capped at 4096 bytes.
  UpdateChecker checker(
      [&](const std::string& url, HttpOptions o, std::function<void(const HttpResult&)> done) {
        fetched.push_back(url);
        EXPECT_LE(o.max_body, 4096u);
        pending = std::move(done);
      },
      "1.0");
  // Not a web address: finished at once, nothing fetched.
  ASSERT_TRUE(checker.start("file:///etc/passwd", true));
  ASSERT_EQ(checker.take()->status, UpdateStatus::kUnreachable);
  EXPECT_TRUE(fetched.empty());

  // The second start is refused while the first fetch waits, and take() has nothing until the held
  // callback runs.
  ASSERT_TRUE(checker.start("http://127.0.0.1:9/v", false));
  EXPECT_FALSE(checker.start("http://127.0.0.1:9/v", true));  // one at a time
  EXPECT_EQ(fetched.size(), 1u);
  EXPECT_FALSE(checker.take());
  HttpResult r;
  r.status = 200;
  r.body = "d7:version3:1.1e";
  // Delivering the reply finishes the check: take() returns it once, and then the checker is idle
  // again.
  pending(r);
  const std::optional<UpdateOutcome> o = checker.take();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, UpdateStatus::kNewer);
  // manual follows the start argument of the check that ran, false here.
  EXPECT_FALSE(o->manual);
  EXPECT_FALSE(checker.take());
  EXPECT_FALSE(checker.running());
}

// Records every outcome, then passes it on to Host::update_checked; any log lines that follow land
// in logged.
class UpdateHost final : public Host {
 public:
  InUseAnswer ask_abort_retry_ignore(std::u16string_view) override { return InUseAnswer::kIgnore; }
  void show_warning(std::u16string_view) override {}
  void sleep_ms(uint32_t) override {}
  void ask(std::u16string_view, Buttons, Answer d, std::function<void(Answer)> answered) override { answered(d); }
  void log(std::u16string_view line) override { logged.emplace_back(line); }
  void choose_location(std::u16string_view, bool, std::u16string_view,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    chosen(std::nullopt);
  }
  void show_main_window(int) override {}
  void activate() override {}
  void update_checked(const UpdateOutcome& o) override {
    outcomes.push_back(o);
    Host::update_checked(o);
  }
  std::vector<UpdateOutcome> outcomes;
  std::vector<std::u16string> logged;
};

class UpdateCoreTest : public ::testing::Test {
 protected:
  // Writes settings whose update URL points at the loopback server's /version unless with_url is
  // false, with the daily check on or off, then starts the core on that folder.
  void start(bool daily, bool with_url = true) {
    char tmpl[] = "/tmp/cx-update-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    Settings s = quiet_settings();
    if (with_url) s.set_text(SettingId::kUpdateUrl, decode_utf8(http_.base() + "/version"));
    s.set_int(SettingId::kCheckUpdate, daily ? 1 : 0);
    ASSERT_TRUE(save_settings_file(decode_utf8(dir_), s));
    core_ = std::make_unique<AppCore>(host_, decode_utf8(dir_));
    ASSERT_EQ(core_->start(0), 0);
  }
  void TearDown() override {
    if (core_) core_->shutdown();
    core_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Ticks until the host holds at least n outcomes, or the wait gives up.
  bool tick_until_outcomes(size_t n) {
    return wait_until([&] {
      core_->tick();
      return host_.outcomes.size() >= n;
    });
  }

  testing::LoopbackHttpServer http_;
  std::string dir_;
  UpdateHost host_;
  std::unique_ptr<AppCore> core_;
};

TEST_F(UpdateCoreTest, ManualCheckReportsTheServersAnswerAndItsAbsence) {
  start(false);
  // With the daily check off, no request reaches the server however many ticks pass.
  for (int i = 0; i < 40; ++i) core_->tick();  // past a slow tick: no daily check
  EXPECT_EQ(http_.requests("/version"), 0);

  // Nothing is served yet, so the loopback server answers 404 and the manual check is unreachable.
  core_->check_for_updates(true);
  ASSERT_TRUE(tick_until_outcomes(1));
  EXPECT_EQ(host_.outcomes[0].status, UpdateStatus::kUnreachable);  // 404
  EXPECT_TRUE(host_.outcomes[0].manual);
  ASSERT_FALSE(host_.logged.empty());  // a manual check's failure is told

  // Once /version is served, the next manual check reads a version far above ours; both checks
  // count as requests.
  http_.serve("/version", "d7:version9:999.0.0.1e");
  core_->check_for_updates(true);
  ASSERT_TRUE(tick_until_outcomes(2));
  EXPECT_EQ(host_.outcomes[1].status, UpdateStatus::kNewer);
  EXPECT_EQ(host_.outcomes[1].version, "999.0.0.1");
  EXPECT_EQ(http_.requests("/version"), 2);
}

TEST_F(UpdateCoreTest, DailyCheckRunsOnceAtTheFirstSlowTickAndStaysSilent) {
  http_.serve("/version", "d7:version5:0.0.1e");
  start(true);
  // The daily check starts from the ticks alone, and 0.0.1 is not newer than ours, so it is
  // current.
  ASSERT_TRUE(tick_until_outcomes(1));
  EXPECT_EQ(host_.outcomes[0].status, UpdateStatus::kCurrent);
  EXPECT_FALSE(host_.outcomes[0].manual);
  EXPECT_TRUE(host_.logged.empty() ||
              host_.logged.back().find(u"newest") == std::u16string::npos);  // nothing said about it
  for (int i = 0; i < 70; ++i) core_->tick();  // two more slow ticks, well within a day
  // A daily check does not repeat within the same day, so there is still one request.
  EXPECT_EQ(http_.requests("/version"), 1);
  EXPECT_EQ(host_.outcomes.size(), 1u);
}

// With the daily check on but no server named, nothing is asked and nothing
// is reported; a manual check says there is no server to ask.
TEST_F(UpdateCoreTest, DailyCheckWithoutAUrlAsksNobody) {
  // No URL is set, so neither the ticks nor the manual check contact the server, and only the
  // manual check reports.
  start(true, false);
  for (int i = 0; i < 70; ++i) core_->tick();  // two slow ticks
  EXPECT_TRUE(host_.outcomes.empty());
  core_->check_for_updates(true);
  ASSERT_TRUE(tick_until_outcomes(1));
  EXPECT_EQ(host_.outcomes[0].status, UpdateStatus::kUnreachable);
  EXPECT_TRUE(host_.outcomes[0].manual);
  EXPECT_EQ(http_.requests("/version"), 0);
}

TEST(HeapReport, LinesGoByCountThenSizeAndTheTotalsSayWhatIsUnknown) {
  HeapStatistics s;
  // Each block record is size, used, then count.
  s.blocks = {{32, false, 5}, {64, false, 9}, {48, true, 5}, {48, false, 5}, {1u << 20, false, 1}};
  s.free_blocks = 20;
  s.used_bytes = 5'000'000'000;  // beyond 32 bits
  s.free_bytes = 1234;
  // Lines go by count, then by size, both descending, and the last line shows used/free blocks,
  // then used/free bytes; used_blocks was never set, so it prints ?, and five billion bytes print
  // in full.
  const std::vector<std::u16string> lines = heap_report_lines(s);
  const std::vector<std::u16string> want = {u"    9: FREE: 64",    u"    5: USED: 48", u"    5: FREE: 48",
                                            u"    5: FREE: 32",    u"    1: FREE: 1048576",
                                            u"?/20 blocks. 5000000000/1234 bytes."};
  EXPECT_EQ(lines, want);
  // Once used_blocks is known, it replaces the ?.
  s.used_blocks = 7;
  EXPECT_EQ(heap_report_lines(s).back(), u"7/20 blocks. 5000000000/1234 bytes.");
}

}  // namespace
}  // namespace cx
