// The program's formatter: one printf-like grammar with a narrow form (bytes,
// for protocol text and log lines) and a wide form (UTF-16, for everything
// shown and for paths).
//
// Grammar: %[flags][width][.precision][l|L]conv
//   flags  - + space # 0 :   (':' = fixed point: precision n reads the digits
//                             as a number with n decimals)
//   width  digits or * (one argument; negative means left-justify)
//   prec   .digits or .* (one argument; below 1 becomes 0)
//   L      the integer argument is 64 bits; without it only the low 32 bits
//          are used, sign-extended for d/i and zero-extended otherwise
//   conv   d i u x X o b p c s S %   and, narrow only, U (URL escape) and
//          m (exactly precision raw bytes)
// Arguments are typed (FormatArg) rather than variadic slots, so a missing
// argument or one of the wrong kind prints as 0 or "<NULL>" instead of
// reading garbage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace cx {

class FormatArg {
 public:
  enum class Kind : uint8_t { kInteger, kNarrow, kWide, kPointer };

  template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  constexpr FormatArg(T v)  // NOLINT(google-explicit-constructor)
      : kind_(Kind::kInteger), int_(static_cast<uint64_t>(static_cast<int64_t>(v))) {
    if constexpr (std::is_unsigned_v<T>) int_ = static_cast<uint64_t>(v);
  }
  // Narrow text or raw bytes. A null pointer prints "<NULL>". A C string ends
  // at its NUL; a string_view at its length (U and m with a precision read
  // exactly that many bytes from the pointer either way).
  constexpr FormatArg(const char* s)  // NOLINT
      : kind_(Kind::kNarrow), ptr_(s), len_(s ? npos : 0) {}
  constexpr FormatArg(const unsigned char* s)  // NOLINT
      : kind_(Kind::kNarrow), ptr_(s), len_(s ? npos : 0) {}
  constexpr FormatArg(std::string_view s)  // NOLINT
      : kind_(Kind::kNarrow), ptr_(s.data()), len_(s.size()) {}
  FormatArg(const std::string& s)  // NOLINT
      : kind_(Kind::kNarrow), ptr_(s.data()), len_(s.size()) {}
  constexpr FormatArg(const char16_t* s)  // NOLINT
      : kind_(Kind::kWide), ptr_(s), len_(s ? npos : 0) {}
  constexpr FormatArg(std::u16string_view s)  // NOLINT
      : kind_(Kind::kWide), ptr_(s.data()), len_(s.size()) {}
  FormatArg(const std::u16string& s)  // NOLINT
      : kind_(Kind::kWide), ptr_(s.data()), len_(s.size()) {}
  constexpr FormatArg(std::nullptr_t)  // NOLINT
      : kind_(Kind::kNarrow) {}
  // Any other pointer: printed by %p, or read as bytes by %U and %m.
  FormatArg(const void* p)  // NOLINT
      : kind_(Kind::kPointer), int_(reinterpret_cast<uintptr_t>(p)), ptr_(p) {}

  static constexpr size_t npos = static_cast<size_t>(-1);

  Kind kind() const { return kind_; }
  uint64_t integer() const { return int_; }
  const void* pointer() const { return ptr_; }
  // Text length, or npos when the text ends at a terminator.
  size_t length() const { return len_; }

 private:
  Kind kind_;
  uint64_t int_ = 0;
  const void* ptr_ = nullptr;
  size_t len_ = 0;
};

using FormatArgs = std::span<const FormatArg>;

// Appends to a growing string.
void format_append(std::string& out, std::string_view format, FormatArgs args);
void wformat_append(std::u16string& out, std::u16string_view format, FormatArgs args);

// Writes into a caller buffer of `capacity` bytes (units): the output is cut
// to capacity - 1 and always terminated when capacity > 0. Returns the number
// written, terminator excluded.
size_t format_to(char* out, size_t capacity, std::string_view format, FormatArgs args);
size_t wformat_to(char16_t* out, size_t capacity, std::u16string_view format, FormatArgs args);

template <typename... A>
std::string format(std::string_view fmt, const A&... a) {
  const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
  std::string out;
  format_append(out, fmt, FormatArgs(args, sizeof...(A)));
  return out;
}

template <typename... A>
std::u16string wformat(std::u16string_view fmt, const A&... a) {
  const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
  std::u16string out;
  wformat_append(out, fmt, FormatArgs(args, sizeof...(A)));
  return out;
}

// Owned wide result (the caller keeps it as long as it likes).
template <typename... A>
std::u16string wformat_alloc(std::u16string_view fmt, const A&... a) {
  return wformat(fmt, a...);
}

// Temporary results: held in the calling thread's scratch slot for this
// operation, valid until the next call of the same operation on the same
// thread. Always NUL-terminated.
std::string_view format_temp_args(std::string_view fmt, FormatArgs args);
std::u16string_view wformat_temp_args(std::u16string_view fmt, FormatArgs args);

template <typename... A>
std::string_view format_temp(std::string_view fmt, const A&... a) {
  const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
  return format_temp_args(fmt, FormatArgs(args, sizeof...(A)));
}

template <typename... A>
std::u16string_view wformat_temp(std::u16string_view fmt, const A&... a) {
  const FormatArg args[] = {FormatArg(a)..., FormatArg(0)};
  return wformat_temp_args(fmt, FormatArgs(args, sizeof...(A)));
}

}  // namespace cx
