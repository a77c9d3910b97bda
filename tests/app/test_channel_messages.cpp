// The records of the local channel: the automation record's layout, the
// hand-over payload's rules, and the status dump's line.
#include "app/channel_messages.h"
#include "session/session_rows.h"

#include <gtest/gtest.h>

#include "engine/metainfo.h"
#include "engine/torrent.h"
#include "foundation/sha1.h"

namespace cx {
namespace {

TEST(AutomationRecord, RoundTripsWithFieldsAtTheirFixedOffsets) {
  AutomationRecord r;
  r.command = 3;
  r.argument = 4;
  r.handle = 0x01020304;
  r.output_file = "/tmp/out";
  r.first = "first";
  r.second = std::string(400, 'x');  // cut to leave room for the NUL
  const auto bytes = encode_automation_record(r);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[4], 4);
  EXPECT_EQ(bytes[8], 0x04);
  EXPECT_EQ(bytes[11], 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[12])), "/tmp/out");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[44])), "first");
  EXPECT_EQ(bytes[563], 0);
  const auto back = decode_automation_record(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->command, 3u);
  EXPECT_EQ(back->argument, 4);
  EXPECT_EQ(back->handle, 0x01020304u);
  EXPECT_EQ(back->first, "first");
  EXPECT_EQ(back->second, std::string(259, 'x'));
}

TEST(AutomationRecord, OnlyTheExactSizeIsARecord) {
  std::vector<uint8_t> bytes(kAutomationRecordBytes, 'a');  // strings without a NUL stay in their fields
  const auto r = decode_automation_record(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output_file.size(), 32u);
  EXPECT_EQ(r->first.size(), 260u);
  EXPECT_EQ(r->second.size(), 260u);
  for (size_t size : {size_t{0}, size_t{563}, size_t{565}}) {
    EXPECT_FALSE(decode_automation_record(std::vector<uint8_t>(size))) << size;
  }
}

TEST(HandOver, PayloadRules) {
  const auto both = encode_hand_over(HandOver{u"/a/b.torrent", u"/save"});
  EXPECT_EQ(both.size(), (12 + 1 + 5 + 1) * 2u);
  auto h = decode_hand_over(kHandOverTag, both);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->file, u"/a/b.torrent");
  EXPECT_EQ(h->directory, u"/save");

  EXPECT_TRUE(encode_hand_over(HandOver{}).empty());
  // A path of 511 units plus its NUL fills the 1024-byte cap; 512 does not fit.
  EXPECT_TRUE(decode_hand_over(kHandOverTag, encode_hand_over(HandOver{std::u16string(511, u'a'), u""})));
  EXPECT_FALSE(decode_hand_over(kHandOverTag, encode_hand_over(HandOver{std::u16string(512, u'a'), u""})));

  const std::string ansi("file.torrent\0dir\0", 17);
  h = decode_hand_over(kHandOverTag | 1, std::span(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->file, u"file.torrent");
  EXPECT_EQ(h->directory, u"dir");

  std::vector<uint8_t> no_nul = {'a', 0, 'b', 0};
  EXPECT_FALSE(decode_hand_over(kHandOverTag, no_nul));
  EXPECT_FALSE(decode_hand_over(kAutomationTag, both));
}

TEST(StatusDump, LineFormatAndNameFiltering) {
  Metainfo m;
  std::string info = "d6:lengthi40000e4:name9:a|b\x01" "c.bin12:piece lengthi32768e6:pieces40:" + std::string(40, 'p') + "e";
  const std::string file = "d4:info" + info + "e";
  ASSERT_EQ(read_metainfo(file, m), MetainfoError::kOk);
  TorrentDefaults d;
  Torrent t(std::move(m), u"/nowhere", d, 0);
  t.handle = 7;
  t.download_rate = 1234;  // 40,000 bytes left: 32 seconds
  const std::string line = status_dump_line(make_row(t));
  const std::string hash = t.info_hash().hex();
  std::string upper;
  for (char c : hash) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  EXPECT_EQ(line, "7|" + upper + "|40000|0|1234|0|32|stopped|abc.bin\n");
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

// The detailed status of corvexia-cli: the name in UTF-8 (the documented dump
// keeps the low byte of each unit), the error and the trackers' texts in
// fields of their own, none of them able to break a line or add a field.
TEST(StatusDump, DetailLineCarriesUtf8NamesErrorsAndTrackerTexts) {
  Metainfo m;
  const std::string info = "d6:lengthi40000e4:name12:\xE6\x97\xA5|\xC3\xBC\x01\x0A.bin12:piece lengthi32768e6:pieces40:" +
                           std::string(40, 'p') + "e";
  ASSERT_EQ(read_metainfo("d4:info" + info + "e", m), MetainfoError::kOk);
  TorrentDefaults d;
  Torrent t(std::move(m), u"/nowhere", d, 0);
  t.handle = 3;
  std::string upper = t.info_hash().hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string head = "3|" + upper + "|40000|0|0|0|-1|";

  EXPECT_EQ(status_detail_line(make_row(t)), head + "stopped|||\xE6\x97\xA5\xC3\xBC.bin\n");
  EXPECT_EQ(status_dump_line(make_row(t)), head + "stopped|\xE5\xFC.bin\n");

  t.state_flags |= state::kError;
  t.error_message = u"No space left on device|\r\n";
  t.trackers = {{u"http://a/announce"}, {u"http://b/announce"}};
  t.tracker_status = {u"Connection refused", u"", u"Connection refused"};
  EXPECT_EQ(status_detail_line(make_row(t)), head + "stopped|No space left on device|Connection refused|\xE6\x97\xA5\xC3\xBC.bin\n");

  t.tracker_status = {u"working", u"Tracker error: unregistered"};
  EXPECT_EQ(tracker_summary(t), u"working; Tracker error: unregistered");
  // Trackers that have not answered a running torrent are shown as such.
  t.tracker_status.clear();
  EXPECT_EQ(tracker_summary(t), u"");
  t.state_flags |= state::kRunning;
  EXPECT_EQ(tracker_summary(t), u"no answer yet");
}

}  // namespace
}  // namespace cx

#include "app/headless.h"

namespace cx {
namespace {

// The terminal line: the name fills 30 columns by display width, the estimate
// waits for the rates to settle and says what it measures.
TEST(TerminalStatusLine, NameColumnsAndLabelledEstimate) {
  Metainfo m;
  const std::string info = "d6:lengthi40000e4:name10:\xE6\x97\xA5\xE6\x9C\xAC.bin12:piece lengthi32768e6:pieces40:" +
                           std::string(40, 'p') + "e";
  ASSERT_EQ(read_metainfo("d4:info" + info + "e", m), MetainfoError::kOk);
  TorrentDefaults d;
  Torrent t(std::move(m), u"/nowhere", d, 0);
  t.state_flags |= state::kRunning | state::kManaged;
  t.download_rate = 1000;  // 40 s left
  std::string line = terminal_status_line(make_row(t), false);
  // 8 columns of name, 22 of padding: 10 bytes and 22 spaces.
  EXPECT_EQ(line.substr(0, 10 + 22 + 2), "\xE6\x97\xA5\xE6\x9C\xAC.bin" + std::string(22, ' ') + " [") << line;
  EXPECT_NE(line.find(" eta -- Downloading"), std::string::npos) << line;
  line = terminal_status_line(make_row(t), true);
  EXPECT_NE(line.find(" eta 0:00:40 Downloading"), std::string::npos) << line;
  t.download_rate = 1;
  EXPECT_NE(terminal_status_line(make_row(t), true).find(" eta 11:06:40 "), std::string::npos);
}

}  // namespace
}  // namespace cx
