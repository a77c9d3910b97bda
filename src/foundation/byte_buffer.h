// Growable byte and UTF-16 buffers used to assemble messages and files.
// Growth, when an append does not fit: capacity doubles, is at least the
// needed size, and at least 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format.h"

namespace cx {

class ByteBuffer {
 public:
  const char* data() const { return data_.data(); }
  char* data() { return data_.data(); }
  size_t size() const { return data_.size(); }
  size_t capacity() const { return data_.capacity(); }
  bool empty() const { return data_.empty(); }
  std::string_view view() const { return data_; }

  void append(std::string_view bytes);
  void append(const void* bytes, size_t length);
  void append_byte(uint8_t b);
  template <typename... A>
  void append_format(std::string_view fmt, const A&... a) {
    const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
    append_format_args(fmt, FormatArgs(args, sizeof...(A)));
  }
  void append_format_args(std::string_view fmt, FormatArgs args);
  // Guarantees a NUL after the data without counting it in size().
  // (std::string already keeps one; this exists for callers that hand the
  // data to C APIs and for symmetry with the stored layout.)
  const char* terminate() const { return data_.c_str(); }
  void clear() { data_.clear(); }
  // Hands the bytes to the caller and leaves the buffer empty.
  std::string detach();

 private:
  void reserve_for(size_t extra);
  std::string data_;
};

class WideBuffer {
 public:
  const char16_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  size_t capacity() const { return data_.capacity(); }
  std::u16string_view view() const { return data_; }

  void append(std::u16string_view text);
  void append_unit(char16_t u);
  template <typename... A>
  void append_format(std::u16string_view fmt, const A&... a) {
    const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
    append_format_args(fmt, FormatArgs(args, sizeof...(A)));
  }
  void append_format_args(std::u16string_view fmt, FormatArgs args);
  std::u16string detach();

 private:
  void reserve_for(size_t extra);
  std::u16string data_;
};

}  // namespace cx
