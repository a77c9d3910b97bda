/*
 * Checks the program's own peer id and tracker key: a fixed eight-byte head, then random draws
 * written as base-255 digits each raised by one so that no byte is zero, with the third draw kept
 * as the tracker key. Further tests tie the head to the version and the key's text to fixed-width
 * upper-case hex.
 */
#include "engine/peer_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cx {
namespace {

// Copies bytes [from, to) of the id.
std::vector<uint8_t> bytes(const PeerId& id, size_t from, size_t to) {
  return {id.bytes.begin() + from, id.bytes.begin() + to};
}

TEST(OwnIdentity, FixedHeadThenBase255DigitsPlusOneThenTheKey) {
  const uint32_t draws[] = {0, 0xFFFFFFFF, 0xCAFEF00D};
  size_t next = 0;
  const OwnIdentity id = make_own_identity([&] { return draws[next++]; });
  // Exactly three draws are taken, in order: two fill the tail's digits, then one becomes the key.
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(id.peer_id.raw().substr(0, 8), kOwnPeerIdPrefix);
  EXPECT_EQ(bytes(id.peer_id, 8, 12), (std::vector<uint8_t>{0x82, 0x81, 0x01, 0x01}));
  // 0 has every digit 0.
  EXPECT_EQ(bytes(id.peer_id, 12, 16), (std::vector<uint8_t>{1, 1, 1, 1}));
  // 4294967295 = 0 + 4*255 + 6*255^2 + 4*255^3 (+ 255^4 dropped).
  EXPECT_EQ(bytes(id.peer_id, 16, 20), (std::vector<uint8_t>{1, 5, 7, 5}));
  EXPECT_EQ(id.tracker_key, 0xCAFEF00Du);
}

// The tag's digits are the build's version (project(VERSION)), one per part,
// then the release tag "0"; a peer reading the id sees the version we show.
TEST(OwnIdentity, PrefixDigitsAreTheProgramVersion) {
  std::string digits;
  for (char c : kVersion) {
    if (c != '.') digits += c;
  }
  EXPECT_EQ(kOwnPeerIdPrefix, "-CX" + digits + "0-");
  EXPECT_EQ(digits.size(), 3u) << kVersion;
}

// Zero bytes are counted over the whole id, head included.
TEST(OwnIdentity, RandomTailNeverHoldsAZeroByte) {
  for (int i = 0; i < 2000; ++i) {
    const OwnIdentity id = make_own_identity();
    ASSERT_EQ(id.peer_id.raw().substr(0, 8), kOwnPeerIdPrefix);
    ASSERT_EQ(std::count(id.peer_id.bytes.begin(), id.peer_id.bytes.end(), 0), 0);
  }
}

TEST(OwnIdentity, TrackerKeyIsEightUpperCaseHexDigits) {
  EXPECT_EQ(tracker_key_text(0xCAFEF00D), "CAFEF00D");
  EXPECT_EQ(tracker_key_text(0x1A), "0000001A");
}

}  // namespace
}  // namespace cx
