// The main window's stored placement (`mainwnd`): its 10 bytes, what is
// taken from the window at exit, and the window a start makes of it,
// hidden in the tray included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "config/settings.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui/window_placement.h"

namespace cx {
namespace {

std::string bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(WindowPlacement, TenBytesLittleEndianWithFlagBits) {
  struct Case {
    WindowPlacement p;
    std::string blob;
  };
  const Case cases[] = {
      {{}, std::string(10, '\0')},
      {{10, 20, 800, 600, false, false}, bytes({10, 0, 20, 0, 0x20, 0x03, 0x58, 0x02, 0, 0})},
      {{-5, -32768, 65535, 1, true, false}, bytes({0xFB, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 1, 0, 0x01, 0})},
      {{1, 2, 3, 4, false, true}, bytes({1, 0, 2, 0, 3, 0, 4, 0, 0x04, 0})},
      {{300, 0, 1024, 768, true, true}, bytes({0x2C, 0x01, 0, 0, 0, 4, 0, 3, 0x05, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_placement(c.p), c.blob) << c.p.x << "," << c.p.y;
    EXPECT_EQ(decode_placement(c.blob), c.p) << c.p.x << "," << c.p.y;
  }
  // Other flag bits are not ours: they neither set nor clear the two we read.
  EXPECT_EQ(decode_placement(bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF})), (WindowPlacement{0, 0, 0, 0, false, false}));
  EXPECT_EQ(decode_placement(bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0})), (WindowPlacement{0, 0, 0, 0, true, true}));
  // A blob of another size is nothing stored.
  EXPECT_EQ(decode_placement(bytes({1, 0, 2, 0, 3, 0, 4, 0, 5})), WindowPlacement{});
  EXPECT_EQ(decode_placement(""), WindowPlacement{});
}

TEST(WindowPlacement, RestoredRectangleStaysOnAScreenThatExists) {
  const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
  struct Case {
    const char* name;
    QRect wanted;
    QList<QRect> screens;
    QRect fitted;
  };
  const Case cases[] = {
      {"inside: unchanged", {100, 200, 800, 600}, {left}, {100, 200, 800, 600}},
      {"on the second screen", {2000, 100, 800, 600}, {left, right}, {2000, 100, 800, 600}},
      {"its screen is gone: onto the primary", {2000, 100, 800, 600}, {left}, {1120, 100, 800, 600}},
      {"far away: onto the primary", {-20000, -20000, 640, 480}, {left}, {0, kTitleAllowance, 640, 480}},
      {"title bar above the top", {50, 3, 640, 480}, {left}, {50, kTitleAllowance, 640, 480}},
      {"larger than the screen: shrunk", {0, 0, 3000, 2000}, {left}, {0, kTitleAllowance, 1920, 1080 - kTitleAllowance}},
      {"overlaps both: the larger part wins", {1800, 100, 800, 600}, {left, right}, {1920, 100, 800, 600}},
      {"below a panel's work area", {100, 1000, 800, 600}, {QRect(0, 30, 1920, 1050)}, {100, 480, 800, 600}},
      {"no screens: as stored", {-300, -300, 640, 480}, {}, {-300, -300, 640, 480}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_on_screens(c.wanted, c.screens), c.fitted) << c.name;
}

class PlacementTest : public ::testing::Test {
 protected:
  // A main window with its tray, as a start makes them.
  struct Client {
    explicit Client(Settings& settings, bool automation = false) : window([](Command) {}) {
      TrayContext c;
      c.settings = &settings;
      c.rows = [this]() -> const std::map<TorrentId, TorrentRow>& { return rows; };
      c.totals = [] { return SessionTotals{}; };
      c.send = [](Command) {};
      c.automation = automation;
      c.tray_available = [] { return true; };
      tray = std::make_unique<TrayController>(&window, std::move(c));
    }
    ~Client() { tray.reset(); }
    std::map<TorrentId, TorrentRow> rows;
    MainWindow window;
    std::unique_ptr<TrayController> tray;
  };

  PlacementTest() { settings.set_bool(SettingId::kTrayShow, false); }

  // Exit as the client does it: the placement goes into `mainwnd`.
  void exit_with(Client& c) {
    settings.set_blob(SettingId::kMainwnd,
                      encode_placement(c.tray->placement(decode_placement(settings.get_blob(SettingId::kMainwnd)))));
  }
  WindowPlacement stored() const { return decode_placement(settings.get_blob(SettingId::kMainwnd)); }

  Settings settings;
};

TEST_F(PlacementTest, HiddenInTheTrayAtExitStartsHiddenInTheTray) {
  {
    Client first(settings);
    first.tray->show_at_start(stored(), false);  // nothing stored: shown normally
    ASSERT_TRUE(first.window.isVisible());
    first.window.setGeometry(30, 40, 640, 480);  // the inside, without the frame
    QTest::qWait(10);
    exit_with(first);  // a tick's save while normal takes the rectangle
    EXPECT_EQ(stored(), (WindowPlacement{30, 40, 640, 480, false, false}));
    first.tray->show_main_window(kHideToTray);
    exit_with(first);
  }
  EXPECT_EQ(static_cast<uint8_t>(settings.get_blob(SettingId::kMainwnd)[8]), kPlacementHiddenInTray);
  EXPECT_EQ(stored(), (WindowPlacement{30, 40, 640, 480, false, true}));

  Client second(settings);
  second.tray->show_at_start(stored(), false);
  EXPECT_FALSE(second.window.isVisible());
  EXPECT_TRUE(second.tray->hidden_in_tray());
  EXPECT_TRUE(second.tray->icon_visible());  // even with tray.show off
  // Exiting again at once keeps the flag and the rectangle.
  exit_with(second);
  EXPECT_EQ(stored(), (WindowPlacement{30, 40, 640, 480, false, true}));
  // Brought back from the tray: the stored rectangle, the icon gone, and
  // the next exit clears the flag.
  second.tray->show_main_window(kShowActivate);
  EXPECT_TRUE(second.window.isVisible());
  EXPECT_EQ(second.window.size(), QSize(640, 480));
  EXPECT_EQ(second.window.geometry().topLeft(), QPoint(30, 40));
  EXPECT_FALSE(second.tray->icon_visible());
  exit_with(second);
  EXPECT_EQ(stored(), (WindowPlacement{30, 40, 640, 480, false, false}));
}

TEST_F(PlacementTest, MaximisedKeepsTheNormalRectangleAndComesBackMaximised) {
  settings.set_blob(SettingId::kMainwnd, encode_placement({50, 60, 700, 500, false, false}));
  {
    Client c(settings);
    c.tray->show_at_start(stored(), false);
    EXPECT_EQ(c.window.size(), QSize(700, 500));
    c.window.showMaximized();
    QTest::qWait(10);
    c.tray->show_main_window(kHideToTray);
    exit_with(c);
  }
  EXPECT_EQ(stored(), (WindowPlacement{50, 60, 700, 500, true, true}));
  Client again(settings);
  again.tray->show_at_start(stored(), false);
  EXPECT_FALSE(again.window.isVisible());
  again.tray->show_main_window(kToggle);
  EXPECT_TRUE(again.window.isVisible());
  EXPECT_TRUE(again.window.isMaximized());
}

TEST_F(PlacementTest, StartOptionsHideTheWindow) {
  {
    // "/MINIMIZED" with nothing stored: hidden in the tray, the icon shown.
    Client c(settings);
    c.tray->show_at_start(stored(), true);
    EXPECT_FALSE(c.window.isVisible());
    EXPECT_TRUE(c.tray->hidden_in_tray());
    EXPECT_TRUE(c.tray->icon_visible());
  }
  {
    // "/AUTOMATION": hidden as well, never an icon, even when asked for.
    settings.set_bool(SettingId::kTrayShow, true);
    Client c(settings, true);
    c.tray->show_at_start(stored(), true);
    EXPECT_FALSE(c.window.isVisible());
    EXPECT_TRUE(c.tray->hidden_in_tray());
    EXPECT_FALSE(c.tray->icon_visible());
  }
  {
    // Without either, a stored normal window is shown.
    Client c(settings);
    c.tray->show_at_start(WindowPlacement{0, 0, 500, 400, false, false}, false);
    EXPECT_TRUE(c.window.isVisible());
    EXPECT_FALSE(c.tray->hidden_in_tray());
    EXPECT_EQ(c.window.size(), QSize(500, 400));
  }
}

TEST_F(PlacementTest, MinimisedWindowKeepsTheStoredRectangle) {
  settings.set_int(SettingId::kMinimizeToTray, 0);
  settings.set_blob(SettingId::kMainwnd, encode_placement({5, 6, 600, 450, false, false}));
  Client c(settings);
  c.tray->show_at_start(stored(), false);
  c.window.showMinimized();
  QTest::qWait(10);
  c.window.resize(100, 100);  // whatever the minimised window reports
  exit_with(c);
  EXPECT_EQ(stored(), (WindowPlacement{5, 6, 600, 450, false, false}));
}

}  // namespace
}  // namespace cx
