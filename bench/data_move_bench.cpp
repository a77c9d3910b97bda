// Data on disk: the bytes compact allocation relocates for arrival orders
// (in order, random, reverse), and a move of a torrent's data within one
// file system (a rename) and across file systems (copy, flush, delete),
// timed against cp in the same run.
// Usage: data_move_bench [MiB=1024] [DISK_DIR=/var/tmp] [TMPFS_DIR=/dev/shm]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/text_encoding.h"
#include "storage/compact_io.h"
#include "storage/data_files.h"
#include "storage/file_handle_cache.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each of the four files is total / 4 bytes, and any remainder is dropped. For 128 MiB, each file
// is 32 MiB.
std::vector<cx::LayoutFile> four_files(uint64_t total) {
  std::vector<cx::LayoutFile> files;
  for (int i = 0; i < 4; ++i) {
    cx::LayoutFile f;
    f.path = cx::decode_utf8("part" + std::to_string(i) + ".bin");
    f.length = total / 4;
    files.push_back(f);
  }
  return files;
}

void relocation(const std::string& dir, const char* name, std::vector<uint32_t> order, uint32_t pieces,
                uint32_t piece_length) {
  const std::string folder = dir + "/cx-compact-bench";
  // The folder is removed first, so each arrival order starts from an empty folder.
  fs::remove_all(folder);
  // The multiplication is done in 64 bits. 2048 * 65536 = 134,217,728 bytes, which is 128 MiB.
  const uint64_t total = uint64_t{pieces} * piece_length;
  cx::FileLayout layout(cx::decode_utf8(folder), u"t", true, four_files(total), piece_length, pieces);
  layout.set_piece_map(cx::PieceMap(pieces));
  cx::FileHandleCache cache;
  std::string block(piece_length, 'x');
  const auto start = Clock::now();
  for (uint32_t p : order) {
    // Each piece is written whole at its own offset, in the given order. Any non-zero result ends
    // the run for this order with a message.
    if (cx::compact_range(cache, layout, cx::RangeMode::kWrite, layout.piece_offset(p), piece_length, block.data(),
                          nullptr) != 0) {
      std::printf("write failed\n");
      return;
    }
  }
  // Handles are closed before the clock is read, so closing them is part of the time.
  cache.close_all();
  const double took = seconds_since(start);
  // The relocated-bytes counter is read after the writes, and its ratio to the total shows how
  // many times over the data was moved.
  const uint64_t moved = layout.relocated_bytes.load();
  std::printf("compact %-8s %u pieces of %u KiB: relocated %.1f MiB = %.2f x the data, %.2f s\n", name, pieces,
              piece_length / 1024, static_cast<double>(moved) / (1 << 20), static_cast<double>(moved) / total, took);
  fs::remove_all(folder);
}

void make_data(const std::string& folder, uint64_t total) {
  fs::create_directories(folder);
  // One 8 MiB chunk of random bytes with a fixed seed is written again and again.
  std::string chunk(8 << 20, '\0');
  std::mt19937 rng(1);
  for (char& c : chunk) c = static_cast<char>(rng());
  for (int i = 0; i < 4; ++i) {
    std::ofstream out(folder + "/part" + std::to_string(i) + ".bin", std::ios::binary);
    // Only whole chunks are written, so each file rounds up to a multiple of 8 MiB. With 1024 MiB,
    // each file is 256 MiB, which is 32 chunks; with 10 MiB, each file still gets one full 8 MiB
    // chunk.
    for (uint64_t done = 0; done < total / 4; done += chunk.size()) out.write(chunk.data(), chunk.size());
  }
  // Syncing flushes the newly written files before any move is timed.
  std::system("sync");
}

double move_once(const std::string& from_parent, const std::string& to_parent, uint64_t total) {
  // The layout uses 1 MiB pieces, so the piece count is total >> 20, which is the MiB count.
  cx::FileLayout layout(cx::decode_utf8(from_parent + "/t"), u"t", true, four_files(total), 1 << 20,
                        static_cast<uint32_t>(total >> 20));
  layout.set_created_folders({u""});
  const auto start = Clock::now();
  const int e = cx::move_data(layout, cx::decode_utf8(to_parent + "/t"));
  const double took = seconds_since(start);
  if (e != 0) std::printf("move failed: %d\n", e);
  // After each move, the move record file for the layout is deleted, so nothing from one move is
  // left behind for the next.
  fs::remove(cx::encode_utf8(cx::move_record_path(layout)));
  return took;
}

double shell(const std::string& command) {
  const auto start = Clock::now();
  // The run is timed whatever the command returns. A non-zero exit status only prints the command.
  if (std::system(command.c_str()) != 0) std::printf("failed: %s\n", command.c_str());
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // When the argument is missing, the size defaults to 1024 MiB, and total becomes that amount
  // shifted into bytes.
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::string disk = argc > 2 ? argv[2] : "/var/tmp";
  const std::string tmpfs = argc > 3 ? argv[3] : "/dev/shm";
  const uint64_t total = mib << 20;

  // Compact allocation: 2048 pieces of 64 KiB (128 MiB).
  constexpr uint32_t kPieces = 2048, kPieceLength = 64 * 1024;
  std::vector<uint32_t> order(kPieces);
  // The three runs reuse one vector: first ascending, then shuffled with seed 7, then sorted
  // descending through reverse iterators, which gives 2047 down to 0.
  std::iota(order.begin(), order.end(), 0);
  relocation(disk, "in-order", order, kPieces, kPieceLength);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  relocation(disk, "random", order, kPieces, kPieceLength);
  std::sort(order.rbegin(), order.rend());
  relocation(disk, "reverse", order, kPieces, kPieceLength);

  // Moves of `mib` MiB in four files.
  const std::string a = disk + "/cx-move-a", b = disk + "/cx-move-b", m = tmpfs + "/cx-move-m";
  // Leftovers from an earlier run are removed from all three folders before any data is made.
  for (const auto& d : {a, b, m}) fs::remove_all(d);
  fs::create_directories(b);
  make_data(a + "/t", total);
  // a and b are on the same disk, so this move goes within one file system.
  const double rename_s = move_once(a, b, total);
  std::printf("move %llu MiB within one file system: %.3f ms\n", static_cast<unsigned long long>(mib),
              rename_s * 1000);

  // Disk -> tmpfs -> disk with our move, then the same with cp (+ sync, as
  // our copy flushes every file before it deletes the source).
  fs::create_directories(m);
  const double to_tmpfs = move_once(b, m, total);
  const double to_disk = move_once(m, a, total);
  // Throughput is MiB divided by seconds. For example, 1024 MiB in 2 s gives 512 MiB/s.
  const double mbps_in = static_cast<double>(mib) / to_tmpfs, mbps_out = static_cast<double>(mib) / to_disk;
  // The tmpfs folder is created again before the cp runs, so cp always has its parent folder.
  fs::create_directories(m);
  const double cp_in = shell("cp -r " + a + "/t " + m + "/t && sync && rm -r " + a + "/t");
  const double cp_out = shell("cp -r " + m + "/t " + a + "/t && sync && rm -r " + m + "/t");
  std::printf("move %llu MiB disk -> tmpfs: %.2f s (%.0f MiB/s); cp -r + sync + rm: %.2f s (%.0f MiB/s); ratio %.2f\n",
              static_cast<unsigned long long>(mib), to_tmpfs, mbps_in, cp_in, static_cast<double>(mib) / cp_in,
              cp_in / to_tmpfs);
  std::printf("move %llu MiB tmpfs -> disk: %.2f s (%.0f MiB/s); cp -r + sync + rm: %.2f s (%.0f MiB/s); ratio %.2f\n",
              static_cast<unsigned long long>(mib), to_disk, mbps_out, cp_out, static_cast<double>(mib) / cp_out,
              cp_out / to_disk);
  for (const auto& d : {a, b, m}) fs::remove_all(d);
  return 0;
}
