/*
 * Checks the client's text tables and how translations reach them: the built-in English table and
 * its fixed entry numbers, the test that a translation reads the same printf arguments as the
 * English, and the override file's escapes, line splitting and log form. It also covers packs,
 * which hold DEFLATE-compressed tables behind a header and fixed-size entries, each entry carrying
 * a SHA-1 of its stream. The fixture builds packs in memory with make_pack and pack_text and
 * writes them and an override file under a temporary folder. It then drives LanguageFiles, which
 * installs the table that text() reads. Strings are reset before and after each test, so no
 * installed table carries over.
 */
#include "config/language.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/format_check.h"
#include "config/language_override.h"
#include "config/language_pack.h"
#include "config/string_table.h"
#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "platform/user_locale.h"

namespace cx {
namespace {

// A literal with NULs inside, all of it but its own terminator.
template <size_t N>
std::u16string with_nuls(const char16_t (&s)[N]) {
  // N counts the literal's terminator, so N - 1 units keep every inner NUL; building from the
  // pointer alone would stop at the first one.
  return std::u16string(s, N - 1);
}

// ---- the built-in table --------------------------------------------------

TEST(StringTable, EnglishEntriesKeepTheirNumbers) {
  // Code and translations index entries by number, so these spot checks pin the text at each
  // number; several entries are NUL-separated lists, such as the file-dialog filter at 1 and the
  // tab names at 424.
  const StringTable& en = english_strings();
  ASSERT_EQ(en.size(), kStringCount);
  EXPECT_FALSE(en[0].empty());
  EXPECT_EQ(en[1], with_nuls(u"All files (*.*)\0*.*\0"));
  EXPECT_EQ(en[6], u"%s (of %s)");
  EXPECT_EQ(en[144], u"Ratio is:  <= ");
  EXPECT_EQ(en[157], u"Use the scheduler to adjust the bandwidth depending on the time of day.\nLimited - Uses specified "
                     u"bandwidth\nTurn off - Turns off non-forced torrents");
  EXPECT_EQ(en[211], u"");
  EXPECT_EQ(en[281], u"There were errors loading the language file. Please see the file corvexia.exe.log in the "
                     u"application directory.");
  EXPECT_EQ(en[293], u"Unable to load \"%s\"!");
  EXPECT_EQ(en[385], with_nuls(u"\0Avail.\0Availability\0"));
  EXPECT_EQ(en[408], u"Checked %:.1d%%");
  EXPECT_EQ(en[418], u"Seeding");
  EXPECT_EQ(en[424], with_nuls(u"General\0Peers\0Pieces\0Files\0Speed\0Logger\0"));
  EXPECT_EQ(en[482], with_nuls(u"Mon\0Tue\0Wed\0Thu\0Fri\0Sat\0Sun\0"));
  EXPECT_EQ(en[497], u"Advanced Options");
  EXPECT_EQ(en[531], u"!Torrent Error|File: %s\n%s");
  EXPECT_EQ(en[538], u"Status");
  EXPECT_EQ(en[539], u"Fetching metadata");
  EXPECT_EQ(en[584], u"Torrents are active");
  EXPECT_EQ(en[588], u"cannot be read");
  EXPECT_EQ(en[590], u"Open the Corvexia web site to download it?");
  EXPECT_EQ(en[591], u"https:// links cannot be fetched by this build (no TLS); use an http:// link");
  EXPECT_EQ(en[592], u"v2-only torrents are not supported yet");
  EXPECT_EQ(en[593], u"A link leads out of the save folder");
  EXPECT_EQ(en[595], u"%s (%d peers need encryption)");
  EXPECT_EQ(en[596], u"The file '%s' was damaged. It has been kept as '%s'.");
  EXPECT_EQ(en[597], u"Whether another client runs on the settings folder '%s' cannot be checked (error %d): two "
                                  u"clients on one folder overwrite each other's state");
  EXPECT_EQ(en[598], u"UPnP: no gateway can be looked for: %s");
  // The last entry is checked through kStringCount - 1, so a table whose length changes without
  // this text moving fails here.
  EXPECT_EQ(en[kStringCount - 1], u"'%s' takes a whole number from %Ld to %Ld.");
}

// The words a person on a Linux desktop reads: the application menu and
// desktop integration, no Windows versions or drives.
TEST(StringTable, TextsSpeakOfThisDesktop) {
  // Every entry is scanned for each word, so any text naming another platform's parts fails with
  // its entry number.
  const StringTable& en = english_strings();
  struct Case {
    size_t entry;
    std::u16string_view text;
  };
  const Case cases[] = {
      {27, u"The file or directory '%s' cannot be found. Please enter a different filename. Note that the root folder "
           u"(/) cannot be shared."},
      {101, u" Desktop Integration "},
      {123, u"Enable UPnP port mapping"},
      {312, u"Welcome to Corvexia!\r\n\r\nDo you want to create a shortcut to Corvexia on your desktop and in the "
            u"application menu?"},
  };
  for (const Case& c : cases) EXPECT_EQ(en[c.entry], c.text) << c.entry;
  for (const std::u16string_view word : {u"Windows XP", u"Windows Integration", u"start menu", u"root of a drive"}) {
    for (size_t i = 0; i < en.size(); ++i) {
      EXPECT_EQ(en[i].find(word), std::u16string::npos) << "entry " << i;
    }
  }
}

TEST(StringTable, TextPastTheTableIsEmpty) {
  install_default_strings();
  // text() reads the installed table; numbers at or past kStringCount, SIZE_MAX included, give an
  // empty string instead of reading past the table.
  EXPECT_EQ(text(402), u"Status");
  EXPECT_EQ(text(kStringCount), u"");
  EXPECT_EQ(text(SIZE_MAX), u"");
}

TEST(StringTable, SplitKeepsOtherUnitsAndNeedsEveryString) {
  std::u16string units;
  // Each of the kPackStringCount strings is x, a CJK ideograph, U+0100, U+0001 and y, then a NUL;
  // U+0001 is how a pack stores a NUL inside a string, so entry 538 comes back with a real NUL
  // there while the other non-ASCII units stay.
  for (size_t i = 0; i < kPackStringCount; ++i) units += u"x\u4E00\u0100\u0001y" + std::u16string(1, u'\0');
  const auto table = split_string_table(units);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), kPackStringCount);
  EXPECT_EQ((*table)[538], with_nuls(u"x\u4E00\u0100\0y"));
  // The last string may end at the end of the text instead of a NUL.
  units.pop_back();
  EXPECT_TRUE(split_string_table(units));
  // After the pop_back the text ends in y; cutting at the last NUL drops that NUL and the whole
  // last string, leaving kPackStringCount - 1 strings, which is refused.
  units.resize(units.rfind(u'\0'));
  EXPECT_FALSE(split_string_table(units));  // 538 strings
  // The built-in table asks for all of its strings; text past them is left.
  EXPECT_FALSE(split_string_table(std::u16string(kStringCount - 1, u'\0'), kStringCount));
  const auto longer = split_string_table(std::u16string(kStringCount + 5, u'\0'));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->size(), kStringCount);
}

// ---- format conversions --------------------------------------------------

TEST(FormatCheck, TranslationsMustReadTheSameArguments) {
  struct Case {
    std::u16string_view english, translation;
    bool ok;
  };
  // Conversions are compared by what they read from the arguments: width, flags and the 'l' length
  // may differ, while a different letter or count, a star that reads a width, dropping the %:.Nd
  // fixed-point form or an 'L' length each count as a change.
  const Case cases[] = {
      {u"%s (of %s)", u"%s (von %s)", true},
      {u"%s (of %s)", u"%d (von %s)", false},
      {u"%s (of %s)", u"%s", false},
      {u"%s (of %s)", u"%s (von %s) %s", false},
      {u"%d of %d connected (%d in swarm)", u"%5d/%-3d (%d)", true},  // widths are free
      {u"Checked %:.1d%%", u"Gepr\u00fcft %:.1d %%", true},
      {u"Checked %:.1d%%", u"Gepr\u00fcft %d%%", false},  // the fixed point changes the number
      {u"Checked %:.1d%%", u"%:.1d%% %% %q", true},        // %% and unknown letters read nothing
      {u"Next update in %d:%.2d", u"%d:%.2d", true},
      {u"HTTP Error %d", u"HTTP %Ld", false},
      {u"HTTP Error %d", u"HTTP %ld", true},  // 'l' is the default width
      {u"HTTP Error %d", u"HTTP %*d", false},
      {u"HTTP Error %d", u"HTTP %.*d", false},
      {u"HTTP Error %d", u"HTTP %*q", false},  // a star reads even for a letter that does not
      {u"%", u"%", true},
      {u"%", u"%*", false},
      {u"Error: %s", u"Fehler: %S", false},
      {u"Error: %s", u"Fehler: %p", false},
      {u"x %U", u"x %.4U", false},
      {u"no conversions", u"%s", false},
      {u"no conversions", u"keine", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_conversions_match(c.english, c.translation), c.ok)
        << wide_to_utf8(c.english) << " / " << wide_to_utf8(c.translation);
  }
}

TEST(FormatCheck, EveryEnglishStringMatchesItself) {
  // Each English string must pass against itself, so a new entry with a conversion the checker
  // cannot read fails here before any translation is tried.
  for (const auto& s : english_strings()) EXPECT_TRUE(format_conversions_match(s, s));
}

// ---- the override file's lines ---------------------------------------------

TEST(OverrideFile, EscapesAndTrailingStar) {
  struct Case {
    std::u16string_view raw;
    std::u16string expected;
  };
  // A backslash takes the next character as it is, except n and r, which become LF and CR, and one
  // at the very end stays; two bars make a NUL while a single bar stays; one trailing star is
  // dropped, so two leave one and a lone star gives an empty text.
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"a\\nb\\rc", u"a\nb\rc"},
      {u"\\\\ \\x \\| \\*", u"\\ x | "},  // the escaped star still ends the line and goes
      {u"a||b", with_nuls(u"a\0b")},
      {u"a|b", u"a|b"},
      {u"|||", with_nuls(u"\0|")},
      {u"Ratio is:  <= *", u"Ratio is:  <= "},
      {u"two**", u"two*"},
      {u"*", u""},
      {u"ends in \\", u"ends in \\"},
      {u"All files (*.*)||*.*||", with_nuls(u"All files (*.*)\0*.*\0")},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_override_line(c.raw), c.expected) << wide_to_utf8(c.raw);
}

TEST(OverrideFile, LinesAndEncodings) {
  struct Case {
    std::string file;
    std::vector<std::u16string> lines;
  };
  // The mark is checked first: with it the rest is UTF-8 and the mark is not part of the first
  // line, and without it every byte is read as Windows-1252.
  const Case cases[] = {
      {"a\r\nb\n\n\r\rc", {u"a", u"b", u"c"}},  // any run of CR and LF ends one line
      {"a\r\n", {u"a"}},
      {"\r\na", {u"", u"a"}},
      {"caf\xE9", {u"caf\u00e9"}},                         // Windows-1252 without a mark
      {"\xEF\xBB\xBF" "caf\xC3\xA9 \xE4\xB8\x80", {u"caf\u00e9 \u4E00"}},  // UTF-8 after the mark
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_override_lines(c.file), c.lines) << c.file;
}

TEST(OverrideFile, LogFormOfStrings) {
  struct Case {
    std::u16string s;
    std::string form;
  };
  // override_form is the written form of a string for the log: NULs become two bars, CR and LF
  // become \r and \n, and a star is added when the text is empty or ends in a space, tab or line
  // break, so trailing characters survive being read back.
  const Case cases[] = {
      {u"Seeding", "Seeding"},
      {u"Ratio is:  <= ", "Ratio is:  <= *"},
      {u"tab\t", "tab\t*"},
      {u"", "*"},
      {with_nuls(u"\0Avail.\0Availability\0"), "||Avail.||Availability||"},
      {u"a\r\nb", "a\\r\\nb"},
      {u"a \r\n", "a \\r\\n*"},
  };
  for (const auto& c : cases) EXPECT_EQ(override_form(c.s), std::string(c.form.data(), c.form.size()));
  // The log form is one byte per unit: U+00E9 gives byte 0xE9, and U+4E00, which has no such byte,
  // gives a NUL byte, which is why the expected string is built with an explicit length.
  EXPECT_EQ(override_form(u"\u00e9\u4E00"), std::string("\xE9\0", 2));
}

// ---- packs -----------------------------------------------------------------

std::string raw_deflate(std::string_view data) {
  // A negative window size asks zlib for a raw DEFLATE stream with no header or trailer, the form
  // packs hold; deflateBound sizes the buffer so the single Z_FINISH call can end the stream.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Little-endian, as every pack field is written; the string must already be long enough, since
// operator[] does not grow it.
void put_le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The UTF-8 text a pack holds for a table: each string ends in NUL, NULs
// inside become U+0001.
std::string pack_text(const StringTable& table) {
  // NULs inside a string become U+0001 so the NUL after each string is the only separator; reading
  // a pack turns them back into NULs.
  std::string out;
  for (const auto& s : table) {
    std::u16string t = s;
    for (auto& u : t) u = u == 0 ? u'\u0001' : u;
    out += encode_utf8(t);
    out.push_back('\0');
  }
  return out;
}

struct FixtureLanguage {
  std::string code;
  std::string name;
  std::string text;  // uncompressed
};

// A whole pack; entry fields can be spoiled afterwards at kPackHeaderSize +
// 68 * i + field offset.
std::string make_pack(const std::vector<FixtureLanguage>& languages) {
  // The header and all entries are laid out zeroed first, so each entry's offset is the pack's
  // size just before its stream is appended: streams follow the entry table in entry order, and
  // unused bytes of the code and name fields stay NUL.
  std::string pack(kPackHeaderSize + kPackEntrySize * languages.size(), '\0');
  pack.replace(0, kPackSignature.size(), kPackSignature);
  put_le32(pack, 24, kPackVersion);
  put_le32(pack, 28, static_cast<uint32_t>(languages.size()));
  for (size_t i = 0; i < languages.size(); ++i) {
    const size_t e = kPackHeaderSize + kPackEntrySize * i;
    const std::string z = raw_deflate(languages[i].text);
    pack.replace(e, languages[i].code.size(), languages[i].code);
    pack.replace(e + 4, languages[i].name.size(), languages[i].name);
    // Entry fields: code at 0, name at 4, data offset at 36, compressed size at 40, inflated size
    // at 44, and the SHA-1 of the compressed bytes at 48.
    put_le32(pack, e + 36, static_cast<uint32_t>(pack.size()));
    put_le32(pack, e + 40, static_cast<uint32_t>(z.size()));
    put_le32(pack, e + 44, static_cast<uint32_t>(languages[i].text.size()));
    const Sha1Digest d = sha1(z);
    pack.replace(e + 48, d.size(), std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    pack += z;
  }
  return pack;
}

// Starts from the English table, so every entry is present, and changes four entries, including
// one with characters outside Latin-1 and one NUL-separated list, so a pack is seen to carry both.
StringTable german() {
  StringTable t = english_strings();
  t[6] = u"%s (von %s)";
  t[418] = u"Seeden";
  t[419] = u"Angehalten \u4E00\u0100";
  t[424] = with_nuls(u"Allgemein\0Peers\0St\u00fccke\0Dateien\0Tempo\0Protokoll\0");
  return t;
}

TEST(LanguagePack, EntriesReadBack) {
  const std::string pack =
      make_pack({{"de", "Deutsch", pack_text(german())}, {"ja", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "x"}});
  const auto entries = parse_pack_index(pack);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  // Entries are matched by the key language_key_from_code makes from the two-letter code, and
  // names are stored as UTF-8.
  EXPECT_EQ((*entries)[0].key, language_key_from_code("de"));
  EXPECT_EQ((*entries)[0].name, u"Deutsch");
  EXPECT_EQ((*entries)[1].name, u"\u65E5\u672C\u8A9E");
  const auto table = read_pack_strings(pack, (*entries)[0]);
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, german());
  EXPECT_FALSE(read_pack_strings(pack, (*entries)[1]));  // one string is not a table
}

TEST(LanguagePack, DamagedPacksAreRefused) {
  const std::string good = make_pack({{"de", "Deutsch", pack_text(german())}});
  const size_t e = kPackHeaderSize;
  // With one entry, the compressed stream is all that follows the entry table, so its length is
  // the pack's size less the header and one entry.
  const uint32_t zsize = static_cast<uint32_t>(good.size() - kPackHeaderSize - kPackEntrySize);
  const uint32_t plain = static_cast<uint32_t>(pack_text(german()).size());
  struct Case {
    const char* what;
    std::string pack;
    bool index_ok;  // the header still reads; the entry must not
  };
  auto with = [&](auto change) {
    std::string p = good;
    change(p);
    return p;
  };
  // Spoiling the signature, version, count or a truncated header refuses the whole index; spoiling
  // one entry's data, sizes, offset or digest leaves the index readable but refuses that entry's
  // strings.
  const Case cases[] = {
      {"bad signature", with([](std::string& p) { p[0] = 'X'; }), false},
      {"signature without its NUL", with([](std::string& p) { p[23] = '!'; }), false},
      {"bad version", with([](std::string& p) { put_le32(p, 24, kPackVersion + 1); }), false},
      {"truncated header", good.substr(0, 30), false},
      {"truncated entry table", good.substr(0, kPackHeaderSize + kPackEntrySize - 1), false},
      {"more entries than bytes", with([](std::string& p) { put_le32(p, 28, 0x1FF); }), false},
      {"truncated data", good.substr(0, good.size() - 1), true},
      {"offset past the end", with([&](std::string& p) { put_le32(p, e + 36, 0xFFFFFFF0); }), true},
      {"bad hash", with([&](std::string& p) { p[e + 48] ^= 1; }), true},
      {"data changed", with([](std::string& p) { p.back() ^= 0x40; }), true},
      {"compressed size at the limit", with([&](std::string& p) { put_le32(p, e + 40, kPackSizeLimit); }), true},
      {"inflated size at the limit", with([&](std::string& p) { put_le32(p, e + 44, kPackSizeLimit); }), true},
      {"inflated size too small", with([&](std::string& p) { put_le32(p, e + 44, plain - 1); }), true},
      {"inflated size too large", with([&](std::string& p) { put_le32(p, e + 44, plain + 1); }), true},
      {"inflated size zero", with([&](std::string& p) { put_le32(p, e + 44, 0); }), true},
      {"compressed size short", with([&](std::string& p) {
         // The digest is of the shorter span, so only the cut stream fails.
         put_le32(p, e + 40, zsize - 1);
         const Sha1Digest d = sha1(std::string_view(p).substr(kPackHeaderSize + kPackEntrySize, zsize - 1));
         p.replace(e + 48, 20, std::string_view(reinterpret_cast<const char*>(d.data()), 20));
       }),
       true},
  };
  for (const auto& c : cases) {
    const auto entries = parse_pack_index(c.pack);
    EXPECT_EQ(entries.has_value(), c.index_ok) << c.what;
    if (entries) {
      ASSERT_EQ(entries->size(), 1u) << c.what;
      EXPECT_FALSE(read_pack_strings(c.pack, (*entries)[0])) << c.what;
    }
  }
  // Not DEFLATE at all, with a matching digest.
  std::string garbage = make_pack({{"de", "Deutsch", "x"}});
  // Keeps the header and entry, replaces the stream with four bytes and rewrites their size and
  // digest to match, so only inflating them can fail.
  garbage.resize(kPackHeaderSize + kPackEntrySize);
  garbage += "\xFF\xFF\xFF\xFF";
  put_le32(garbage, e + 40, 4);
  const Sha1Digest d = sha1("\xFF\xFF\xFF\xFF");
  garbage.replace(e + 48, 20, std::string_view(reinterpret_cast<const char*>(d.data()), 20));
  const auto entries = parse_pack_index(garbage);
  ASSERT_TRUE(entries);
  EXPECT_FALSE(read_pack_strings(garbage, (*entries)[0]));
}

TEST(LanguagePack, InflateNeverWritesPastTheAnnouncedSize) {
  const std::string data(1000, 'a');
  const std::string z = raw_deflate(data);
  // The output must be exactly the announced size: one byte less or more, or a stream cut by one
  // byte, gives nothing.
  EXPECT_EQ(inflate_raw_exact(z, 1000), data);
  EXPECT_FALSE(inflate_raw_exact(z, 999));
  EXPECT_FALSE(inflate_raw_exact(z, 1001));
  EXPECT_FALSE(inflate_raw_exact(z.substr(0, z.size() - 1), 1000));
}

// ---- choosing a language -----------------------------------------------------

class LanguageTest : public ::testing::Test {
 protected:
  // The program is placed at bin/corvexia and the settings folder next to it under a fresh
  // temporary folder; strings are reset so a table left by an earlier test cannot leak in.
  void SetUp() override {
    char tmpl[] = "/tmp/cx-lang-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    paths_ = default_language_paths(decode_utf8(dir_ + "/bin/corvexia"), decode_utf8(dir_ + "/settings"));
    install_default_strings();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    install_default_strings();
  }

  void write_pack(const std::string& bytes) {
    ASSERT_TRUE(create_parent_dirs(paths_.pack));
    ASSERT_TRUE(write_whole_file(paths_.pack, bytes));
  }
  void write_override(const std::string& bytes) {
    ASSERT_TRUE(create_parent_dirs(paths_.override_file));
    ASSERT_TRUE(write_whole_file(paths_.override_file, bytes));
  }
  std::string log_file() const { return read_whole_file(paths_.log).value_or("<none>"); }

  LanguageFiles files() {
    // Each LanguageFiles reports warnings through this callback into warnings_, which the tests
    // count.
    return LanguageFiles(paths_, [this](std::u16string_view m) { warnings_.emplace_back(m); });
  }

  std::string dir_;
  LanguagePaths paths_;
  std::vector<std::u16string> warnings_;
};

TEST_F(LanguageTest, PathsOfTheFiles) {
  EXPECT_EQ(wide_to_utf8(paths_.pack), dir_ + "/bin/corvexia.lang");
  EXPECT_EQ(wide_to_utf8(paths_.override_file), dir_ + "/settings/corvexia.lang.txt");
  EXPECT_EQ(wide_to_utf8(paths_.log), dir_ + "/settings/corvexia.log");
}

TEST_F(LanguageTest, NoPackFromLocaleIsEnglish) {
  auto f = files();
  int32_t setting = kLanguageFromLocale;
  // With no pack file the locale's code finds nothing, so the setting is rewritten to 0, meaning
  // English, which is the only language listed, at index 0 with key 0.
  f.load_language(setting, "de");
  EXPECT_EQ(setting, 0);
  EXPECT_EQ(f.language_count(), 1u);
  EXPECT_EQ(f.language_name(0), u"English");
  EXPECT_EQ(f.language_index(0), 0);
  EXPECT_EQ(f.language_index(language_key_from_code("de")), -1);
  EXPECT_EQ(text(418), u"Seeding");
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(log_file(), "<none>");
}

TEST_F(LanguageTest, SettingPicksThePackLanguage) {
  write_pack(make_pack({{"fr", "Fran\xC3\xA7" "ais", pack_text(english_strings())},
                        {"de", "Deutsch", pack_text(german())}}));
  const uint32_t de = language_key_from_code("de");
  struct Case {
    int32_t setting;
    std::string locale;
    int32_t stored;
    std::u16string_view seeding;
  };
  // A from-locale setting becomes the key of the pack language matching the locale's code, or 0
  // when none matches; an explicit key is kept whatever the locale, and a key no entry has falls
  // back to 0.
  const Case cases[] = {
      {kLanguageFromLocale, "de", static_cast<int32_t>(de), u"Seeden"},
      {kLanguageFromLocale, "sv", 0, u"Seeding"},
      {kLanguageFromLocale, "", 0, u"Seeding"},
      {static_cast<int32_t>(de), "sv", static_cast<int32_t>(de), u"Seeden"},
      {0, "de", 0, u"Seeding"},
      {static_cast<int32_t>(language_key_from_code("xx")), "de", 0, u"Seeding"},
  };
  for (const auto& c : cases) {
    install_default_strings();
    auto f = files();
    int32_t setting = c.setting;
    f.load_language(setting, c.locale);
    EXPECT_EQ(setting, c.stored) << c.locale;
    EXPECT_EQ(text(418), c.seeding) << c.locale;
    if (c.stored == static_cast<int32_t>(de)) {
      EXPECT_EQ(text(419), u"Angehalten \u4E00\u0100");
    }
    // Index 0 is English and pack entries follow in file order, so the two pack languages sit at 1
    // and 2.
    EXPECT_EQ(f.language_count(), 3u);
    EXPECT_EQ(f.language_name(1), u"Fran\u00e7ais");
    EXPECT_EQ(f.language_index(de), 2);
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(LanguageTest, DamagedEntryLeavesTheTable) {
  std::string pack = make_pack({{"de", "Deutsch", pack_text(german())}});
  // Flips one bit of the entry's digest, so the index reads but the German strings fail their
  // check.
  pack[kPackHeaderSize + 48] ^= 1;
  write_pack(pack);
  auto f = files();
  ASSERT_TRUE(f.read_pack_index());
  StringTable before = english_strings();
  before[402] = u"Zustand";
  install_strings(before);
  // Index 1 fails its digest and 2 is past the list; neither may touch the table installed just
  // before, which is compared in full below.
  EXPECT_FALSE(f.select_language(1));
  EXPECT_FALSE(f.select_language(2));
  EXPECT_EQ(text(402), u"Zustand");
  EXPECT_EQ(current_strings(), before);
}

TEST_F(LanguageTest, PackTranslationReadingOtherArgumentsKeepsEnglish) {
  StringTable t = german();
  // Reads an int where the English reads a string, so only this entry is refused and the other
  // translations still load.
  t[6] = u"%d (von %s)";
  write_pack(make_pack({{"de", "Deutsch", pack_text(t)}}));
  auto f = files();
  ASSERT_TRUE(f.read_pack_index());
  ASSERT_TRUE(f.select_language(1));
  EXPECT_EQ(text(6), u"%s (of %s)");
  EXPECT_EQ(text(418), u"Seeden");
  // The log lists each refused pair as the English line, then the translation, and the host is
  // warned once with the language-file error text.
  EXPECT_EQ(log_file(),
            "*******\r\nList of translations whose format codes differ from the English text (not used):\r\n"
            "*******\r\n%s (of %s)\r\n%d (von %s)\r\n");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], english_strings()[kStrLanguageFileErrors]);
}

TEST_F(LanguageTest, OverrideOverEnglish) {
  // Lines go in pairs, English then translation; a translation of ? leaves the entry as it was.
  write_override(
      "\xEF\xBB\xBF"
      "Seeding\r\n?\r\n\r\n"
      "Ratio is:  <= *\r\nVerh\xC3\xA4ltnis:  <= *\r\n"
      "Ratio is:  <= *\r\nZweites:  <= *\r\n"
      "Status\r\nZustand\r\n"
      "Status\r\nNochmal\r\n"
      "No such string\r\nKein\r\n"
      "Tab1\r\n*\r\n"  // empty after unescaping: the next line is English again
      "Stopped\r\nAngehalten\r\n"
      "%s (of %s)\r\n%d (von %s)\r\n"
      "Feed:\r\n");  // an English line with no translation after it
  auto f = files();
  // Index 0 selects English, and the override file is still applied on top.
  ASSERT_TRUE(f.select_language(0));
  EXPECT_EQ(text(418), u"Seeding");
  EXPECT_EQ(text(144), u"Verh\u00e4ltnis:  <= ");
  EXPECT_EQ(text(197), u"Zweites:  <= ");  // the same English text matches its next entry
  EXPECT_EQ(text(402), u"Zustand");
  EXPECT_EQ(text(538), u"Nochmal");  // the second "Status"
  EXPECT_EQ(text(186), u"Tab1");
  EXPECT_EQ(text(419), u"Angehalten");
  // Its translation reads an int where the English reads a string, so it is refused and the
  // English stays.
  EXPECT_EQ(text(6), u"%s (of %s)");

  // Five entries are translated here, 144, 197, 402, 419 and 538, so not_found holds kStringCount
  // - 5.
  const LanguageLog& log = f.last_log();
  EXPECT_EQ(log.unknown, (std::vector<std::u16string>{u"No such string"}));
  ASSERT_EQ(log.rejected.size(), 1u);
  EXPECT_EQ(log.rejected[0].second, u"%d (von %s)");
  // Every entry not taken from the file, "Seeding" with its "?" and the
  // rejected one included, is listed; the translated ones are not.
  EXPECT_EQ(log.not_found.size(), kStringCount - 5);
  // The file holds the unknown English lines, the refused translations and the entries not found,
  // each list under a starred heading and separated by blank lines, with strings in their override
  // form.
  const std::string written = log_file();
  EXPECT_TRUE(written.starts_with("*******\r\nList of unknown strings in the language file:\r\n*******\r\n"
                                  "No such string\r\n\r\n\r\n*******\r\nList of translations"))
      << written;
  EXPECT_NE(written.find("\r\n\r\n*******\r\nList of strings not found in the language file:\r\n*******\r\n"),
            std::string::npos);
  EXPECT_NE(written.find("\r\n||Avail.||Availability||\r\n"), std::string::npos);
  EXPECT_NE(written.find("\r\nSeeding\r\n"), std::string::npos);
  EXPECT_NE(written.find("\r\n*\r\n"), std::string::npos);  // the empty entries
  // Entries 144 and 197 were both translated, so their shared English text is not listed as
  // missing.
  EXPECT_EQ(written.find("Ratio is:  <= "), std::string::npos);
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(LanguageTest, OverrideOverPack) {
  write_pack(make_pack({{"de", "Deutsch", pack_text(german())}}));
  write_override("Seeding\r\n?\r\nStatus\r\nZustand\r\n");
  auto f = files();
  ASSERT_TRUE(f.read_pack_index());
  ASSERT_TRUE(f.select_language(1));
  // Over a pack, ? leaves the pack's text, and the Status override reaches only the first entry
  // with that English, 402.
  EXPECT_EQ(text(418), u"Seeden");
  EXPECT_EQ(text(402), u"Zustand");
  EXPECT_EQ(text(538), u"Status");  // the pack's text, equal to the English
  // Over a pack nothing is logged and no log file is written, although most entries are absent
  // from the override file.
  EXPECT_TRUE(f.last_log().empty());
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(log_file(), "<none>");
}

// Texts added after the 539 numbers a pack holds: a pack made for the older
// table still loads, the newer entries stay English there, and the override
// file translates them like any other; a pack short of the 539 is refused.
TEST_F(LanguageTest, NewerEntriesPastAnOlderPackStayEnglishAndTakeOverrides) {
  // The rest of this test relies on the built-in table being longer than a pack's.
  ASSERT_GT(kStringCount, kPackStringCount);
  StringTable older = german();
  older.resize(kPackStringCount);
  StringTable short_one = older;
  short_one.pop_back();
  write_pack(make_pack({{"de", "Deutsch", pack_text(older)}, {"fr", "Kurz", pack_text(short_one)}}));
  write_override("Fetching metadata\r\nMetadaten holen\r\n");
  auto f = files();
  ASSERT_TRUE(f.read_pack_index());
  // Entries past the pack's count keep their English text and are then open to the override file,
  // as entry 539 shows.
  ASSERT_TRUE(f.select_language(1));
  EXPECT_EQ(text(418), u"Seeden");
  EXPECT_EQ(text(539), u"Metadaten holen");
  const StringTable now = current_strings();
  ASSERT_EQ(now.size(), kStringCount);
  for (size_t id = 540; id < kStringCount; ++id) EXPECT_EQ(now[id], english_strings()[id]) << id;
  EXPECT_TRUE(f.last_log().empty());
  // The pack one string short of kPackStringCount is refused, and the table from the first
  // selection stays.
  EXPECT_FALSE(f.select_language(2));
  EXPECT_EQ(text(539), u"Metadaten holen");
}

TEST_F(LanguageTest, SameEnglishLineTwiceMatchesOnce) {
  write_override("Seeding\r\nSeeden\r\nSeeding\r\nNochmal\r\n");
  auto f = files();
  ASSERT_TRUE(f.select_language(0));
  // The first pair uses up the only entry with that English, so the second finds no entry left and
  // is reported as unknown.
  EXPECT_EQ(text(418), u"Seeden");
  EXPECT_EQ(f.last_log().unknown, (std::vector<std::u16string>{u"Seeding"}));
}

TEST(UserLocale, LanguageCodeOfLocaleNames) {
  struct Case {
    std::string_view locale, code;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de"}, {"pt_BR@euro", "pt"}, {"fr", "fr"},  {"EN_us", "en"}, {"C", ""},
      {"POSIX", ""},         {"C.UTF-8", ""},      {"", ""},      {"d3_x", ""},    {"abcdefghi_X", ""},
  };
  // The code is the leading letters, lowercased, cut at '_', '.' or '@'; C and POSIX locales,
  // digits in the code and an overlong code all give an empty code.
  for (const auto& c : cases) EXPECT_EQ(language_code_from_locale(c.locale), c.code) << c.locale;
}

}  // namespace
}  // namespace cx
