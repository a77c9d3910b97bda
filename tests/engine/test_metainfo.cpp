/*
 * Tests read_metainfo, which parses a bencoded torrent into a Metainfo holding its name, files,
 * sizes, piece hashes, trackers, DHT nodes and the info hash taken over the info dictionary's
 * bytes as they stand. Most cases start from a valid single-file torrent built by make_torrent,
 * whose edit callback changes the root or info dictionary before encoding, so each case shows one
 * departure from a good file and the MetainfoError it yields. Path sanitising and de-duplication,
 * padding entries, code-page names, the info bytes kept for serving in slices, and merge_trackers
 * are covered as well.
 */
#include "engine/metainfo.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/bvalue.h"
#include "foundation/sha1.h"

namespace cx {
namespace {

// A valid single-file torrent of `length` bytes; `edit` changes it first.
std::string make_torrent(uint64_t length, uint32_t piece_length = 16384,
                         const std::function<void(BValue& root, BValue& info)>& edit = nullptr) {
  BValue root = BValue::dict();
  root.insert("announce").set_string("http://tracker.example/announce");
  // Built apart and moved in last: a reference into a dictionary does not
  // survive later inserts into it.
  BValue info = BValue::dict();
  info.insert("name").set_string("file.bin");
  info.insert("piece length").set_integer(piece_length);
  info.insert("length").set_integer(static_cast<int64_t>(length));
  // Ceiling division: 40000 bytes in 16384-byte pieces is 3 pieces, so "pieces" holds 60 bytes of
  // 20-byte hashes; a length of 0 gives no pieces and an empty string.
  uint64_t pieces = (length + piece_length - 1) / piece_length;
  info.insert("pieces").set_string(std::string(pieces * 20, 'h'));
  // edit runs before info is moved into the root, so it may add, replace or erase info keys
  // through a live reference.
  if (edit) edit(root, info);
  root.insert("info") = std::move(info);
  return bencode(root);
}

// Reads into a local Metainfo and moves it out only when asked, so cases that check just the error
// pass no output.
MetainfoError read(const std::string& bytes, Metainfo* out = nullptr) {
  Metainfo m;
  MetainfoError e = read_metainfo(bytes, m);
  if (out) *out = std::move(m);
  return e;
}

// Removes the entry with that key wherever it sits, leaving the others in order.
void erase_key(BValue& dict, std::string_view key) {
  std::erase_if(dict.as_dict(), [&](const BDictEntry& e) { return e.key == key; });
}

BValue string_list(std::initializer_list<const char*> items) {
  BValue l = BValue::list();
  for (const char* s : items) l.append(BValue::string(s));
  return l;
}

TEST(Metainfo, SingleFileBasics) {
  // 40000 bytes in 16384-byte pieces: 3 pieces and 60 hash bytes, as checked below.
  const std::string bytes = make_torrent(40000, 16384, [](BValue& root, BValue& info) {
    root.insert("creation date").set_integer(1700000000);
    root.insert("comment").set_string("hello");
    info.insert("private").set_integer(1);
  });
  Metainfo m;
  ASSERT_EQ(read(bytes, &m), MetainfoError::kOk);
  EXPECT_TRUE(m.single_file);
  EXPECT_EQ(m.name, u"file.bin");
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].path, u"file.bin");
  EXPECT_EQ(m.total_size, 40000u);
  EXPECT_EQ(m.piece_count, 3u);
  EXPECT_EQ(m.piece_hashes.size(), 60u);
  EXPECT_TRUE(m.is_private);
  EXPECT_EQ(m.creation_date, 1700000000u);
  EXPECT_EQ(m.comment, u"hello");
  // A lone announce becomes one tier of one URL.
  EXPECT_EQ(m.trackers, (TrackerTiers{{u"http://tracker.example/announce"}}));

  // The hash is over the info bytes exactly as they stand in the file.
  size_t begin = bytes.find("4:infod") + 6;
  // begin points at the 'd' after "4:info", 6 bytes in; the length stops one byte short of the end
  // to leave out the root's closing 'e', since info is the last key here.
  EXPECT_EQ(m.info_hash.bytes, sha1(std::string_view(bytes).substr(begin, bytes.size() - 1 - begin)));
}

// Peers that ask for the metadata get the info dictionary byte for byte as
// the file held it, whatever its key order, extra keys or a "pieces" text
// that also occurs elsewhere in it; the piece hashes are not held twice.
TEST(Metainfo, KeepsTheInfoBytesExactlyForServingWithoutASecondCopyOfThePieces) {
  struct Case {
    const char* name;
    std::string torrent;
    bool pieces_apart;
  } cases[] = {
      {"plain", make_torrent(40000), true},
      {"unsorted keys and a decoy before the pieces",
       "d8:announce3:url4:infod6:lengthi40000e4:name8:file.bin1:x24:6:pieces60:hhhhhhhhhhhhh"
       "12:piece lengthi16384e6:pieces60:" + std::string(60, 'h') + "5:zzzzzi1eee", true},
      {"a second pieces key (the first is the one read)",
       "d4:infod6:lengthi40000e4:name8:file.bin12:piece lengthi16384e6:pieces60:" + std::string(60, 'h') +
           "6:pieces60:" + std::string(60, 'k') + "ee", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metainfo m;
    ASSERT_EQ(read(c.torrent, &m), MetainfoError::kOk);
    const size_t begin = c.torrent.find("4:infod") + 6;
    const std::string info = c.torrent.substr(begin, c.torrent.size() - 1 - begin);
    EXPECT_EQ(m.info_holds_pieces, c.pieces_apart);
    // The head and tail plus the 60 piece bytes kept apart make up the whole info dictionary, so
    // the hashes are not stored a second time.
    EXPECT_EQ(m.info_head.size() + m.info_tail.size() + (c.pieces_apart ? 60u : 0u), info.size());
    ASSERT_EQ(m.info_size(), info.size());
    // info_slice stitches head, pieces and tail back into the original bytes.
    EXPECT_EQ(m.info_slice(0, m.info_size()), info);
    EXPECT_EQ(sha1(m.info_slice(0, m.info_size())), m.info_hash.bytes);
    // Slices across the joins, and past the end.
    for (size_t at : {size_t{0}, m.info_head.size() - 3, m.info_head.size() + 59, info.size() - 2}) {
      EXPECT_EQ(m.info_slice(at, 7), info.substr(at, 7)) << at;
    }
    EXPECT_EQ(m.info_slice(info.size(), 5), "");
  }
  // Built in memory, not read: nothing to serve.
  EXPECT_FALSE(Metainfo{}.has_info_bytes());
}

TEST(Metainfo, InfoHashIgnoresOtherKeysAndTrailingBytes) {
  Metainfo a, b, c;
  ASSERT_EQ(read(make_torrent(100), &a), MetainfoError::kOk);
  ASSERT_EQ(read(make_torrent(100, 16384, [](BValue& root, BValue&) { root.insert("comment").set_string("x"); }), &b),
            MetainfoError::kOk);
  // Root keys outside info and bytes after the root dictionary leave the hash unchanged.
  ASSERT_EQ(read(make_torrent(100) + "trailing junk", &c), MetainfoError::kOk);
  EXPECT_EQ(a.info_hash, b.info_hash);
  EXPECT_EQ(a.info_hash, c.info_hash);
}

TEST(Metainfo, PieceLengthAndCountBounds) {
  EXPECT_EQ(read(make_torrent(100, 16384)), MetainfoError::kOk);
  // A piece length need not be a power of two: 16 MiB + 1 is accepted.
  EXPECT_EQ(read(make_torrent(100, 16777217)), MetainfoError::kOk);
  // 16 KiB and 512 MiB are the ends of the accepted range; one below or one above is refused.
  EXPECT_EQ(read(make_torrent(100, 512u << 20)), MetainfoError::kOk);
  EXPECT_EQ(read(make_torrent(100, 16383)), MetainfoError::kBadPieceLength);
  EXPECT_EQ(read(make_torrent(100, (512u << 20) + 1)), MetainfoError::kBadPieceLength);
  // 2^32 + 16384 must not pass as 16384 through a 32-bit view.
  EXPECT_EQ(read(make_torrent(100, 16384, [](BValue&, BValue& info) {
              info.insert("piece length").set_integer((int64_t{1} << 32) + 16384);
            })),
            MetainfoError::kBadPieceLength);
  // The dictionary keeps its keys sorted (length, name, piece length, pieces), so begin() + 2 is
  // "piece length".
  EXPECT_EQ(read(make_torrent(100, 16384, [](BValue&, BValue& info) { info.as_dict().erase(info.as_dict().begin() + 2); })),
            MetainfoError::kBadPieceLength);  // "piece length" removed
  // A zero-length torrent has no pieces, which is refused.
  EXPECT_EQ(read(make_torrent(0)), MetainfoError::kBadPieceCount);
  // 65535 pieces is the most accepted; one more byte needs a 65536th piece.
  EXPECT_EQ(read(make_torrent(uint64_t{65535} * 16384)), MetainfoError::kOk);
  EXPECT_EQ(read(make_torrent(uint64_t{65535} * 16384 + 1)), MetainfoError::kBadPieceCount);
}

TEST(Metainfo, PiecesMustMatchTheCount) {
  // 100 bytes need one 20-byte hash; 19 or 21 bytes are refused.
  for (int delta : {-1, 1}) {
    EXPECT_EQ(read(make_torrent(100, 16384, [&](BValue&, BValue& info) {
                info.insert("pieces").set_string(std::string(20 + delta, 'h'));
              })),
              MetainfoError::kBadPieces);
  }
}

TEST(Metainfo, StructuralFailures) {
  EXPECT_EQ(read("not bencode"), MetainfoError::kNotBencoded);
  // The root is a list, not a dictionary.
  EXPECT_EQ(read("l4:infoe"), MetainfoError::kNotDictionary);
  EXPECT_EQ(read("d8:announce1:xe"), MetainfoError::kNoInfo);
  // info holds an integer.
  EXPECT_EQ(read("d4:infoi1ee"), MetainfoError::kInfoNotDictionary);
  // In sorted order begin() + 1 is "name".
  EXPECT_EQ(read(make_torrent(100, 16384, [](BValue&, BValue& info) { info.as_dict().erase(info.as_dict().begin() + 1); })),
            MetainfoError::kNoName);
  // Two info keys: the bytes hashed (the last) and the dictionary read (the
  // first) would differ.
  std::string twice = make_torrent(100);
  // Copies from "4:info" up to the root's closing 'e'; inserting it before that 'e' gives the root
  // a second info key.
  std::string info = twice.substr(twice.find("4:infod"), twice.size() - 1 - twice.find("4:infod"));
  twice.insert(twice.size() - 1, info);
  EXPECT_EQ(read(twice), MetainfoError::kDuplicateInfo);
}

TEST(Metainfo, Trackers) {
  // Returns the trackers read from a torrent whose root was changed by edit.
  auto with = [](const std::function<void(BValue&)>& edit) {
    Metainfo m;
    EXPECT_EQ(read(make_torrent(100, 16384, [&](BValue& root, BValue&) { edit(root); }), &m), MetainfoError::kOk);
    return m.trackers;
  };
  // The list wins over `announce`; non-list tiers, non-strings and empty tiers
  // contribute nothing; URLs are trimmed.
  EXPECT_EQ(with([](BValue& root) {
              // announce-list is used instead of announce when present.
              BValue& l = root.insert("announce-list");
              l.set_list();
              l.append(string_list({" http://a/ann\t", "http://b/ann"}));
              // A string where a tier belongs, an empty tier and an integer inside a tier each add
              // nothing; the tiers left keep their order.
              l.append(BValue::string("not a tier"));
              l.append(BValue::list());
              BValue& t = l.append(BValue::list());
              t.append(BValue::integer(5));
              t.append(BValue::string("udp://c:80"));
            }),
            (TrackerTiers{{u"http://a/ann", u"http://b/ann"}, {u"udp://c:80"}}));
  // An empty announce-list gives no trackers, and the announce URL is not used in its place.
  EXPECT_EQ(with([](BValue& root) { root.insert("announce-list").set_list(); }), TrackerTiers{});
}

TEST(Metainfo, MultiFilePathsAreSanitised) {
  Metainfo m;
  const std::string bytes = make_torrent(0, 16384, [](BValue&, BValue& info) {
    // Trimmed, then the slash replaced by '_': ".._evil".
    info.insert("name").set_string(" ../evil \t");
    // In sorted order begin() is "length", so without it the torrent reads as multi-file.
    info.as_dict().erase(info.as_dict().begin());  // "length"
    BValue& files = info.insert("files");
    files.set_list();
    auto add = [&](BValue path, int64_t length) {
      BValue& f = files.append(BValue::dict());
      f.insert("length").set_integer(length);
      f.insert("path") = std::move(path);
    };
    // Empty, "." and ".." components are dropped, leaving a/b; the same turns the next path into
    // etc/passwd.
    add(string_list({"a", "", ".", "..", "b"}), 10);
    add(string_list({"..", "..", "etc", "passwd"}), 10);
    // Slash and backslash inside a component become '_': x_y/z_w.
    add(string_list({"x/y", "z\\w"}), 10);
    // Nothing is left after dropping, so the path becomes "_".
    add(string_list({"..", "."}), 10);
    // 40 bytes in all fit in one piece: one 20-byte hash.
    info.insert("pieces").set_string(std::string(20, 'h'));
  });
  ASSERT_EQ(read(bytes, &m), MetainfoError::kOk);
  EXPECT_FALSE(m.single_file);
  EXPECT_EQ(m.name, u".._evil");
  std::vector<std::u16string> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"a/b", u"etc/passwd", u"x_y/z_w", u"_"}));
  EXPECT_EQ(m.total_size, 40u);
}

TEST(Metainfo, FileAttributes) {
  // (path, length, attr); an empty attr adds no key.
  struct Entry {
    const char* path;
    int64_t length;
    const char* attr;
  };
  const Entry entries[] = {
      {"data.bin", 5000, ""},
      {"link", 4096, "l"},         // a link with a length of its own: no data
      {"exec link", 10, "xl"},      // flags may be combined
      {"pad", 11277, "p"},         // zeros inside the pieces: data
      {"tool", 100, "x"},          // executable: data
      {"odd", 7, "hq"},            // unknown letters change nothing
  };
  Metainfo m;
  const std::string bytes = make_torrent(0, 16384, [&](BValue&, BValue& info) {
    info.as_dict().erase(info.as_dict().begin());  // "length"
    BValue& files = info.insert("files");
    files.set_list();
    for (const Entry& e : entries) {
      BValue& f = files.append(BValue::dict());
      f.insert("length").set_integer(e.length);
      f.insert("path") = string_list({e.path});
      if (*e.attr != '\0') f.insert("attr").set_string(e.attr);
    }
    info.insert("pieces").set_string(std::string(20, 'h'));
  });
  ASSERT_EQ(read(bytes, &m), MetainfoError::kOk);
  std::vector<std::u16string> paths;
  std::vector<bool> pads;
  for (const auto& f : m.files) {
    paths.push_back(f.path);
    pads.push_back(f.pad);
  }
  // Entries marked l are left out of the files; the pad entry stays as a file marked pad.
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"data.bin", u"pad", u"tool", u"odd"}));
  EXPECT_EQ(pads, (std::vector<bool>{false, true, false, false}));
  // 5000 + 11277 + 100 + 7 = 16384.
  EXPECT_EQ(m.total_size, 5000u + 11277 + 100 + 7);  // one piece exactly
  EXPECT_EQ(m.piece_count, 1u);
}

// Each file must own its place on disk, or two of them write over each
// other; the first keeps its name and later ones get a counter before the
// extension.
TEST(Metainfo, FilesThatWouldShareAPathGetDistinctNames) {
  using Paths = std::vector<std::vector<const char*>>;
  // The counter goes before the last dot of the file name only, so a dot in a folder does not
  // count and ".rc" has no extension; a counter name already taken is skipped, and a file named
  // like a later folder is renamed instead of the folder.
  const struct {
    const char* what;
    Paths in;
    std::vector<std::u16string> out;
  } cases[] = {
      {"the same path twice", {{"d", "a.txt"}, {"d", "a.txt"}}, {u"d/a.txt", u"d/a.1.txt"}},
      {"alike once sanitised", {{"a_b.txt"}, {"a/b.txt"}, {"a\\b.txt"}}, {u"a_b.txt", u"a_b.1.txt", u"a_b.2.txt"}},
      {"alike once empty components go", {{"x", "", "y"}, {"x", ".", "y"}}, {u"x/y", u"x/y.1"}},
      {"a file named like a later folder", {{"d"}, {"d", "f"}}, {u"d.1", u"d/f"}},
      {"a counter name that is taken", {{"a.txt"}, {"a.1.txt"}, {"a.txt"}}, {u"a.txt", u"a.1.txt", u"a.2.txt"}},
      {"no extension and a dot file", {{"k"}, {"k"}, {".rc"}, {".rc"}}, {u"k", u"k.1", u".rc", u".rc.1"}},
      {"a dot in the folder only", {{"v.2", "f"}, {"v.2", "f"}}, {u"v.2/f", u"v.2/f.1"}},
  };
  for (const auto& c : cases) {
    Metainfo m;
    const std::string bytes = make_torrent(0, 16384, [&](BValue&, BValue& info) {
      info.as_dict().erase(info.as_dict().begin());  // "length"
      BValue& files = info.insert("files");
      files.set_list();
      for (const auto& path : c.in) {
        BValue& f = files.append(BValue::dict());
        f.insert("length").set_integer(10);
        BValue& p = f.insert("path");
        p.set_list();
        for (const char* component : path) p.append(BValue::string(component));
      }
      info.insert("pieces").set_string(std::string(20, 'h'));
    });
    ASSERT_EQ(read(bytes, &m), MetainfoError::kOk) << c.what;
    std::vector<std::u16string> paths;
    for (const auto& f : m.files) paths.push_back(f.path);
    EXPECT_EQ(paths, c.out) << c.what;
  }
}

// Padding needs no name of its own (it never reaches the disk), so an entry
// without a path is taken; any other file still needs one.
TEST(Metainfo, PaddingWithoutAPathIsTaken) {
  // Three entries, 100 + 16284 + 100 = 16484 bytes, so two pieces and 40 hash bytes; attr and
  // with_path decide how the middle entry looks.
  const auto with_entry = [](const char* attr, bool with_path) {
    return make_torrent(0, 16384, [=](BValue&, BValue& info) {
      // Erased by key rather than by position, since "files" is inserted later.
      erase_key(info, "length");
      BValue& files = info.insert("files");
      files.set_list();
      BValue& data = files.append(BValue::dict());
      data.insert("length").set_integer(100);
      data.insert("path") = string_list({"a.bin"});
      BValue& pad = files.append(BValue::dict());
      pad.insert("length").set_integer(16284);
      if (*attr != '\0') pad.insert("attr").set_string(attr);
      if (with_path) pad.insert("path") = string_list({".pad", "16284"});
      BValue& last = files.append(BValue::dict());
      last.insert("length").set_integer(100);
      last.insert("path") = string_list({"b.bin"});
      info.insert("pieces").set_string(std::string(40, 'h'));
    });
  };
  for (const bool with_path : {true, false}) {
    Metainfo m;
    ASSERT_EQ(read(with_entry("p", with_path), &m), MetainfoError::kOk) << with_path;
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_TRUE(m.files[1].pad);
    EXPECT_EQ(m.files[1].length, 16284u);
    EXPECT_EQ(m.total_size, 16484u);
  }
  // Without attr "p" the middle entry is an ordinary file, and a file without a path is refused.
  EXPECT_EQ(read(with_entry("", false)), MetainfoError::kBadPath);
}

// A torrent of the second version alone has no "pieces" to read: it is
// refused with its own reason, while a hybrid is read through its first
// version's keys.
TEST(Metainfo, SecondVersionOnlyIsRefusedForWhatItIs) {
  const auto v2 = [](bool keep_pieces) {
    // Adds meta version 2 and a file tree; keep_pieces decides whether the first version's
    // "pieces" stays, making a hybrid.
    return make_torrent(100, 16384, [keep_pieces](BValue&, BValue& info) {
      info.insert("meta version").set_integer(2);
      BValue& tree = info.insert("file tree");
      tree.set_dict();
      BValue& entry = tree.insert("file.bin");
      entry.set_dict();
      // The file's leaf dictionary sits under an empty key in its entry.
      BValue& leaf = entry.insert("");
      leaf.set_dict();
      leaf.insert("length").set_integer(100);
      if (!keep_pieces) erase_key(info, "pieces");
    });
  };
  Metainfo m;
  EXPECT_EQ(read(v2(false)), MetainfoError::kV2Only);
  EXPECT_EQ(metainfo_error_words(MetainfoError::kV2Only), u"v2-only torrents are not supported yet");
  // The hybrid is read through its "length" and "pieces" keys.
  ASSERT_EQ(read(v2(true), &m), MetainfoError::kOk);
  EXPECT_EQ(m.total_size, 100u);
  // Without a version or tree it stays a torrent with no pieces.
  EXPECT_EQ(read(make_torrent(100, 16384, [](BValue&, BValue& info) { erase_key(info, "pieces"); })),
            MetainfoError::kBadPieces);
}

TEST(Metainfo, NamesThatNameNothingGetAPlaceholder) {
  // Names that are dot components or empty are replaced by the info hash in hex, and the single
  // file's path follows the name.
  for (const char* name : {"..", ".", ""}) {
    Metainfo m;
    ASSERT_EQ(read(make_torrent(100, 16384, [&](BValue&, BValue& info) { info.insert("name").set_string(name); }), &m),
              MetainfoError::kOk);
    std::string hex = m.info_hash.hex();
    EXPECT_EQ(m.name, std::u16string(hex.begin(), hex.end())) << name;
    EXPECT_EQ(m.files[0].path, m.name);
  }
}

TEST(Metainfo, BadFileEntries) {
  // Builds a torrent whose files list comes from fill; make_torrent's length of 0 stays next to
  // it.
  auto multi = [](const std::function<void(BValue& files)>& fill) {
    return make_torrent(0, 16384, [&](BValue&, BValue& info) {
      BValue& files = info.insert("files");
      files.set_list();
      fill(files);
    });
  };
  auto file = [](BValue& files, BValue path, int64_t length) {
    BValue& f = files.append(BValue::dict());
    f.insert("length").set_integer(length);
    f.insert("path") = std::move(path);
  };
  // A file entry that is not a dictionary.
  EXPECT_EQ(read(multi([](BValue& f) { f.append(BValue::integer(1)); })), MetainfoError::kBadFileEntry);
  // A path list with no components.
  EXPECT_EQ(read(multi([&](BValue& f) { file(f, BValue::list(), 1); })), MetainfoError::kBadPath);
  EXPECT_EQ(read(multi([&](BValue& f) {
              // A path with a non-string component.
              BValue p = string_list({"a"});
              p.append(BValue::integer(3));
              file(f, std::move(p), 1);
            })),
            MetainfoError::kBadPath);
  EXPECT_EQ(read(multi([&](BValue& f) { file(f, string_list({"a"}), -1); })), MetainfoError::kBadFileLength);
  // Lengths that would wrap an unsigned total are refused, not summed.
  EXPECT_EQ(read(multi([&](BValue& f) {
              // 2 * (2^63 - 1) + 2 is exactly 2^64, which would wrap a 64-bit total to 0.
              file(f, string_list({"a"}), INT64_MAX);
              file(f, string_list({"b"}), INT64_MAX);
              file(f, string_list({"c"}), 2);
            })),
            MetainfoError::kTooLarge);
  // A single file of 2^40 bytes is over the size limit.
  EXPECT_EQ(read(multi([&](BValue& f) { file(f, string_list({"a"}), int64_t{1} << 40); })), MetainfoError::kTooLarge);
  EXPECT_EQ(read(make_torrent(100, 16384, [](BValue&, BValue& info) { info.insert("length").set_integer(-100); })),
            MetainfoError::kBadFileLength);
}

TEST(Metainfo, CodePagesAndUtf8Names) {
  struct {
    const char* name;
    uint32_t cp;
  } cases[] = {{"Windows-1251", 1251}, {"CP1251", 1251}, {"cp932", 932},   {"SHIFT-JIS", 932},
               {"UTF-8", 65001},       {"big5", 950},    {"latin1", 0},     {"", 0}};
  // Names match without regard to case and with or without a "Windows-" or "CP" prefix; latin1 and
  // an empty name give 0.
  for (const auto& c : cases) EXPECT_EQ(code_page_from_name(c.name), c.cp) << c.name;

  Metainfo m;
  // Shift-JIS name under encoding 932; the UTF-8 name takes precedence when given.
  ASSERT_EQ(read(make_torrent(100, 16384,
                              [](BValue& root, BValue& info) {
                                // The root's encoding picks code page 932 for decoding the name
                                // bytes.
                                root.insert("encoding").set_string("shift-jis");
                                info.insert("name").set_string("\x93\xfa\x96\x7b");
                              }),
                 &m),
            MetainfoError::kOk);
  EXPECT_EQ(m.code_page, 932u);
  EXPECT_EQ(m.name, u"\u65e5\u672c");
  ASSERT_EQ(read(make_torrent(100, 16384,
                              [](BValue& root, BValue& info) {
                                // An integer encoding does not stop the read, and the name.utf-8
                                // key is used over the code-page name.
                                root.insert("encoding").set_integer(1252);
                                info.insert("name").set_string("caf\xe9");
                                info.insert("name.utf-8").set_string("caf\xc3\xa9!");
                              }),
                 &m),
            MetainfoError::kOk);
  EXPECT_EQ(m.name, u"caf\u00e9!");
}

TEST(Metainfo, DhtNodesAreValidatedAndCapped) {
  Metainfo m;
  ASSERT_EQ(read(make_torrent(100, 16384,
                              [](BValue& root, BValue&) {
                                BValue& nodes = root.insert("nodes");
                                nodes.set_list();
                                auto node = [&](BValue host, int64_t port) {
                                  BValue& n = nodes.append(BValue::list());
                                  n.append(std::move(host));
                                  n.append(BValue::integer(port));
                                };
                                node(BValue::string("router.example"), 6881);
                                // A port of 0, a port above 65535 and a non-string host are each
                                // skipped.
                                node(BValue::string("zero.example"), 0);
                                node(BValue::string("big.example"), 70000);
                                node(BValue::integer(1), 6881);
                                for (int i = 0; i < 20; ++i) node(BValue::string("n.example"), 1000 + i);
                              }),
                 &m),
            MetainfoError::kOk);
  ASSERT_FALSE(m.dht_nodes.empty());
  EXPECT_EQ(m.dht_nodes[0].host, "router.example");
  EXPECT_EQ(m.dht_nodes[0].port, 6881);
  // The three entries skipped above leave the first of the numbered nodes second.
  EXPECT_EQ(m.dht_nodes[1].port, 1000);
  // The twenty numbered nodes are cut to eight entries at most.
  EXPECT_LE(m.dht_nodes.size(), 8u);
}

TEST(Metainfo, MergeTrackers) {
  TrackerTiers have = {{u"http://a"}, {u"http://b"}};
  // Tiers after merging: b is already present and is dropped from {b, c, d}, {a} empties and
  // vanishes, {e} is added; new tiers follow the ones already held.
  merge_trackers(have, {{u"http://b", u"http://c", u"http://d"}, {u"http://a"}, {u"http://e"}});
  EXPECT_EQ(have, (TrackerTiers{{u"http://a"}, {u"http://b"}, {u"http://c", u"http://d"}, {u"http://e"}}));
}

}  // namespace
}  // namespace cx
