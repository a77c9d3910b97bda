/*
 * Splits and joins UTF-16 paths on kPathSeparator, returning views into the caller's text that
 * live only as long as the argument, and cleans name components taken from outside.
 */
#include "foundation/paths.h"

namespace cx {

std::u16string path_join(std::u16string_view a, std::u16string_view b) {
  if (a.empty()) return std::u16string(b);
  if (b.empty()) return std::u16string(a);
  std::u16string out(a);
  if (out.back() != kPathSeparator) out.push_back(kPathSeparator);
  out.append(b);
  return out;
}

std::u16string_view path_file_name(std::u16string_view path) {
  size_t sep = path.rfind(kPathSeparator);
  // A trailing separator gives an empty name: "a/b/" yields "".
  return sep == std::u16string_view::npos ? path : path.substr(sep + 1);
}

std::u16string_view path_extension(std::u16string_view path) {
  std::u16string_view name = path_file_name(path);
  size_t dot = name.rfind(u'.');
  // Only the last dot counts, so "x.tar.gz" gives "gz", and a dot in a folder name is ignored
  // because the file name is taken first.
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

std::u16string_view path_strip_trailing_separators(std::u16string_view path) {
  while (path.size() > 1 && path.back() == kPathSeparator) path.remove_suffix(1);
  return path;
}

std::u16string_view path_parent(std::u16string_view path) {
  size_t sep = path.rfind(kPathSeparator);
  if (sep == std::u16string_view::npos) return {};
  // "/a" keeps the root "/", while "a/b" gives "a".
  return sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
}

bool is_empty_path_component(std::u16string_view c) {
  return c.empty() || c == u"." || c == u"..";
}

std::u16string sanitize_path_component(std::u16string_view component) {
  std::u16string out(component);
  for (char16_t& u : out) {
    if (u == u'/' || u == u'\\' || u == 0) u = u'_';
  }
  return out;
}

}  // namespace cx
