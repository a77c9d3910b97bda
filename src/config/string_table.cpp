/*
 * Holds the process-wide string table. The built-in English block is widened from Latin-1 and
 * split once, on first use. Every installed table is heap-owned in a list that is never freed, and
 * an atomic pointer names the current one. install_strings publishes that pointer under the mutex
 * with release order. text() and current_strings() read it with acquire order and fall back to
 * English until a table is installed.
 */
#include "config/string_table.h"

#include <atomic>
#include <cassert>
#include <memory>
#include <mutex>

namespace cx {
namespace {

// The English strings as Latin-1, each ending in a zero byte; "\x01" marks a
// NUL inside a list entry.
constexpr char kEnglishBlock[] =
#include "config/english_strings.inc"
    ;

// Each byte is widened through unsigned char, so bytes 0x80 to 0xFF become U+0080 to U+00FF. A
// block that splits into fewer than kStringCount strings asserts, and in release builds yields
// kStringCount empty strings.
StringTable build_english() {
  std::u16string wide;
  wide.reserve(sizeof kEnglishBlock);
  // The array's own terminator is not part of the block.
  for (size_t i = 0; i + 1 < sizeof kEnglishBlock; ++i) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(kEnglishBlock[i])));
  }
  auto table = split_string_table(wide, kStringCount);
  assert(table.has_value() && table->size() == kStringCount);
  return table ? std::move(*table) : StringTable(kStringCount);
}

// Every table ever installed, kept so that views from text() stay valid.
std::mutex g_tables_mutex;
std::vector<std::unique_ptr<const StringTable>>& all_tables() {
  // Allocated and never deleted, so the list and its tables also outlive static destruction.
  static auto* tables = new std::vector<std::unique_ptr<const StringTable>>();
  return *tables;
}
std::atomic<const StringTable*> g_current{nullptr};

}  // namespace

const StringTable& english_strings() {
  static const StringTable* english = new StringTable(build_english());
  return *english;
}

std::optional<StringTable> split_string_table(std::u16string_view units, size_t at_least) {
  StringTable table;
  table.reserve(kStringCount);
  std::u16string current;
  for (const char16_t u : units) {
    // Once kStringCount strings are taken, the rest of the input is ignored.
    if (table.size() == kStringCount) break;
    if (u == 0) {
      table.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(u == 1 ? char16_t{0} : u);
    }
  }
  // A last string without its terminator is kept, but an empty one is not: "a\0" gives one string,
  // and "a\0b" gives two.
  if (table.size() < kStringCount && !current.empty()) table.push_back(std::move(current));
  if (table.size() < at_least) return std::nullopt;
  return table;
}

void install_strings(StringTable table) {
  assert(table.size() == kStringCount);
  // In release builds a short table is padded with empty strings and a long one is cut, so every
  // table holds exactly kStringCount entries.
  table.resize(kStringCount);
  auto owned = std::make_unique<const StringTable>(std::move(table));
  const std::lock_guard lock(g_tables_mutex);
  // The pointer stays valid after this scope because the unique_ptr is moved into the list, not
  // destroyed.
  g_current.store(owned.get(), std::memory_order_release);
  all_tables().push_back(std::move(owned));
}

void install_default_strings() { install_strings(english_strings()); }

StringTable current_strings() {
  const StringTable* t = g_current.load(std::memory_order_acquire);
  return t ? *t : english_strings();
}

std::u16string_view text(size_t id) {
  const StringTable* t = g_current.load(std::memory_order_acquire);
  if (t == nullptr) t = &english_strings();
  if (id >= t->size()) return {};
  return (*t)[id];
}

}  // namespace cx
