// The allocator's report read into heap statistics: bins of all arenas
// merged by size, the report's own free totals (not the per-arena ones).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/heap_statistics.h"

namespace cx {
namespace {

TEST(HeapStatistics, ReportBinsMergeAcrossArenasAndTotalsComeFromTheTop) {
  // A report of two arenas: both have a 17–32 bin, the first also has an empty bin and an unsorted
  // entry, and the top-level totals come after both heaps.
  const char* report =
      "<malloc version=\"1\">\n"
      "<heap nr=\"0\">\n<sizes>\n"
      "  <size from=\"17\" to=\"32\" total=\"64\" count=\"2\"/>\n"
      "  <size from=\"33\" to=\"48\" total=\"0\" count=\"0\"/>\n"
      "  <unsorted from=\"1000\" to=\"1000\" total=\"1000\" count=\"1\"/>\n"
      "</sizes>\n"
      "<total type=\"fast\" count=\"2\" size=\"64\"/>\n"
      "<total type=\"rest\" count=\"1\" size=\"1000\"/>\n"
      "</heap>\n"
      "<heap nr=\"1\">\n<sizes>\n"
      "  <size from=\"17\" to=\"32\" total=\"96\" count=\"3\"/>\n"
      "  <size from=\"4000\" to=\"4096\" total=\"4096\" count=\"1\"/>\n"
      "</sizes>\n"
      "<total type=\"fast\" count=\"3\" size=\"96\"/>\n"
      "<total type=\"rest\" count=\"1\" size=\"4096\"/>\n"
      "</heap>\n"
      "<total type=\"fast\" count=\"5\" size=\"160\"/>\n"
      "<total type=\"rest\" count=\"2\" size=\"5096\"/>\n"
      "<total type=\"mmap\" count=\"4\" size=\"9999999\"/>\n"
      "<system type=\"current\" size=\"270336\"/>\n"
      "</malloc>\n";
  const HeapStatistics s = parse_malloc_report(report);
  // The two 17–32 bins merge into one block of size 32 with count 2 + 3 = 5; the 4000–4096 bin
  // gives the second block, while the empty bin and the unsorted entry give none.
  ASSERT_EQ(s.blocks.size(), 2u);
  EXPECT_EQ(s.blocks[0].size, 32u);
  EXPECT_EQ(s.blocks[0].count, 5u);
  EXPECT_FALSE(s.blocks[0].used);
  EXPECT_EQ(s.blocks[1].size, 4096u);
  // The free figures come from the top-level fast and rest totals, 5 + 2 = 7 blocks and 160 + 5096
  // = 5256 bytes; the mmap total is not counted.
  EXPECT_EQ(s.free_blocks, 7u);
  EXPECT_EQ(s.free_bytes, 5256u);
  // The report gives no used figures, so used_blocks stays zero.
  EXPECT_FALSE(s.used_blocks);

  // Damaged or cut reports give what they hold, nothing more.
  for (const char* bad : {"", "<malloc", "<size to=\"x\" count=\"1\"/>", "<total type=\"fast\" count=\"1\"",
                          "<size from=\"1\" to=\"99999999999999999999999\" count=\"1\"/>"}) {
    const HeapStatistics b = parse_malloc_report(bad);
    EXPECT_TRUE(b.blocks.empty()) << bad;
    EXPECT_EQ(b.free_blocks, 0u) << bad;
  }
}

TEST(HeapStatistics, TheRunningProcessReportsItsHeap) {
  std::vector<std::unique_ptr<char[]>> held;
  // 200 live blocks of 100 to 299 bytes, kept held so that at least 20,000 bytes are in use while
  // the statistics are read.
  for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<char[]>(100 + static_cast<size_t>(i)));
  const HeapStatistics s = read_heap_statistics();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)s;  // the sanitizer's allocator keeps its own books
#else
  EXPECT_GT(s.used_bytes, 200u * 100u);
#endif
}

}  // namespace
}  // namespace cx
