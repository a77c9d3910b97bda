#include "platform/net_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "config/error_texts.h"
#include "config/string_table.h"
#include "foundation/text_encoding.h"
#include "net/ipv4.h"

namespace cx {
namespace {

TEST(NetErrors, ErrnosMapOntoTheNumbersTheProtocolsTest) {
  struct Case {
    int err;
    int code;
  };
  const Case cases[] = {
      {0, 0},
      {EAGAIN, kNetWouldBlock},
      {EINPROGRESS, kNetWouldBlock},
      {ECONNRESET, kNetConnectionAborted},
      {EPIPE, kNetConnectionAborted},
      {ETIMEDOUT, kNetTimedOut},
      {ECONNREFUSED, kNetConnectionRefused},
      {EMFILE, kNetTooManySockets},
      {ENFILE, kNetTooManySockets},
      {EADDRINUSE, kNetAddressInUse},
      {EPROTO, kErrorFromErrno | EPROTO},  // no number of its own: kept whole
  };
  for (const Case& c : cases) EXPECT_EQ(net_error_from_errno(c.err), c.code) << "errno " << c.err;
  EXPECT_EQ(kNetWouldBlock, 10035);
  EXPECT_EQ(kNetConnectionAborted, 10053);
  EXPECT_EQ(kNetTimedOut, 10060);
  EXPECT_EQ(kNetConnectionRefused, 10061);
  EXPECT_EQ(kNetHostNotFound, 11001);
}

TEST(NetErrors, Texts) {
  // The platform has only the system's words; the program's own are in the
  // string table (ShownTextsComeFromTheStringTable below).
  EXPECT_EQ(net_error_text(kNetTimedOut), decode_utf8(std::strerror(ETIMEDOUT)));
  EXPECT_EQ(net_error_text(kNetHostNotFound), u"Socket error 11001");
  // Other socket numbers: the system's text for the errno behind them.
  EXPECT_EQ(net_error_text(kNetConnectionRefused), decode_utf8(std::strerror(ECONNREFUSED)));
  EXPECT_EQ(net_error_text(kErrorFromErrno | EPROTO), decode_utf8(std::strerror(EPROTO)));
  // File numbers are passed on, so one call serves any error number.
  EXPECT_EQ(net_error_text(kErrorDiskFull), error_text(kErrorDiskFull));
  EXPECT_EQ(net_error_text(10999), u"Socket error 10999");
}

// The numbers with words of their own take them from the current table, so a
// translation reaches every place that shows them; the rest pass through.
TEST(NetErrors, ShownTextsComeFromTheStringTable) {
  struct EnglishAfter {
    ~EnglishAfter() { install_default_strings(); }
  } english_after;
  struct Case {
    int code;
    std::u16string_view english;
    std::u16string_view translated;
  };
  const Case cases[] = {
      {kNetConnectionAborted, u"connection closed by peer", u"Verbindung vom Peer geschlossen"},
      {kNetHostNotFound, u"hostname not found", u"Rechnername unbekannt"},
      {kNetTimedOut, u"offline (timed out)", u"offline (Zeit abgelaufen)"},
  };
  install_default_strings();
  StringTable table = english_strings();
  for (const Case& c : cases) {
    EXPECT_EQ(shown_error_text(c.code), c.english);
    ASSERT_TRUE(error_string_id(c.code));
    table[*error_string_id(c.code)] = std::u16string(c.translated);
  }
  install_strings(table);
  for (const Case& c : cases) EXPECT_EQ(shown_error_text(c.code), c.translated);
  EXPECT_FALSE(error_string_id(kNetConnectionRefused));
  EXPECT_EQ(shown_error_text(kNetConnectionRefused), net_error_text(kNetConnectionRefused));
  EXPECT_EQ(shown_error_text(kErrorDiskFull), error_text(kErrorDiskFull));
}

TEST(Ipv4, ParsesOnlyPlainDottedQuads) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ip;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x7F000001},     {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF}, {"10.020.3.4", true, 0x0A140304},
      {"256.0.0.1", false, 0},             {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},             {"1.2.3.4 ", false, 0},
      {"", false, 0},                      {"tracker.example", false, 0},
      {"1..2.3", false, 0},                {"0001.2.3.4", false, 0},
      {"-1.2.3.4", false, 0},
  };
  for (const Case& c : cases) {
    auto ip = parse_ipv4(c.text);
    EXPECT_EQ(ip.has_value(), c.ok) << c.text;
    if (c.ok && ip) {
      EXPECT_EQ(*ip, c.ip) << c.text;
    }
  }
  EXPECT_EQ(format_ipv4(0xC0A80102), "192.168.1.2");
}

}  // namespace
}  // namespace cx
