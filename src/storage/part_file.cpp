/*
 * Maps the torrent's 64 KiB units onto slots appended after the part file's header, through
 * handles taken from a FileHandleCache. part_file_range walks a range one unit at a time, finds
 * the unit's slot in the header and reads, writes or hashes there; a write to an unnamed unit
 * takes a new slot at the file's end. check_part_file_header clears header entries that are out of
 * range or repeated when the file is opened. part_file_update moves the bytes of files that are
 * wanted again into their own files, and deletes the part file once no file uses it.
 */
#include "storage/part_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "platform/errors.h"
#include "platform/file_moves.h"
#include "storage/data_files.h"
#include "storage/file_handle_cache.h"
#include "storage/file_layout.h"

namespace cx {
namespace {

int read_entry(FileHandle& h, uint64_t unit, uint32_t& slot) {
  unsigned char b[4] = {};
  size_t done = 0;
  if (int e = h.read_at(b, 4, unit * 4, done)) return e;
  // A short read means the header has not yet grown past this entry, so the unit counts as never
  // written (slot 0).
  slot = done == 4 ? (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24) : 0;
  return kErrorNone;
}

int write_entry(FileHandle& h, uint64_t unit, uint32_t slot) {
  const unsigned char b[4] = {static_cast<unsigned char>(slot), static_cast<unsigned char>(slot >> 8),
                              static_cast<unsigned char>(slot >> 16), static_cast<unsigned char>(slot >> 24)};
  return h.write_exact(b, 4, unit * 4);
}

// Slots the file holds, the last one possibly written only in part.
int slot_count(FileHandle& h, uint64_t header, uint64_t& count) {
  uint64_t size = 0;
  if (int e = h.size(size)) return e;
  // A partial last slot still counts: header 40 and size 40 + 65536 + 10 give (65546 + 65535) /
  // 65536 = 2 slots.
  count = size <= header ? 0 : (size - header + kPartFileUnit - 1) / kPartFileUnit;
  return kErrorNone;
}

}  // namespace

int check_part_file_header(FileHandle& handle, FileHandle& repair, uint64_t total_size) {
  const uint64_t header = part_file_header_bytes(total_size);
  uint64_t slots = 0;
  if (int e = slot_count(handle, header, slots)) return e;
  std::string bytes(static_cast<size_t>(header), '\0');
  size_t got = 0;
  if (int e = handle.read_at(bytes.data(), bytes.size(), 0, got)) return e;
  // Slots are 1-based, so index 0 is never used and the vector needs slots + 1 entries.
  std::vector<bool> seen(static_cast<size_t>(slots) + 1, false);
  bool damaged = false;
  // Only whole entries that were actually read are checked; entries past the file's end already
  // read as none.
  for (uint64_t unit = 0; unit * 4 + 4 <= got; ++unit) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + unit * 4);
    const uint32_t slot = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    if (slot == 0) continue;
    if (slot <= slots && !seen[slot]) {
      seen[slot] = true;
      continue;
    }
    damaged = true;
    // The scan goes on after a bad entry, so each bad entry in the header is cleared in one pass.
    if (int e = write_entry(repair, unit, 0)) return e;
  }
  return damaged ? kErrorInvalidData : kErrorNone;
}

int part_file_range(FileHandleCache& files, const FileLayout& layout, RangeMode mode, uint64_t offset,
                    uint64_t length, char* buffer, Sha1* sha1) {
  int e = kErrorNone;
  FileHandle* h = files.get_part_file(layout, mode == RangeMode::kWrite, e);
  if (h == nullptr) return e;
  const uint64_t header = part_file_header_bytes(layout.total_size());
  std::unique_ptr<char[]> chunk;
  while (length > 0) {
    const uint64_t unit = offset / kPartFileUnit;
    const uint64_t within = offset % kPartFileUnit;
    // Each step stays inside one unit: offset 70000 with length 100000 gives unit 1, within 4464,
    // n = 61072.
    const size_t n = static_cast<size_t>(std::min(length, kPartFileUnit - within));
    uint32_t slot = 0;
    if ((e = read_entry(*h, unit, slot))) return e;
    uint64_t slots = 0;
    // Counted again on each step, because a slot added earlier in this loop made the file longer.
    if ((e = slot_count(*h, header, slots))) return e;
    if (slot > slots) return kErrorInvalidData;
    bool new_slot = false;
    if (slot == 0) {
      if (mode != RangeMode::kWrite) return kErrorNotFound;
      // The new slot goes after the last one, at header + slots * unit, which is the current end
      // of the file.
      slot = static_cast<uint32_t>(slots + 1);
      new_slot = true;
    }
    // With header 40, slot 2 and within 100, the bytes lie at 40 + 65536 + 100.
    const uint64_t position = header + (slot - 1) * kPartFileUnit + within;
    switch (mode) {
      case RangeMode::kRead:
      case RangeMode::kReadSparse:  // range_operation reads those unit by unit
        std::memset(buffer, 0, n);
        e = h->read_exact(buffer, n, position);
        break;
      case RangeMode::kWrite:
        e = h->write_exact(buffer, n, position);
        break;
      case RangeMode::kHash:
        // Hashing has no caller buffer, so one unit-sized buffer is allocated on first use and
        // reused for every unit.
        if (!chunk) chunk = std::make_unique<char[]>(kPartFileUnit);
        e = h->read_exact(chunk.get(), n, position);
        if (e == kErrorNone) sha1->update(chunk.get(), n);
        break;
    }
    if (e != kErrorNone) return e;
    // The header names the slot only once its bytes are there: a crash in
    // between leaves an unnamed slot, never a name for missing data.
    if (new_slot && (e = write_entry(*h, unit, slot))) return e;
    if (mode != RangeMode::kHash) buffer += n;
    offset += n;
    length -= n;
  }
  return kErrorNone;
}

int part_file_update(FileHandleCache& files, FileLayout& layout) {
  // Single-file layouts return at once with nothing changed.
  if (!layout.multi_file()) return kErrorNone;
  auto& list = layout.files();
  std::unique_ptr<char[]> chunk;
  for (size_t i = 0; i < list.size(); ++i) {
    LayoutFile& f = list[i];
    if (f.in_part_file && f.priority != kPrioritySkip) {
      int e = kErrorNone;
      // Done once, before the first copy, so that reads of the last slot do not end short.
      if (!chunk) {
        chunk = std::make_unique<char[]>(kPartFileUnit);
        // The last slot may have been written only in part: whole slots
        // read back their unwritten bytes as zeroes instead of ending short.
        FileHandle* part = files.get_part_file(layout, true, e);
        if (part == nullptr) return e;
        const uint64_t header = part_file_header_bytes(layout.total_size());
        uint64_t slots = 0;
        if ((e = slot_count(*part, header, slots)) || (e = part->set_size(header + slots * kPartFileUnit))) return e;
      }
      FileHandle* out = files.get(layout, i, true, e);
      if (out == nullptr) return e;
      for (uint64_t o = f.offset; o < f.offset + f.length;) {
        // A step never crosses a unit's end, so it fits the unit-sized chunk: with f.offset 100000
        // the first step is at most 31072 bytes.
        const uint64_t n = std::min(f.offset + f.length - o, kPartFileUnit - o % kPartFileUnit);
        e = part_file_range(files, layout, RangeMode::kRead, o, n, chunk.get(), nullptr);
        if (e == kErrorNone) {
          // The torrent offset minus the file's start gives the position inside the file.
          e = out->write_exact(chunk.get(), static_cast<size_t>(n), o - f.offset);
        } else if (e == kErrorNotFound) {
          e = kErrorNone;  // never written: the new file's zeroes stand for it
        }
        if (e != kErrorNone) return e;
        o += n;
      }
      // The flag is cleared only after the copied bytes are synced to the file.
      if (int s = out->sync()) return s;
      f.in_part_file = false;
    } else if (!f.in_part_file && f.priority == kPrioritySkip && layout.use_part_file && f.length > 0 &&
               path_kind(layout.file_path(i, false)) == PathKind::kNone &&
               path_kind(layout.file_path(i, true)) == PathKind::kNone) {
      f.in_part_file = true;
    }
  }
  if (std::none_of(list.begin(), list.end(), [](const LayoutFile& f) { return bool(f.in_part_file); })) {
    // The cached handle is closed before the file is deleted, so no handle in the cache still
    // refers to the removed file.
    files.close_file(layout.id(), FileHandleCache::kPartFileIndex);
    delete_file(part_file_path(layout));
  }
  return kErrorNone;
}

}  // namespace cx
