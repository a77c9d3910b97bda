/*
 * Builds the language file paths, reads the pack's entry index and installs a string table, either
 * English or a pack language. Translations that read their arguments differently are replaced by
 * English, the override file is laid over the table, and problems are written to the log.
 * load_language resolves the setting through language_index, and select_language and finish do the
 * installing.
 */
#include "config/language.h"

#include "config/format_check.h"
#include "foundation/paths.h"
#include "platform/files.h"

namespace cx {

LanguagePaths default_language_paths(std::u16string_view program_path, std::u16string_view settings_dir) {
  std::u16string name(path_file_name(program_path));
  // A program path with no file name falls back to "corvexia". For settings folder S, the override
  // file is then S/corvexia.lang.txt and the log S/corvexia.log.
  if (name.empty()) name = u"corvexia";
  return {std::u16string(program_path) + u".lang", path_join(settings_dir, name + u".lang.txt"),
          path_join(settings_dir, name + u".log")};
}

LanguageFiles::LanguageFiles(LanguagePaths paths, std::function<void(std::u16string_view)> warn)
    : paths_(std::move(paths)), warn_(std::move(warn)) {}

bool LanguageFiles::read_pack_index() {
  entries_.clear();
  const auto pack = read_whole_file(paths_.pack, kMaxPackBytes);
  if (!pack) return false;
  auto entries = parse_pack_index(*pack);
  if (!entries) return false;
  entries_ = std::move(*entries);
  return true;
}

std::u16string LanguageFiles::language_name(size_t index) const {
  if (index == 0) return u"English";
  return index <= entries_.size() ? entries_[index - 1].name : std::u16string();
}

uint32_t LanguageFiles::language_key(size_t index) const {
  return index >= 1 && index <= entries_.size() ? entries_[index - 1].key : 0;
}

int LanguageFiles::language_index(uint32_t key) const {
  if (key == 0) return 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key == key) return static_cast<int>(i + 1);
  }
  return -1;
}

void LanguageFiles::load_language(int32_t& setting, std::string_view user_language_code) {
  // Its result is not checked: an unreadable pack leaves no entries, so any key other than 0
  // resolves to English.
  read_pack_index();
  const uint32_t key = setting == kLanguageFromLocale ? language_key_from_code(user_language_code.substr(0, 8))
                                                      : static_cast<uint32_t>(setting);
  int index = language_index(key);
  // An unknown key falls back to English, and the setting is rewritten to 0.
  if (index < 0) index = 0;
  setting = static_cast<int32_t>(language_key(static_cast<size_t>(index)));
  select_language(static_cast<size_t>(index));
}

bool LanguageFiles::select_language(size_t index) {
  const StringTable& english = english_strings();
  if (index == 0) {
    log_ = {};
    finish(english, std::vector<bool>(kStringCount, true));
    return true;
  }
  if (index > entries_.size()) return false;
  const auto pack = read_whole_file(paths_.pack, kMaxPackBytes);
  if (!pack) return false;
  auto table = read_pack_strings(*pack, entries_[index - 1]);
  if (!table) return false;
  // The log is cleared only once the entry has been read, so a failed selection keeps both the
  // current table and its log.
  log_ = {};
  // The formatter fills a translation with the arguments meant for the
  // English text; one that reads them differently keeps the English.
  for (size_t id = 0; id < kStringCount; ++id) {
    if (!format_conversions_match(english[id], (*table)[id])) {
      log_.rejected.emplace_back(english[id], std::move((*table)[id]));
      (*table)[id] = english[id];
    }
  }
  finish(std::move(*table), std::vector<bool>(kStringCount, false));
  return true;
}

void LanguageFiles::finish(StringTable table, std::vector<bool> builtin) {
  if (const auto file = read_whole_file(paths_.override_file, kMaxOverrideBytes)) {
    apply_override_lines(parse_override_lines(*file), table, builtin, log_);
    for (size_t id = 0; id < kStringCount; ++id) {
      // Ids still marked in builtin after the override lines are applied are logged as not found.
      // This happens only when an override file could be read.
      if (builtin[id]) log_.not_found.push_back(table[id]);
    }
  }
  install_strings(std::move(table));
  // The new table is installed before the log is written, and the log file and the warning appear
  // only when something was logged.
  if (log_.empty()) return;
  create_parent_dirs(paths_.log);
  write_whole_file(paths_.log, log_.render());
  if (warn_) warn_(text(kStrLanguageFileErrors));
}

}  // namespace cx
