// Lays a language override file over the English table for one test, the
// way a user's corvexia.lang.txt does, and puts English back afterwards (the
// table belongs to the process).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/language.h"
#include "config/string_table.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx::test {

class OverrideFile {
 public:
  // `lines`: blocks of English line / translation line, in the file's own
  // escapes ("\\r\\n" for a CR LF inside a text, "||" for a list's NULs).
  explicit OverrideFile(const std::string& lines) {
    dir_ = std::filesystem::temp_directory_path() / ("cx-ui-lang-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    const LanguagePaths paths = default_language_paths(decode_utf8((dir_ / "bin/corvexia").string()),
                                                       decode_utf8((dir_ / "settings").string()));
    EXPECT_TRUE(create_parent_dirs(paths.override_file));
    EXPECT_TRUE(write_whole_file(paths.override_file, "\xEF\xBB\xBF" + lines));
    LanguageFiles files(paths, [](std::u16string_view) {});
    EXPECT_TRUE(files.select_language(0));
    unknown_ = files.last_log().unknown.size();
    rejected_ = files.last_log().rejected.size();
  }
  ~OverrideFile() {
    install_default_strings();
    std::filesystem::remove_all(dir_);
  }
  OverrideFile(const OverrideFile&) = delete;
  OverrideFile& operator=(const OverrideFile&) = delete;

  // English lines that matched no entry, translations refused for their
  // conversions: both 0 when every line took effect.
  size_t unknown() const { return unknown_; }
  size_t rejected() const { return rejected_; }

 private:
  std::filesystem::path dir_;
  size_t unknown_ = 0, rejected_ = 0;
};

}  // namespace cx::test
