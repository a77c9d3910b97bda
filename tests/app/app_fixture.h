// Small complete torrents on disk and an engine-wait helper for the
// application tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "config/settings.h"
#include "foundation/bvalue.h"
#include "foundation/sha1.h"

namespace cx {
namespace {

// Piece length of the generated torrents, 16 KiB.
constexpr uint32_t kPiece = 16384;

// Writes `name` with `size` bytes under `dir` and its single-file .torrent.
inline std::string make_torrent(const std::string& dir, const std::string& name, size_t size) {
  std::string data(size, '\0');
  // A fixed pattern offset by the name's length, so files with names of different lengths get
  // different contents and hashes.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + name.size()) & 0xFF);
  std::ofstream(dir + "/" + name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  std::string pieces;
  // The last piece may be shorter, because substr stops at the end of the data; a size of 0 gives
  // an empty pieces string.
  for (size_t off = 0; off < size; off += kPiece) {
    const Sha1Digest d = sha1(std::string_view(data).substr(off, kPiece));
    pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  BValue info = BValue::dict();
  info.insert("length").set_integer(static_cast<int64_t>(size));
  info.insert("name").set_string(name);
  info.insert("piece length").set_integer(kPiece);
  info.insert("pieces").set_string(pieces);
  BValue top = BValue::dict();
  top.insert("info") = std::move(info);
  const std::string path = dir + "/" + name + ".torrent";
  const std::string bytes = bencode(top);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline Settings quiet_settings() {
  Settings s;
  // EXPECT_TRUE marks a rejected key as a test failure but still returns the settings.
  EXPECT_TRUE(settings_set_text(s, "dht", u"0"));
  EXPECT_TRUE(settings_set_text(s, "net.low_cpu", u"0"));
  EXPECT_TRUE(settings_set_text(s, "upnp", u"0"));
  return s;
}

// Polls `done` every 20 ms for up to 10 s.
inline bool wait_until(const std::function<bool()>& done) {
  // 500 rounds of 20 ms make the 10 s; done is checked before each sleep, so a condition that
  // already holds returns at once.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace
}  // namespace cx
