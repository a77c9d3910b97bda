/*
 * Reads a language override file into unescaped lines, writes strings back in the same escaped
 * form, and patches a string table from those lines. parse_override_lines decodes the bytes,
 * splits them at runs of CR and LF, and passes each piece through unescape_override_line.
 * apply_override_lines then reads the result as English/translation pairs against
 * english_strings() and records what it could not place in a LanguageLog. LanguageLog::render
 * writes every logged string through override_form, so the log uses the file's own escapes and
 * line pairs.
 */
#include "config/language_override.h"

#include <unordered_map>

#include "config/format_check.h"
#include "foundation/text_encoding.h"

namespace cx {

std::u16string unescape_override_line(std::u16string_view raw) {
  std::u16string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char16_t c = raw[i];
    // A backslash as the last unit has nothing to escape, so it falls through to the final branch
    // and is kept as itself.
    if (c == u'\\' && i + 1 < raw.size()) {
      const char16_t next = raw[++i];
      out.push_back(next == u'n' ? u'\n' : next == u'r' ? u'\r' : next);
    } else if (c == u'|' && i + 1 < raw.size() && raw[i + 1] == u'|') {
      out.push_back(u'\0');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  // The star is stripped after unescaping, so "a *" gives "a " and "*" alone gives an empty line,
  // which apply_override_lines treats as a pair separator.
  if (!out.empty() && out.back() == u'*') out.pop_back();
  return out;
}

std::vector<std::u16string> parse_override_lines(std::string_view file) {
  const std::string_view bom("\xEF\xBB\xBF");
  const std::u16string wide = file.starts_with(bom) ? decode_utf8(file.substr(bom.size())) : ansi_to_wide(file);
  std::vector<std::u16string> lines;
  const std::u16string_view w(wide);
  size_t i = 0;
  while (i < w.size()) {
    // Every run of CR and LF ends one line, however long the run. Blank lines in the file
    // therefore never yield an empty entry; only a line that unescapes to nothing does.
    size_t end = i;
    while (end < w.size() && w[end] != u'\r' && w[end] != u'\n') ++end;
    lines.push_back(unescape_override_line(w.substr(i, end - i)));
    while (end < w.size() && (w[end] == u'\r' || w[end] == u'\n')) ++end;
    i = end;
  }
  return lines;
}

std::string override_form(std::u16string_view s) {
  std::string out;
  char16_t last_other = 0;
  bool any_other = false;
  for (const char16_t c : s) {
    if (c == u'\0') {
      out += "||";
    } else if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else {
      out.push_back(static_cast<char>(c & 0xFF));
      last_other = c;
      any_other = true;
    }
  }
  // Examples: "" gives "*", "go " gives "go *", and a lone LF gives "\n*". In each case
  // unescape_override_line's removal of one trailing star restores the text.
  if (!any_other || last_other == u' ' || last_other == u'\t') out.push_back('*');
  return out;
}

namespace {

void render_section(std::string& out, std::string_view title) {
  // A blank line separates sections, and the first section starts the output with no leading
  // break.
  if (!out.empty()) out += "\r\n\r\n";
  out += "*******\r\n";
  out += title;
  out += "\r\n*******\r\n";
}

}  // namespace

std::string LanguageLog::render() const {
  std::string out;
  if (!unknown.empty()) {
    render_section(out, "List of unknown strings in the language file:");
    for (const auto& s : unknown) out += override_form(s) + "\r\n";
  }
  if (!rejected.empty()) {
    render_section(out, "List of translations whose format codes differ from the English text (not used):");
    for (const auto& [english, translation] : rejected) {
      // Each rejected pair is written as two lines, English first, matching the alternation the
      // override file is read in.
      out += override_form(english) + "\r\n" + override_form(translation) + "\r\n";
    }
  }
  if (!not_found.empty()) {
    render_section(out, "List of strings not found in the language file:");
    for (const auto& s : not_found) out += override_form(s) + "\r\n";
  }
  return out;
}

void apply_override_lines(const std::vector<std::u16string>& lines, StringTable& table,
                          std::vector<bool>& builtin, LanguageLog& log) {
  const StringTable& english = english_strings();
  // English text -> its numbers in order; `next` skips those already matched.
  std::unordered_map<std::u16string_view, std::vector<size_t>> by_text;
  // Equal English texts collect several ids in ascending order. The keys are views into the
  // English table's strings.
  for (size_t id = 0; id < english.size(); ++id) by_text[english[id]].push_back(id);
  std::unordered_map<std::u16string_view, size_t> next;

  bool expect_english = true;
  // SIZE_MAX means the current English line found no id, so the translation line after it is
  // skipped.
  size_t matched = SIZE_MAX;
  for (const auto& line : lines) {
    if (line.empty()) {
      expect_english = true;
      continue;
    }
    if (expect_english) {
      matched = SIZE_MAX;
      if (auto it = by_text.find(line); it != by_text.end()) {
        // The count starts at 0 through operator[]. Example: if ids 12 and 40 both hold "Open",
        // the first "Open" in the file takes 12, the second takes 40, and a third is logged as
        // unknown.
        size_t& k = next[it->first];
        if (k < it->second.size()) matched = it->second[k++];
      }
      if (matched == SIZE_MAX) log.unknown.push_back(line);
      expect_english = false;
      continue;
    }
    expect_english = true;
    // The translation line closes the pair even when it is skipped. "?" leaves the entry as it is,
    // and an id past the table's end is ignored.
    if (matched == SIZE_MAX || line == u"?" || matched >= table.size()) continue;
    // A translation whose format conversions differ is logged, and both the table entry and its
    // builtin flag stay unchanged.
    if (!format_conversions_match(english[matched], line)) {
      log.rejected.emplace_back(english[matched], line);
      continue;
    }
    table[matched] = line;
    builtin[matched] = false;
  }
}

}  // namespace cx
