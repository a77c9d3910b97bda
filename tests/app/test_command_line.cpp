// The client's command line: switches only in their fixed order, the file
// argument, and the long options of this platform anywhere.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace cx {
namespace {

TEST(CommandLine, SwitchesInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    bool ansi, automation, hidden;
    std::optional<std::u16string> directory;
    std::vector<std::u16string> files;
  };
  const Case cases[] = {
      {{"/minimized"}, false, false, true, std::nullopt, {}},
      {{"/ANSI", "/AUTOMATION", "/MINIMIZED", "a.torrent"}, true, true, true, std::nullopt, {u"a.torrent"}},
      // Out of order: "/ANSI" after "/MINIMIZED" is the file argument.
      {{"/MINIMIZED", "/ANSI", "x.torrent"}, false, false, true, std::nullopt, {u"/ANSI", u"x.torrent"}},
      {{"/DIRECTORY", "/save", "t.torrent"}, false, false, false, u"/save", {u"t.torrent"}},
      // Without its value the switch is a file argument.
      {{"/DIRECTORY"}, false, false, false, std::nullopt, {u"/DIRECTORY"}},
      // An absolute path is not a switch.
      {{"/home/u/t.torrent"}, false, false, false, std::nullopt, {u"/home/u/t.torrent"}},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parse_start_options(c.args);
    ASSERT_TRUE(p.error.empty());
    EXPECT_EQ(p.options.ansi_mode, c.ansi) << c.args[0];
    EXPECT_EQ(p.options.automation, c.automation) << c.args[0];
    EXPECT_EQ(p.options.start_hidden, c.hidden) << c.args[0];
    EXPECT_EQ(p.options.directory, c.directory) << c.args[0];
    EXPECT_EQ(p.options.files, c.files) << c.args[0];
  }
}

// A desktop launcher (Exec=... %U) gives files as file: URLs and magnet
// links as they are.
TEST(CommandLine, LauncherUrlsBecomeLocalPaths) {
  struct Case {
    const char* arg;
    std::u16string file;
  } cases[] = {
      {"file:///home/u/My%20Files/a%25b.torrent", u"/home/u/My Files/a%b.torrent"},
      {"file://localhost/tmp/x.torrent", u"/tmp/x.torrent"},
      {"file:///tmp/%C3%A9t%C3%A9.torrent", u"/tmp/\u00e9t\u00e9.torrent"},
      {"file:///tmp/bad%2", u"/tmp/bad%2"},  // a broken escape stays as it is
      {"file:///tmp/nul%00", u"/tmp/nul%00"},
      {"file://otherhost/x.torrent", u"file://otherhost/x.torrent"},
      {"magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=a%20b",
       u"magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=a%20b"},
      {"/plain/path%20kept.torrent", u"/plain/path%20kept.torrent"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parse_start_options({c.arg});
    ASSERT_TRUE(p.error.empty()) << c.arg;
    EXPECT_EQ(p.options.files, std::vector<std::u16string>{c.file}) << c.arg;
  }
}

TEST(CommandLine, RecoverIgnoresFilesAndLongOptionsGoAnywhere) {
  ParsedCommandLine p = parse_start_options({"/RECOVER", "dump.dmp"});
  EXPECT_TRUE(p.options.recovering);
  EXPECT_EQ(p.options.recover_dump, u"dump.dmp");
  EXPECT_TRUE(p.options.files.empty());
  p = parse_start_options({"/RECOVER", "a", "b"});
  EXPECT_FALSE(p.options.recover_dump);

  p = parse_start_options({"a.torrent", "--headless", "--settings-dir", "/cfg", "--port", "6881", "--quit-when-done"});
  ASSERT_TRUE(p.error.empty());
  EXPECT_TRUE(p.options.headless);
  EXPECT_TRUE(p.options.quit_when_done);
  EXPECT_EQ(p.options.settings_dir, u"/cfg");
  EXPECT_EQ(p.options.port, 6881);
  EXPECT_EQ(p.options.files, std::vector<std::u16string>{u"a.torrent"});

  EXPECT_FALSE(parse_start_options({"--bogus"}).error.empty());
  EXPECT_FALSE(parse_start_options({"--port", "70000"}).error.empty());
  EXPECT_FALSE(parse_start_options({"--port", "12x"}).error.empty());
}

// Anything that looks like an option and is not one is an error, never a
// file name that would start a full client.
TEST(CommandLine, UnknownOptionsAndMissingValuesAreErrors) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-v"}, "unknown option -v"},
      {{"a.torrent", "-x"}, "unknown option -x"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--port"}, "--port needs a value"},
      {{"--settings-dir"}, "--settings-dir needs a value"},
      {{"a.torrent", "--save-dir"}, "--save-dir needs a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_start_options(c.args).error, c.error) << c.args[0];

  // After "--" a name beginning with "-" is a file; "-" alone is a file too.
  ParsedCommandLine p = parse_start_options({"--quit-when-done", "--", "-v.torrent", "--help"});
  ASSERT_TRUE(p.error.empty());
  EXPECT_TRUE(p.options.quit_when_done);
  EXPECT_FALSE(p.options.help);
  EXPECT_EQ(p.options.files, (std::vector<std::u16string>{u"-v.torrent", u"--help"}));
  EXPECT_EQ(parse_start_options({"-"}).options.files, std::vector<std::u16string>{u"-"});
  EXPECT_TRUE(parse_start_options({"--version"}).options.version);
}

}  // namespace
}  // namespace cx
