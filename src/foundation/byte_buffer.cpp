#include "foundation/byte_buffer.h"

#include <algorithm>

namespace cx {
namespace {

constexpr size_t kMinCapacity = 256;

// Reserving ourselves, before the string's own policy can kick in, keeps the
// growth the same whatever the standard library does.
template <typename S>
void grow_for(S& s, size_t extra) {
  const size_t needed = s.size() + extra;
  if (needed <= s.capacity()) return;
  s.reserve(std::max({s.capacity() * 2, needed, kMinCapacity}));
}

}  // namespace

void ByteBuffer::reserve_for(size_t extra) { grow_for(data_, extra); }

void ByteBuffer::append(std::string_view bytes) {
  reserve_for(bytes.size());
  data_.append(bytes);
}

void ByteBuffer::append(const void* bytes, size_t length) {
  if (length == 0) return;
  append(std::string_view(static_cast<const char*>(bytes), length));
}

void ByteBuffer::append_byte(uint8_t b) {
  reserve_for(1);
  data_.push_back(static_cast<char>(b));
}

// Formatted apart first, so an argument may point into this very buffer.
void ByteBuffer::append_format_args(std::string_view fmt, FormatArgs args) {
  thread_local std::string work;
  work.clear();
  format_append(work, fmt, args);
  append(work);
}

std::string ByteBuffer::detach() {
  std::string out;
  out.swap(data_);
  return out;
}

void WideBuffer::reserve_for(size_t extra) { grow_for(data_, extra); }

void WideBuffer::append(std::u16string_view text) {
  reserve_for(text.size());
  data_.append(text);
}

void WideBuffer::append_unit(char16_t u) {
  reserve_for(1);
  data_.push_back(u);
}

void WideBuffer::append_format_args(std::u16string_view fmt, FormatArgs args) {
  thread_local std::u16string work;
  work.clear();
  wformat_append(work, fmt, args);
  append(work);
}

std::u16string WideBuffer::detach() {
  std::u16string out;
  out.swap(data_);
  return out;
}

}  // namespace cx
