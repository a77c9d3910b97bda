// Conversions between UTF-8, UTF-16 and code pages.
//
// The "ANSI code page" of the program is Windows-1252. Other code pages named
// by torrents (950, 949, 936, 932, 1251, ...) go through iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cx {

inline constexpr uint32_t kCodePageAuto = 0;    // UTF-8 when valid, else ANSI
inline constexpr uint32_t kCodePageAnsi = 1252;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// Walks the bytes once. Overlong forms are decoded but flag the input as
// invalid; a byte that starts no valid sequence is written as the unit of the
// same value and flags it too. Code points above U+FFFF become surrogate
// pairs. `invalid` (optional) is cleared first.
std::u16string decode_utf8(std::string_view bytes, bool* invalid = nullptr);

// The program's own UTF-8 writer: every UTF-16 unit is encoded by itself, so
// a surrogate pair becomes two three-byte sequences. decode_utf8 reads this
// back unchanged; it is what state files hold.
std::string encode_utf8(std::u16string_view text);

// Standard UTF-8 (pairs combined into four-byte sequences, lone surrogates as
// U+FFFD): what file names handed to the operating system and text meant for
// other programs use.
std::string wide_to_utf8(std::u16string_view text);

// Code page 0: UTF-8 if valid, else ANSI. 65001: UTF-8, kept even where
// invalid. Any other: that code page, falling back to ANSI, else empty.
std::u16string decode_multibyte(uint32_t code_page, std::string_view bytes);

// Windows-1252 both ways. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D (undefined
// there) map to the units of the same value, as the system converter does.
// wide_to_ansi gives an empty string when a unit has no byte.
std::u16string ansi_to_wide(std::string_view bytes);
std::string wide_to_ansi(std::u16string_view text);

// The same in the calling thread's scratch slot for each operation: valid
// until the next call of that operation on the same thread.
std::u16string_view ansi_to_wide_temp(std::string_view bytes);
std::string_view wide_to_ansi_temp(std::u16string_view text);

// Converts from a named code page through iconv. False when the code page is
// unknown or the bytes are not valid in it.
bool convert_code_page(uint32_t code_page, std::string_view bytes, std::u16string& out);

}  // namespace cx
