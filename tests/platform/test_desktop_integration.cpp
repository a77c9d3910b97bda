// The desktop integration in a made-up home: settings folder choice, the
// desktop entries (checked by desktop-file-validate), the .torrent
// association through the real xdg-mime, and the log-on entry.
#include "platform/desktop_integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/text_encoding.h"
#include "platform/process_output.h"
#include "platform/user_dirs.h"

namespace cx {
namespace {

namespace fs = std::filesystem;

// Asks the shell whether a program is on PATH, so tests that need external tools can skip rather
// than fail; a shell that cannot be run counts as absent.
bool have(const char* program) {
  const std::optional<ProgramResult> r = run_for_output({"sh", "-c", std::string("command -v ") + program});
  return r && r->exit_status == 0;
}

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders before writing, so tests can place files anywhere in the fake home.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A temporary home with its XDG folders, put in the environment for the
// test's life (xdg-mime reads the same variables).
class FakeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so templ then holds the name of the folder it made.
    char templ[] = "/tmp/cx-home-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    home = templ;
    // Each variable the fixture changes is saved first, with unset ones recorded as nullopt, so
    // TearDown can unset them instead of leaving them set but empty.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                          "XDG_CURRENT_DESKTOP", "XDG_DESKTOP_DIR", "DESKTOP_SESSION", "KDE_FULL_SESSION"}) {
      const char* old = std::getenv(v);
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home / "system-config").c_str(), 1);
    ::setenv("XDG_DESKTOP_DIR", (home / "Desk").c_str(), 1);
    // The desktop-session variables are removed, so neither the code under test nor xdg-mime sees
    // any particular desktop.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"}) ::unsetenv(v);
    // The paths are taken only after the environment points into the fake home; the executable is
    // then replaced with one that contains a space, to exercise Exec-line quoting.
    paths = desktop_paths();
    paths.executable = "/opt/Corvexia Test/bin/corvexia";
  }
  void TearDown() override {
    // Restores every saved variable before removing the home; passing ec keeps a failed removal
    // from throwing.
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // Gives xdg-mime's default handler for the torrent type with trailing newlines removed, or
  // "<failed>" when xdg-mime could not be run.
  std::string query_default() {
    const std::optional<ProgramResult> r = run_for_output({"xdg-mime", "query", "default", kTorrentMimeType});
    if (!r) return "<failed>";
    std::string s = r->output;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  fs::path home;
  DesktopPaths paths;
  // The names of the variables changed in SetUp, with their earlier values.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(DesktopExec, QuotingOfTheProgramPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/usr/bin/corvexia", "/usr/bin/corvexia"},
      {"/opt/My Apps/corvexia", "\"/opt/My Apps/corvexia\""},
      {"/opt/a$b`c\"d\\e/corvexia", "\"/opt/a\\$b\\`c\\\"d\\\\e/corvexia\""},
      {"/opt/100%/corvexia", "\"/opt/100%%/corvexia\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_quote(c.in), c.out) << c.in;
}

TEST_F(FakeHome, SettingsFolderBesideTheProgramOrInTheUsersConfig) {
  const fs::path program_dir = home / "portable";
  fs::create_directories(program_dir);
  // The user's settings folder inside the fake config, which settings_location should create only
  // when it chooses that folder.
  const std::u16string user = decode_utf8((home / "config" / "corvexia").string());
  // Only the .old copy beside the program: portable.
  spit(program_dir / "settings.dat.old", "d1:xi1ee");
  // A settings.dat.old beside the program is enough to make the program portable, and it is not a
  // first run.
  SettingsLocation l = settings_location(decode_utf8(program_dir.string()), user);
  EXPECT_TRUE(l.portable);
  EXPECT_FALSE(l.first_run);
  EXPECT_EQ(l.dir, decode_utf8(program_dir.string()));
  EXPECT_FALSE(fs::exists(home / "config" / "corvexia"));
  // Elsewhere: the user's folder, made on the first start only.
  fs::remove(program_dir / "settings.dat.old");
  l = settings_location(decode_utf8(program_dir.string()), user);
  EXPECT_FALSE(l.portable);
  EXPECT_TRUE(l.first_run);
  EXPECT_EQ(l.dir, user);
  EXPECT_TRUE(fs::is_directory(home / "config" / "corvexia"));
  // Only the call that creates the folder reports first_run; the next call finds the folder
  // already there.
  EXPECT_FALSE(settings_location(decode_utf8(program_dir.string()), user).first_run);
}

TEST_F(FakeHome, CompanionFindsThePortableClientBesideIt) {
  const fs::path dir = home / "portable";
  fs::create_directories(dir);
  const std::u16string here = decode_utf8(dir.string());
  const std::u16string user = decode_utf8((home / "config" / "corvexia").string());
  // What lies beside the companion program, and the folder it names.
  struct Case {
    bool client, settings, old_copy;
    bool portable;
  };
  const Case cases[] = {
      {true, true, false, true},    // the client with its settings.dat
      {true, false, true, true},    // only the .old copy, as the client reads it
      {true, false, false, false},  // an installed client: the user's folder
      {false, true, false, false},  // settings without a client to use them
  };
  // Each case starts from an empty program folder and no user folder, so the result depends only
  // on the files that case writes.
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::remove_all(home / "config" / "corvexia");
    fs::create_directories(dir);
    // The client counts as present when a file with its name lies beside the companion; the
    // contents are only a shell stub.
    if (c.client) spit(dir / "corvexia", "#!/bin/sh\n");
    if (c.settings) spit(dir / "settings.dat", "d1:xi1ee");
    if (c.old_copy) spit(dir / "settings.dat.old", "d1:xi1ee");
    EXPECT_EQ(client_settings_dir(here, user), c.portable ? here : user)
        << c.client << c.settings << c.old_copy;
    EXPECT_FALSE(fs::exists(home / "config" / "corvexia")) << "the companion creates nothing";
    // The client started from there chooses the same folder.
    if (c.client) {
      // When a client is present, settings_location must pick the same folder, so the companion
      // and the client agree on where the settings are.
      EXPECT_EQ(settings_location(here, user).dir, client_settings_dir(here, user));
    }
  }
  // An empty program folder falls back to the user's folder.
  EXPECT_EQ(client_settings_dir(u"", user), user);
}

// The window's default folder: the user-dirs file's download folder, where
// xdg-user-dir finds it too, else ~/Downloads (never the home folder itself).
TEST_F(FakeHome, DownloadFolderFollowsTheUserDirsFile) {
  const std::string h = home.string();
  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs at all
    std::string want;
    bool same_as_xdg_user_dir;
  } cases[] = {
      {nullptr, h + "/Downloads", false},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", h + "/Downloads", false},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n",
       h + "/T\xc3\xa9l\xc3\xa9" "chargements", true},
      {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming", true},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", h + "/b", true},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", h + "/Downloads", false},  // disabled in that file
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", h + "/Downloads", false},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", h + "/Downloads", false},
  };
  // The tool is looked up once; cases marked same_as_xdg_user_dir are compared with it only where
  // it is installed.
  const bool have_tool = have("xdg-user-dir");
  for (const Case& c : cases) {
    // The file is removed before each case so earlier contents never carry over; having no file at
    // all is itself the first case.
    fs::remove(home / "config" / "user-dirs.dirs");
    if (c.file != nullptr) spit(home / "config" / "user-dirs.dirs", c.file);
    const std::string got = wide_to_utf8(default_download_dir());
    EXPECT_EQ(got, c.want) << (c.file ? c.file : "(no file)");
    // Only cases that yield a folder from the file are checked against xdg-user-dir; the
    // ~/Downloads fallback cases are not.
    if (have_tool && c.same_as_xdg_user_dir) {
      const std::optional<ProgramResult> r = run_for_output({"xdg-user-dir", "DOWNLOAD"});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->output, got + "\n") << c.file;
    }
  }
  ::unsetenv("HOME");
  // Without HOME there is no folder to offer, so the result is empty.
  EXPECT_EQ(default_download_dir(), u"");
}

TEST_F(FakeHome, EntriesPassTheValidator) {
  if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  for (const bool autostart : {false, true}) {
    // The second path holds a space, $, a backslash and %, so the validator sees every quoting
    // rule applied.
    for (const char* exe : {"/usr/bin/corvexia", "/opt/My $Apps\\x/100%/corvexia"}) {
      const fs::path f = home / "check" / kDesktopFileName;
      spit(f, desktop_entry_text(exe, autostart));
      const std::optional<ProgramResult> r = run_for_output({"desktop-file-validate", f.string()});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->exit_status, 0) << exe << "\n" << r->output;
      // The validator must print nothing at all, which is stricter than a zero exit status.
      EXPECT_EQ(r->output, "") << "no warnings either";
    }
  }
}

TEST_F(FakeHome, AssociationThroughXdgMimeKeepsOtherEntries) {
  if (!have("xdg-mime")) GTEST_SKIP() << "xdg-mime is not installed";
  // Another program holds .torrent files, and other types have their own.
  spit(home / "data" / "applications" / "other-client.desktop",
       "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\nMimeType=application/x-bittorrent;\n");
  // A mimeapps.list that already has an unrelated default, which must survive the association.
  spit(home / "config" / "mimeapps.list",
       "[Default Applications]\ntext/plain=editor.desktop\napplication/x-bittorrent=other-client.desktop\n");
  EXPECT_EQ(query_default(), "other-client.desktop");
  EXPECT_FALSE(is_associated(paths));

  // associate must make our entry the default while keeping the text/plain line and leaving the
  // other program's entry file unchanged.
  ASSERT_TRUE(associate(paths));
  EXPECT_EQ(query_default(), kDesktopFileName);
  EXPECT_TRUE(is_associated(paths));
  const std::string list = slurp(home / "config" / "mimeapps.list");
  EXPECT_NE(list.find("text/plain=editor.desktop"), std::string::npos) << list;
  EXPECT_TRUE(fs::exists(home / "data" / "applications" / "other-client.desktop"));
  EXPECT_EQ(slurp(home / "data" / "applications" / "other-client.desktop").find("corvexia"), std::string::npos);
  const std::string entry = slurp(home / "data" / "applications" / kDesktopFileName);
  // The Exec line quotes the path because of its space and ends with %U, so any number of files or
  // URLs can be passed.
  EXPECT_NE(entry.find("Exec=\"/opt/Corvexia Test/bin/corvexia\" %U\n"), std::string::npos) << entry;
  // A browser's magnet link reaches us through the same entry.
  EXPECT_NE(entry.find("MimeType=application/x-bittorrent;x-scheme-handler/magnet;\n"), std::string::npos) << entry;
  const std::optional<ProgramResult> magnet = run_for_output({"xdg-mime", "query", "default", kMagnetSchemeType});
  ASSERT_TRUE(magnet);
  EXPECT_EQ(magnet->output, std::string(kDesktopFileName) + "\n");

  // Another executable (a moved installation) is not associated.
  DesktopPaths moved = paths;
  // is_associated compares the executable recorded in the entry with the one in paths, so a
  // different path reads as not associated.
  moved.executable = "/usr/local/bin/corvexia";
  EXPECT_FALSE(is_associated(moved));
}

TEST_F(FakeHome, AutostartEntryFollowsTheSetting) {
  const fs::path entry = home / "config" / "autostart" / kDesktopFileName;
  // An unrelated autostart entry that must survive both enabling and disabling.
  spit(home / "config" / "autostart" / "other.desktop", "[Desktop Entry]\nType=Application\nName=O\nExec=o\n");
  ASSERT_TRUE(write_autostart(paths, true));
  const std::string text = slurp(entry);
  EXPECT_NE(text.find("Exec=\"/opt/Corvexia Test/bin/corvexia\"\n"), std::string::npos) << text;
  // The autostart Exec line carries no field code, and this path has no % to double, so no %
  // appears at all.
  EXPECT_EQ(text.find('%'), std::string::npos);
  ASSERT_TRUE(write_autostart(paths, false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(home / "config" / "autostart" / "other.desktop"));
  // Disabling when no entry exists still succeeds.
  EXPECT_TRUE(write_autostart(paths, false)) << "removing what is not there is no failure";
}

TEST_F(FakeHome, ShortcutsGoWhereTheFoldersAre) {
  // XDG_DESKTOP_DIR points at Desk, which does not exist yet, so create_shortcut fails rather than
  // creating the folder.
  EXPECT_FALSE(create_shortcut(paths, ShortcutPlace::kDesktop)) << "no desktop folder: nothing made";
  fs::create_directories(home / "Desk");
  ASSERT_TRUE(create_shortcut(paths, ShortcutPlace::kDesktop));
  struct stat st{};
  ASSERT_EQ(::stat((home / "Desk" / kDesktopFileName).c_str(), &st), 0);
  // The copy on the desktop is made executable with mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_TRUE(create_shortcut(paths, ShortcutPlace::kStartMenu));
  EXPECT_TRUE(fs::exists(home / "data" / "applications" / kDesktopFileName));
}

TEST(ProcessOutput, ReadsBoundedOutputAndStatus) {
  std::optional<ProgramResult> r = run_for_output({"sh", "-c", "printf hello; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "hello");
  EXPECT_EQ(r->exit_status, 3);
  // With a limit of 10, only the first 10 bytes of output are kept and the run still counts as a
  // success.
  r = run_for_output({"sh", "-c", "yes | head -c 100000"}, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.size(), 10u);
  // When a time limit is given and the child outlives it, the result is nullopt.
  EXPECT_FALSE(run_for_output({"sleep", "5"}, 10, 100)) << "past its time it is killed";
  // A program that cannot be started yields nullopt, not a result with a failing status.
  EXPECT_FALSE(run_for_output({"/nonexistent/program"}));
}

}  // namespace
}  // namespace cx
