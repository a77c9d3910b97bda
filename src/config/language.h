// Choosing the language of the user interface: the languages of the pack,
// the one the `language` setting names (or the user's locale asks for), and
// the override file laid over it. Runs on the main thread; text() readers on
// other threads see either the old table or the new one whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/language_override.h"
#include "config/language_pack.h"

namespace cx {

struct LanguagePaths {
  std::u16string pack;           // the compressed language pack
  std::u16string override_file;  // the translator's plain-text file
  std::u16string log;            // where problems with the override file go
};

// The pack ships beside the program ("<program>.lang"); the override file
// and the log, which the user edits and the program writes, live in the
// settings folder ("<name>.lang.txt", "<name>.log").
LanguagePaths default_language_paths(std::u16string_view program_path, std::u16string_view settings_dir);

// The `language` setting's value that asks for the user's locale.
inline constexpr int32_t kLanguageFromLocale = -1;

class LanguageFiles {
 public:
  // `warn` shows a message to the user (a message box, or the headless log).
  LanguageFiles(LanguagePaths paths, std::function<void(std::u16string_view)> warn);

  // Reads the pack's header and entries; false (and no languages but
  // English) when the file is missing, too large, or its signature, version
  // or entry table is wrong.
  bool read_pack_index();

  // English is index 0; pack entry i is index i + 1.
  size_t language_count() const { return 1 + entries_.size(); }
  std::u16string language_name(size_t index) const;  // "English" for 0
  uint32_t language_key(size_t index) const;         // 0 for English
  int language_index(uint32_t key) const;            // 0 for key 0; -1 when not found

  // Start-up: reads the pack index, resolves the setting (-1: the user's
  // locale, given as its ISO 639 code), writes the chosen key back (0 for
  // English) and selects that language.
  void load_language(int32_t& setting, std::string_view user_language_code);

  // Replaces the current table with language `index` (0: English) and lays
  // the override file over it. False, with the table unchanged, when the
  // pack entry cannot be read.
  bool select_language(size_t index);

  // What the last selection logged (empty when nothing went wrong).
  const LanguageLog& last_log() const { return log_; }

 private:
  void finish(StringTable table, std::vector<bool> builtin);

  LanguagePaths paths_;
  std::function<void(std::u16string_view)> warn_;
  std::vector<PackEntry> entries_;
  LanguageLog log_;
};

}  // namespace cx
