#include "engine/client_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

// The first bytes as given, the rest filled with `fill`.
PeerId id_of(std::string_view head, char fill = 'x') {
  PeerId id;
  id.bytes.fill(static_cast<uint8_t>(fill));
  std::copy_n(head.begin(), std::min<size_t>(head.size(), 20), id.bytes.begin());
  return id;
}

struct Case {
  std::string_view head;
  char fill;
  std::u16string_view name;
};

class ClientNameCase : public ::testing::TestWithParam<Case> {};

TEST_P(ClientNameCase, Decodes) {
  const Case& c = GetParam();
  EXPECT_EQ(encode_utf8(client_name(id_of(c.head, c.fill))), encode_utf8(c.name)) << c.head;
}

INSTANTIATE_TEST_SUITE_P(
    KnownForms, ClientNameCase,
    ::testing::Values(
        // dash, two letters, four version characters, dash
        Case{"-AZ2304-", 'x', u"Azureus/2304"}, Case{"-lt0C20-", 'x', u"libtorrent/0C20"},
        Case{"-LT0C20-", 'x', u"libtorrent/0C20"}, Case{"-TR1230-", 'x', u"Transmission/1230"},
        Case{"-ZT1200-", 'x', u"ZipTorrent/1200"}, Case{"-QQ1234-", 'x', u"Unknown QQ/1234"},
        Case{"-CX1310-", 'x', u"Corvexia/1310"}, Case{"-CX1310-xxxxxxxxUDP0", 'x', u"Fake BitComet"},
        Case{"-AZ2304-xxxxxxxxUDP0", 'x', u"Azureus/2304"},
        // letter, three version characters, two dashes
        Case{"S587--", 'x', u"Shadow/587"}, Case{"A252--", 'x', u"ABC/252"}, Case{"T03A--", 'x', u"BitTornado/03A"},
        Case{"U800--", 'x', u"UPnP/800"}, Case{"Q123--", 'x', u"Unknown Q/123"},
        // the rest, first match wins
        Case{std::string_view("exbc\x00\x3B", 6), 'x', u"BitComet/0059"}, Case{"exbc\xFF\x07", 'x', u"BitComet/25507"},
        Case{"M4-0-2--", 'x', u"Mainline 4.0.2"}, Case{"Mbrst1-2-3", 'x', u"Burst! 1.2.3"},
        Case{"-G3abcde", 'x', u"G3 Torrent"}, Case{"-ML2.7.2", 'x', u"MLdonkey 2.7.2"},
        // unrecognised: the bytes themselves, up to a zero
        Case{"ABCDEFGHIJKLMNOPQRST", 'x', u"ABCDEFGHIJKLMNOPQRST"}, Case{"abc\xE9", '\0', u"abc\u00E9"},
        Case{"", '\0', u""},
        // a zero byte inside a recognised form ends the text there
        Case{std::string_view("-Q\0" "1234-", 8), 'x', u"Unknown Q"}));

TEST(ClientName, DashFormWinsOverTheOthers) {
  // Also shaped like the letter form (dashes at 4 and 5) and like MLdonkey.
  EXPECT_EQ(client_name(id_of("-ML1--1-")), u"Unknown ML/1--1");
}

}  // namespace
}  // namespace cx
