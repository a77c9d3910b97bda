// A torrent added from a magnet link: held without metadata, then given the
// info dictionary peers sent and carried on as if added from a file.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "config/language.h"
#include "engine/magnet_link.h"
#include "engine/torrent_fixture.h"
#include "platform/files.h"

namespace cx {
namespace {

using testing_support::TorrentFixture;

// Piece length used by info_for, both for slicing the data and in the "piece length" key.
constexpr uint32_t kPiece = 16384;

class TorrentMetadata : public TorrentFixture {
 protected:
  // A single-file info dictionary over `data`, as peers would send it.
  static std::string info_for(const std::string& name, const std::string& data) {
    // Raw 20-byte SHA-1 digests of each kPiece slice are appended back to back; substr clamps the
    // tail, so 3 * kPiece + 100 bytes gives four digests and an 80-byte pieces string.
    std::string pieces;
    for (size_t off = 0; off < data.size(); off += kPiece) {
      const Sha1Digest d = sha1(std::string_view(data).substr(off, kPiece));
      pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    // The keys are written in bencode's sorted order, with each string length-prefixed, so hashing
    // these bytes gives the same info hash that a parser would compute.
    return "d6:lengthi" + std::to_string(data.size()) + "e4:name" + std::to_string(name.size()) + ":" + name +
           "12:piece lengthi" + std::to_string(kPiece) + "e6:pieces" + std::to_string(pieces.size()) + ":" + pieces +
           "e";
  }
  static std::string random_bytes(size_t n) {
    // A fixed seed of 42 makes the data, and therefore the info hash, identical on every run; each
    // char keeps only the low byte of next().
    Mt19937 rng;
    rng.init_genrand(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng.next());
    return s;
  }
  static InfoHash hash_of(const std::string& info) {
    InfoHash h;
    // The info hash is the SHA-1 of the bencoded info bytes, the same value read_metainfo reports
    // in MetainfoError-free parses.
    h.bytes = sha1(info);
    return h;
  }
  Torrent& add_magnet(const InfoHash& hash, std::u16string name, TrackerTiers tiers = {}) {
    auto t = Torrent::without_metadata(hash, std::move(name), std::move(tiers), decode_utf8(dir_), TorrentDefaults{},
                                       clock_.unix_seconds());
    // The kept .torrent for the arriving metadata is written under dir_/torrents.
    t->metadata_torrent_folder = decode_utf8(dir_ + "/torrents");
    return manager_.add(std::move(t), false);
  }
};

TEST_F(TorrentMetadata, NameFromTheLinkElseTheHash) {
  MagnetLink named;
  // The "+" in dn is decoded as a space.
  ASSERT_EQ(parse_magnet_link("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Some+Name", named),
            MagnetError::kOk);
  EXPECT_EQ(magnet_display_name(named), u"Some Name");
  MagnetLink bare;
  // The hash is given in upper case, yet the fallback name comes out in lower case.
  ASSERT_EQ(parse_magnet_link("magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567", bare), MagnetError::kOk);
  EXPECT_EQ(magnet_display_name(bare), u"0123456789abcdef0123456789abcdef01234567");
}

TEST_F(TorrentMetadata, WithoutMetadataItRunsButIsNeverComplete) {
  // Any hash works here, because no metadata is ever supplied.
  Torrent& t = add_magnet(hash_of("x"), u"wanted");
  EXPECT_TRUE(t.needs_metadata());
  EXPECT_EQ(t.display_name(), u"wanted");
  EXPECT_EQ(t.piece_count(), 0u);
  EXPECT_TRUE(t.layout().files().empty());
  manager_.force_start(t);
  EXPECT_TRUE(t.has(state::kRunning));
  EXPECT_FALSE(t.complete());
  EXPECT_EQ(t.progress_permille(), 0u);
  // "[F]" appears because the torrent was force-started.
  EXPECT_EQ(t.status_text(), u"Fetching metadata [F]");
  // Owed "started", not "completed": it holds nothing.
  EXPECT_EQ(t.tracker_events, 0u);
  // Three seconds pass without a finished notice, since a torrent with no pieces never counts as
  // complete.
  for (int i = 0; i < 3; ++i) second();
  EXPECT_EQ(hooks_.finished, 0);
}

// The words of a magnet torrent are entries of the string table added for
// them: a language file's translation reaches the status column, the log
// line of the arrival of the metadata and the refusal of a link.
TEST_F(TorrentMetadata, ItsTextsFollowTheLanguageFile) {
  struct EnglishAfter {
    // The destructor restores the default strings even when an ASSERT leaves the test early, so
    // later tests see English.
    ~EnglishAfter() { install_default_strings(); }
  } english_after;
  const LanguagePaths paths =
      default_language_paths(decode_utf8(dir_ + "/bin/corvexia"), decode_utf8(dir_ + "/settings"));
  ASSERT_TRUE(create_parent_dirs(paths.override_file));
  // Lines alternate between an English string and its replacement. The literal is split after \xFC
  // because a hex escape would otherwise also consume the hex digit c that follows.
  ASSERT_TRUE(write_whole_file(paths.override_file,
                               "Fetching metadata [F]\nHole Metadaten [F]\n"
                               "%s: metadata received (%d pieces)\n%s: Metadaten da (%d St\xFC" "cke)\n"
                               "magnet link too long\nMagnet-Link zu lang\n"));
  LanguageFiles files(paths, [](std::u16string_view) {});
  ASSERT_TRUE(files.select_language(0));
  // No unknown or rejected entries shows that all three replacements were accepted.
  ASSERT_TRUE(files.last_log().unknown.empty());
  ASSERT_TRUE(files.last_log().rejected.empty());

  const std::string data = random_bytes(3 * kPiece + 100);
  const std::string info = info_for("f.bin", data);
  Torrent& t = add_magnet(hash_of(info), u"f.bin");
  manager_.force_start(t);
  EXPECT_EQ(t.status_text(), u"Hole Metadaten [F]");
  Metainfo meta;
  const std::string bytes = torrent_file_from_info(info, t.trackers);
  ASSERT_EQ(read_metainfo(bytes, meta), MetainfoError::kOk);
  ASSERT_TRUE(manager_.supply_metadata(t, meta, bytes));
  // The 3 * kPiece + 100 bytes make three whole pieces and a 100-byte tail, so four pieces are
  // reported.
  const std::u16string arrived = u"f.bin: Metadaten da (4 St\u00fccke)";
  EXPECT_NE(std::find(hooks_.logs.begin(), hooks_.logs.end(), arrived), hooks_.logs.end());
  EXPECT_EQ(magnet_error_text(MagnetError::kTooLong), u"Magnet-Link zu lang");

  // Restoring the defaults brings the English text back, proving the replacement came from the
  // language file.
  install_default_strings();
  EXPECT_EQ(magnet_error_text(MagnetError::kTooLong), u"magnet link too long");
}

TEST_F(TorrentMetadata, MetadataMakesItAnOrdinaryTorrent) {
  const std::string data = random_bytes(3 * kPiece + 100);
  const std::string info = info_for("f.bin", data);
  Torrent& t = add_magnet(hash_of(info), u"f.bin", {{u"http://127.0.0.1:9/announce"}});
  // Kept so it can be shown that the handle survives the metadata.
  const uint32_t id = t.handle;
  manager_.start_managed(t);
  manager_.begin_running(t);
  const std::string bytes = torrent_file_from_info(info, t.trackers);
  Metainfo meta;
  ASSERT_EQ(read_metainfo(bytes, meta), MetainfoError::kOk);
  // An equal hash means torrent_file_from_info embedded the info bytes unchanged.
  EXPECT_EQ(meta.info_hash, t.info_hash());  // the bytes kept exactly
  ASSERT_EQ(meta.trackers.size(), 1u);

  ASSERT_TRUE(manager_.supply_metadata(t, meta, bytes));
  EXPECT_FALSE(t.needs_metadata());
  EXPECT_EQ(t.handle, id);
  EXPECT_EQ(t.piece_count(), 4u);
  EXPECT_EQ(t.layout().files().size(), 1u);
  EXPECT_TRUE(t.has(state::kRunning) && t.has(state::kChecked));
  EXPECT_FALSE(t.complete());
  // No "[F]": this torrent was started through start_managed.
  EXPECT_EQ(t.status_text(), u"Downloading");
  // Its .torrent is kept, byte for byte, and names the torrent, once the
  // disk thread has written it.
  ASSERT_TRUE(pump([&] { return !t.torrent_file_path.empty(); }));
  EXPECT_EQ(t.torrent_file_path, decode_utf8(dir_ + "/torrents/f.bin.torrent"));
  std::ifstream in(dir_ + "/torrents/f.bin.torrent", std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, bytes);
  // Once only.
  EXPECT_FALSE(manager_.supply_metadata(t, meta, bytes));
}

// A taken name gets a number; a folder that cannot be made is logged and
// the torrent carries on without a kept copy.
TEST_F(TorrentMetadata, TheKeptCopyTakesAFreeNameOrIsLoggedAsLost) {
  const std::string data = random_bytes(kPiece + 5);
  const std::string info = info_for("g.bin", data);
  const std::string bytes = torrent_file_from_info(info, {});
  Metainfo meta;
  ASSERT_EQ(read_metainfo(bytes, meta), MetainfoError::kOk);
  std::filesystem::create_directories(dir_ + "/torrents");
  // Occupying g.bin.torrent forces the kept copy onto the next free name.
  std::ofstream(dir_ + "/torrents/g.bin.torrent") << "taken";
  Torrent& numbered = add_magnet(hash_of(info), u"g.bin");
  manager_.force_start(numbered);
  ASSERT_TRUE(manager_.supply_metadata(numbered, meta, bytes));
  ASSERT_TRUE(pump([&] { return !numbered.torrent_file_path.empty(); }));
  // The number goes before the .torrent extension.
  EXPECT_EQ(numbered.torrent_file_path, decode_utf8(dir_ + "/torrents/g.bin.1.torrent"));

  const std::string other = info_for("h.bin", data);
  const std::string other_bytes = torrent_file_from_info(other, {});
  ASSERT_EQ(read_metainfo(other_bytes, meta), MetainfoError::kOk);
  Torrent& lost = add_magnet(hash_of(other), u"h.bin");
  // A plain file stands where a folder would be needed, so the folder beneath it cannot be
  // created.
  std::ofstream(dir_ + "/not-a-folder") << "file";
  lost.metadata_torrent_folder = decode_utf8(dir_ + "/not-a-folder/torrents");
  manager_.force_start(lost);
  ASSERT_TRUE(manager_.supply_metadata(lost, meta, other_bytes));
  const std::u16string logged = u"Unable to save .torrent to '" + lost.metadata_torrent_folder + u"/h.bin.torrent'.";
  // The failure is reported from the disk thread, so the log line is awaited with pump.
  ASSERT_TRUE(pump([&] { return std::find(hooks_.logs.begin(), hooks_.logs.end(), logged) != hooks_.logs.end(); }));
  EXPECT_TRUE(lost.torrent_file_path.empty());
  EXPECT_FALSE(lost.needs_metadata());
  EXPECT_TRUE(lost.has(state::kRunning) && lost.has(state::kChecked));
  // Losing the kept copy does not stop the torrent; "[F]" comes from its forced start.
  EXPECT_EQ(lost.status_text(), u"Downloading [F]");
}

TEST_F(TorrentMetadata, DataAlreadyThereIsCheckedFirst) {
  const std::string data = random_bytes(2 * kPiece + 7);
  const std::string info = info_for("have.bin", data);
  // The data is written at dir_/have.bin, where the magnet torrent will look for it by name.
  std::ofstream(dir_ + "/have.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  Torrent& t = add_magnet(hash_of(info), u"have.bin");
  manager_.force_start(t);
  const std::string bytes = torrent_file_from_info(info, {});
  Metainfo meta;
  ASSERT_EQ(read_metainfo(bytes, meta), MetainfoError::kOk);
  ASSERT_TRUE(manager_.supply_metadata(t, meta, bytes));
  // Stopped for the check, which begins once the close of its files is
  // done, and running again after it.
  EXPECT_FALSE(t.has(state::kRunning));
  // All three pieces of 2 * kPiece + 7 bytes verify, so the torrent comes back running and
  // complete.
  ASSERT_TRUE(pump([&] { return t.has(state::kRunning); }));
  EXPECT_TRUE(t.complete());
}

}  // namespace
}  // namespace cx
