/*
 * Tests the country table, which maps two-letter codes, numeric country codes and host-name
 * endings to an index in its list of flags. The built-in list is keyed by both code and number. A
 * flags.conf text adds domain|code rules and, when it lists any bare codes, replaces the built-in
 * list and drops the numeric keys. Loading from a file returns false and leaves the table as it
 * was when the file is missing or larger than kMaxFlagsConfBytes.
 */
#include "engine/country_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

TEST(CountryTable, BuiltInTableKeysEachCountryByCodeAndNumber) {
  const CountryTable table;
  ASSERT_EQ(table.size(), kBuiltInCountryCount);
  struct Row {
    const char* code;
    int number;
    int index;
  };
  // Rows sample both ends of the table and the entries around "00", the no-country entry, which
  // sits between "US" and "YU" by index.
  for (const Row& r : {Row{"AR", 32, 0}, Row{"AW", 533, 3}, Row{"DE", 276, 13}, Row{"TW", 158, 54},
                       Row{"UK", 826, 56}, Row{"US", 840, 57}, Row{"00", 0, 58}, Row{"YU", 891, 59},
                       Row{"ZA", 710, 60}}) {
    EXPECT_EQ(table.index_of_number(r.number), r.index) << r.code;
    EXPECT_EQ(table.index_of_code(r.code), r.index) << r.code;
    EXPECT_EQ(table.code_at(static_cast<size_t>(r.index)), r.code);
  }
  // Every entry reaches itself through its code.
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table.index_of_code(table.code_at(i)), static_cast<int>(i));
  // 826 reaches the "UK" entry, while "GB" is not a code in the table at all.
  EXPECT_EQ(table.index_of_number(826), table.index_of_code("UK"));
  EXPECT_EQ(table.index_of_number(999), -1);
  EXPECT_EQ(table.index_of_number(4095), -1);
  EXPECT_EQ(table.index_of_code("GB"), -1);
  // code_key packs two characters with the first in the high byte: 'U' * 256 + 'S'.
  EXPECT_EQ(CountryTable::code_key("US"), 'U' * 256 + 'S');
}

TEST(CountryTable, HostNameEndings) {
  CountryTable table;
  // Lines of the form domain|code tie a domain to a code; with no bare codes in the text, the
  // built-in list is kept.
  table.apply_flags_conf("\nbigisp.net|DE\nexample.com|SE\n");
  // The flags.conf above has no codes, so the built-in table stays.
  const int de = table.index_of_code("DE"), us = table.index_of_code("US"), none = table.index_of_code("00");
  struct Row {
    const char* host;
    int index;
  };
  for (const Row& r : {
           Row{"p5089a1c2.dip0.example.de", de},
           Row{"HOST.EXAMPLE.De", de},
           Row{"de", de},
           Row{"host.co.uk", table.index_of_code("UK")},
           Row{"host.mit.edu", us},
           Row{"www.agency.GOV", us},
           Row{"cable-1-2-3.bigisp.net", de},
           Row{"a.b.example.com", table.index_of_code("SE")},
           Row{"cable.BIGISP.NET", none},  // the domain list is matched exactly
           Row{"dsl.other.com", none},
           Row{"com", none},
           Row{".com", none},
           Row{"host.example.gb", -1},      // not in the table
           Row{"host.example.info", -1},    // four letters: only two-letter codes exist
           Row{"host.example.museum", -1},  // more than four letters
           Row{"host.example.d3", -1},
           Row{"host.example.de.", -1},
           Row{"", -1},
       }) {
    // A host matching a flags.conf domain, compared case-sensitively, takes that domain's code;
    // otherwise the last label decides, case-insensitively: a two-letter code in the table, edu
    // and gov for US, com and net for "00", anything else or a trailing dot gives -1.
    EXPECT_EQ(table.index_of_host(r.host), r.index) << r.host;
  }
}

TEST(CountryTable, FlagsConfCodesReplaceTheBuiltInTable) {
  CountryTable table;
  table.apply_flags_conf(
      "# flags for the peer list\r\n"
      "US DEU\tFR\r\n"
      "# comments may appear anywhere\r\n"
      "  SE  \r\n"
      "\r\n"
      "telecom.net|FRance\r\n"
      "no bar on this line\r\n"
      "# commented.net|US\r\n"
      "short.net|X\r\n");
  // Only US, DE, FR and SE become entries, indexed in the order they appear.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table.index_of_code("US"), 0);
  EXPECT_EQ(table.index_of_code("DE"), 1);  // only two characters of a word count
  EXPECT_EQ(table.index_of_code("FR"), 2);
  EXPECT_EQ(table.index_of_code("SE"), 3);
  // The numeric keys went with the built-in table.
  EXPECT_EQ(table.index_of_number(840), -1);
  // The rule's code "FRance" is cut to FR, index 2.
  EXPECT_EQ(table.index_of_host("adsl.telecom.net"), 2);
  EXPECT_EQ(table.index_of_host("a.short.net"), -1);  // 00 is not in this table
  EXPECT_EQ(table.index_of_host("a.commented.net"), -1);
}

TEST(CountryTable, LoadsTheFileWhenPresent) {
  // mkdtemp replaces the XXXXXX with a fresh name and creates the directory, so the test writes
  // only into its own directory.
  char tmpl[] = "/tmp/cx-flags-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/flags.conf";
  CountryTable table;
  // No file yet: false, and the built-in table is kept.
  EXPECT_FALSE(table.load_flags_conf(decode_utf8(path)));
  EXPECT_EQ(table.size(), kBuiltInCountryCount);

  // The std::ofstream temporary is flushed and closed at the end of the statement, so the file is
  // complete before it is loaded.
  std::ofstream(path) << "NL BE\n";
  EXPECT_TRUE(table.load_flags_conf(decode_utf8(path)));
  EXPECT_EQ(table.size(), 2u);
  // BE is the second code in the file, so index 1.
  EXPECT_EQ(table.index_of_host("host.example.be"), 1);

  // One byte over kMaxFlagsConfBytes: the file is refused whole and a fresh table keeps the
  // built-in list.
  std::ofstream(path) << std::string(kMaxFlagsConfBytes + 1, 'A');
  CountryTable untouched;
  EXPECT_FALSE(untouched.load_flags_conf(decode_utf8(path)));
  EXPECT_EQ(untouched.size(), kBuiltInCountryCount);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cx
