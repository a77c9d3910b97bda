// Path operations on wide text. Paths inside the program are UTF-16 with the
// platform's separator; they become UTF-8 only at the platform boundary.
#pragma once

#include <string>
#include <string_view>

namespace cx {

inline constexpr char16_t kPathSeparator = u'/';

// One separator between the parts; an empty part yields a copy of the other.
std::u16string path_join(std::u16string_view a, std::u16string_view b);
// The text after the last separator.
std::u16string_view path_file_name(std::u16string_view path);
// The text after the last '.' of the file-name part; empty when there is none.
std::u16string_view path_extension(std::u16string_view path);
// Drops trailing separators, but never reduces a root to nothing.
std::u16string_view path_strip_trailing_separators(std::u16string_view path);
// The folder part: cut at the last separator, keeping it when it is the
// root's. Empty when the path has no separator.
std::u16string_view path_parent(std::u16string_view path);

// A name taken from a torrent, feed, tracker or peer may not steer a file
// outside its folder. These components carry no name and are left out.
bool is_empty_path_component(std::u16string_view component);
// Separators of either platform and NUL inside a component become '_'.
std::u16string sanitize_path_component(std::u16string_view component);

}  // namespace cx
