// ipfilter.dat: which lines give ranges, which addresses they block, and
// when the file is read again.
#include "net/ip_filter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/text_encoding.h"
#include "net/ipv4.h"
#include "platform/files.h"

namespace cx {
namespace {

uint32_t ip(const char* text) { return parse_ipv4(text).value(); }

TEST(IpFilter, WhichLinesCount) {
  const auto r = parse_ip_filter(
      "10.0.0.0 - 10.255.255.255 , 000 , private\r\n"
      "1.2.3.0-1.2.3.255\n"
      "  4.4.4.4 - 4.4.4.5\n"        // leading spaces: skipped
      "# comment\n"
      "1.2.3.256 - 1.2.3.300\n"      // not addresses
      "5.5.5.5\n"                    // one address only
      "6.6.6.6x - 6.6.6.7\n"         // the character after the first token ends it
      "7.7.7.7.7 - 7.7.7.8\n"        // five numbers
      "8.8.8.8 9.9.9.9");            // last line without a line feed
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {ip("10.0.0.0"), ip("10.255.255.255")},
      {ip("1.2.3.0"), ip("1.2.3.255")},
      {ip("6.6.6.6"), ip("6.6.6.7")},
      {ip("8.8.8.8"), ip("9.9.9.9")},
  };
  EXPECT_EQ(r, want);
}

TEST(IpFilter, BlocksEveryAddressOfEveryRangeAndRereadsOnlyChangedFiles) {
  char tmpl[] = "/tmp/cx-ipf-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::u16string file = decode_utf8(dir + "/ipfilter.dat");
  ASSERT_TRUE(write_whole_file(file,
                               "10.0.0.0 - 10.255.255.255 , 000 , private\n"
                               "1.0.0.0 - 1.255.255.255\n"
                               "1.2.0.0 - 1.2.0.255\n"
                               "3.0.0.9 - 3.0.0.1\n"));  // backwards: blocks nothing
  IpFilter f;
  EXPECT_EQ(f.load(file), u"Loaded ipfilter.dat (4 entries)");
  EXPECT_TRUE(f.blocked(ip("10.1.2.3")));
  EXPECT_FALSE(f.blocked(ip("11.0.0.0")));
  EXPECT_TRUE(f.blocked(ip("1.1.0.0")));
  // Inside the wide range past the end of a narrower one that starts later:
  // still blocked.
  EXPECT_TRUE(f.blocked(ip("1.3.0.0")));
  EXPECT_FALSE(f.blocked(ip("3.0.0.5")));
  EXPECT_FALSE(f.blocked(ip("0.0.0.1")));

  EXPECT_FALSE(f.load(file));  // unchanged: not read again, nothing logged
  ASSERT_TRUE(write_whole_file(file, "2.0.0.0 - 2.0.0.255\n"));
  const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/ipfilter.dat").c_str(), later, 0), 0);
  EXPECT_EQ(f.load(file), u"Loaded ipfilter.dat (1 entries)");
  EXPECT_FALSE(f.blocked(ip("10.1.2.3")));
  EXPECT_TRUE(f.blocked(ip("2.0.0.7")));

  std::filesystem::remove(dir + "/ipfilter.dat");
  EXPECT_EQ(f.load(file), u"Loaded ipfilter.dat (0 entries)");
  EXPECT_FALSE(f.blocked(ip("2.0.0.7")));
  EXPECT_FALSE(f.load(file));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cx
