// Any bytes as one resume.dat entry, applied to a freshly loaded torrent as
// start-up applies it (before the torrent is registered). The first byte
// picks a single-file or a multi-file torrent, and whether the entry is made
// to name that torrent (else only an entry that carries its info-hash is
// taken); the rest is the bencoded entry.
//
// Whatever it holds, the torrent stays sound: its folder and the single
// file's name are usable (no NUL; no separator in the name), the picker's
// counts agree with its pieces, and the entry written for the torrent
// afterwards is a fixed point: applied to another fresh torrent it writes
// the same entry again (apart from its time and the start state, which the
// caller, not the entry, sets).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/resume_data.h"
#include "engine/torrent.h"
#include "foundation/bvalue.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"

namespace {

using namespace cx;

constexpr int64_t kNow = 1'700'000'000;

Metainfo make_meta(bool single) {
  Metainfo m;
  m.piece_length = 32768;
  m.single_file = single;
  if (single) {
    m.name = u"one.bin";
    m.files = {{u"one.bin", 5 * 32768 + 1000}};
  } else {
    m.name = u"folder";
    m.files = {{u"a.bin", 40000}, {u"sub/b.bin", 1}, {u"c.bin", 100000}};
  }
  for (const MetainfoFile& f : m.files) m.total_size += f.length;
  m.piece_count = static_cast<uint32_t>((m.total_size + m.piece_length - 1) / m.piece_length);
  for (uint32_t p = 0; p < m.piece_count; ++p) {
    const Sha1Digest d = sha1(std::string(1, static_cast<char>(p)));
    m.piece_hashes.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  m.info_hash.bytes = sha1(m.piece_hashes);
  return m;
}

std::unique_ptr<Torrent> fresh(bool single) {
  return std::make_unique<Torrent>(make_meta(single), u"/save", TorrentDefaults{}, kNow);
}

void check_sound(const Torrent& t) {
  const PiecePicker& picker = t.picker();
  uint32_t have = 0;
  for (uint32_t p = 0; p < t.piece_count(); ++p) have += t.has_piece(p) ? 1 : 0;
  if (have != t.have_count()) std::abort();
  if (picker.block_size() == 0) std::abort();
  for (const PiecePicker::Partial& p : picker.partials()) {
    if (p.piece >= t.piece_count() || t.has_piece(p.piece) || p.unwritten == 0) std::abort();
  }
  if (t.layout().save_path().find(u'\0') != std::u16string::npos) std::abort();
  if (!t.layout().multi_file()) {
    const std::u16string& name = t.layout().files()[0].path;
    if (is_empty_path_component(name) || name.find(kPathSeparator) != std::u16string::npos ||
        name.find(u'\0') != std::u16string::npos)
      std::abort();
  }
}

BValue written(const Torrent& t) {
  BValue e = resume_entry(t, false, kNow);
  e.insert("time").set_integer(0);
  e.insert("started").set_integer(0);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool single = data[0] & 1;
  const bool name_it = data[0] & 2;
  std::optional<BValue> entry = bdecode_whole(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!entry) return 0;
  auto t = fresh(single);
  if (name_it && entry->is_dict()) entry->insert("info").set_string(std::string(t->info_hash().raw()));
  apply_resume_entry(*t, *entry, ResumeDefaults{}, kNow);
  check_sound(*t);

  const BValue first = written(*t);
  const std::optional<BValue> parsed = bdecode_whole(bencode(first));
  if (!parsed) std::abort();
  auto again = fresh(single);
  apply_resume_entry(*again, *parsed, ResumeDefaults{}, kNow);
  check_sound(*again);
  if (!(written(*again) == first)) std::abort();
  return 0;
}
