#include "foundation/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace cx {
namespace {

// Windows-1252 for 0x80-0x9F; the rest of the code page is Latin-1. The five
// bytes the code page leaves undefined keep their own value, as the Windows
// converter does, so every byte string has a wide form.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ansi_unit(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
}

// The byte for a unit, or -1 when Windows-1252 has none. Only the 32 units of
// the table need a search; everything else is Latin-1 or unmappable.
int ansi_byte(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == u) return 0x80 + i;
  return -1;
}

void ansi_to_wide_into(std::string_view bytes, std::u16string& out) {
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = ansi_unit(static_cast<unsigned char>(bytes[i]));
}

// A failed conversion leaves `out` empty rather than half written: callers
// treat the empty string as "no conversion".
void wide_to_ansi_into(std::u16string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int b = ansi_byte(text[i]);
    if (b < 0) {
      out.clear();
      return;
    }
    out[i] = static_cast<char>(b);
  }
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void append_utf8_unit(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// Windows code page numbers whose iconv names are not simply "CP<number>".
const char* iconv_name_for(uint32_t code_page) {
  switch (code_page) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 10000: return "MACINTOSH";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 20932: return "EUC-JP";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t open_converter(uint32_t code_page) {
  if (const char* name = iconv_name_for(code_page)) {
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd != kNoConverter) return cd;
  }
  const std::string number = std::to_string(code_page);
  for (const char* prefix : {"CP", "WINDOWS-"}) {
    iconv_t cd = iconv_open("UTF-16LE", (prefix + number).c_str());
    if (cd != kNoConverter) return cd;
  }
  return kNoConverter;
}

// A torrent's strings all use one code page, so loading a torrent converts
// many strings with the same one. Keeping the last descriptor per thread saves
// reopening it each time; iconv descriptors must not be shared between threads
// anyway. Unknown code pages are remembered too.
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() { close(); }

  iconv_t get(uint32_t code_page) {
    if (!valid_ || code_page_ != code_page) {
      close();
      cd_ = open_converter(code_page);
      code_page_ = code_page;
      valid_ = true;
    }
    return cd_;
  }

 private:
  void close() {
    if (cd_ != kNoConverter) iconv_close(cd_);
    cd_ = kNoConverter;
    valid_ = false;
  }

  bool valid_ = false;
  uint32_t code_page_ = 0;
  iconv_t cd_ = kNoConverter;
};

thread_local ConverterCache t_converters;
thread_local std::u16string t_ansi_to_wide_slot;
thread_local std::string t_wide_to_ansi_slot;

}  // namespace

std::u16string decode_utf8(std::string_view bytes, bool* invalid) {
  bool bad = false;
  std::u16string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += char16_t(b);
      i += 1;
      continue;
    }
    if ((b & 0xE0) == 0xC0 && i + 1 < n && is_continuation(at(i + 1))) {
      const uint32_t v = (uint32_t(b & 0x1F) << 6) | (at(i + 1) & 0x3F);
      if (v < 0x80) bad = true;
      out += char16_t(v);
      i += 2;
      continue;
    }
    if ((b & 0xF0) == 0xE0 && i + 2 < n && is_continuation(at(i + 1)) && is_continuation(at(i + 2))) {
      const uint32_t v = (uint32_t(b & 0x0F) << 12) | (uint32_t(at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
      if (v < 0x800) bad = true;
      out += char16_t(v);
      i += 3;
      continue;
    }
    if ((b & 0xF8) == 0xF0 && i + 3 < n && is_continuation(at(i + 1)) && is_continuation(at(i + 2)) &&
        is_continuation(at(i + 3))) {
      const uint32_t v = (uint32_t(b & 0x07) << 18) | (uint32_t(at(i + 1) & 0x3F) << 12) |
                         (uint32_t(at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
      // Past U+10FFFF no surrogate pair can carry the value, so such a
      // sequence is treated like any other byte that starts nothing valid.
      if (v <= 0x10FFFF) {
        if (v >= 0x10000) {
          const uint32_t s = v - 0x10000;
          out += char16_t(0xD800 | (s >> 10));
          out += char16_t(0xDC00 | (s & 0x3FF));
        } else {
          bad = true;
          out += char16_t(v);
        }
        i += 4;
        continue;
      }
    }
    bad = true;
    out += char16_t(b);
    i += 1;
  }
  if (invalid) *invalid = bad;
  return out;
}

std::string encode_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char16_t u : text) append_utf8_unit(out, u);
  return out;
}

std::string wide_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8_unit(out, 0x10000 + ((uint32_t(u - 0xD800) << 10) | uint32_t(text[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8_unit(out, 0xFFFD);
    } else {
      append_utf8_unit(out, u);
    }
  }
  return out;
}

std::u16string decode_multibyte(uint32_t code_page, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (code_page == kCodePageUtf8) return decode_utf8(bytes);
  if (code_page == kCodePageAuto) {
    bool invalid = false;
    std::u16string text = decode_utf8(bytes, &invalid);
    if (!invalid) return text;
    return ansi_to_wide(bytes);
  }
  std::u16string text;
  if (convert_code_page(code_page, bytes, text)) return text;
  return ansi_to_wide(bytes);
}

std::u16string ansi_to_wide(std::string_view bytes) {
  std::u16string out;
  ansi_to_wide_into(bytes, out);
  return out;
}

std::string wide_to_ansi(std::u16string_view text) {
  std::string out;
  wide_to_ansi_into(text, out);
  return out;
}

std::u16string_view ansi_to_wide_temp(std::string_view bytes) {
  ansi_to_wide_into(bytes, t_ansi_to_wide_slot);
  return t_ansi_to_wide_slot;
}

std::string_view wide_to_ansi_temp(std::u16string_view text) {
  wide_to_ansi_into(text, t_wide_to_ansi_slot);
  return t_wide_to_ansi_slot;
}

bool convert_code_page(uint32_t code_page, std::string_view bytes, std::u16string& out) {
  out.clear();
  iconv_t cd = t_converters.get(code_page);
  if (cd == kNoConverter) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a previous failure may have left shift state behind

  // Two output bytes per input byte fits every single- and double-byte code
  // page; anything that expands further grows the buffer.
  std::string raw(bytes.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t used = 0;
  bool flushing = false;
  for (;;) {
    char* dst = raw.data() + used;
    size_t dst_left = raw.size() - used;
    // The final call with no input writes whatever a stateful code page
    // (ISO-2022-JP) still holds back.
    const size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                              : iconv(cd, &in, &in_left, &dst, &dst_left);
    used = raw.size() - dst_left;
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno != E2BIG) return false;  // EILSEQ or a sequence cut off by the end
    raw.resize(raw.size() * 2);
  }

  out.resize(used / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(static_cast<unsigned char>(raw[2 * i]) | (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  return true;
}

}  // namespace cx
