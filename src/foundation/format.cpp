#include "foundation/format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

namespace cx {
namespace {

constexpr std::string_view kLowerDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kNullText = "<NULL>";

// Appends to a string that grows as needed.
template <typename Ch>
class GrowingSink {
 public:
  explicit GrowingSink(std::basic_string<Ch>& out) : out_(out) {}
  // Never full, so run continues until the format ends.
  bool full() const { return false; }
  void put(Ch c) { out_.push_back(c); }
  void fill(Ch c, size_t n) { out_.append(n, c); }
  void write(const Ch* p, size_t n) { out_.append(p, n); }

 private:
  std::basic_string<Ch>& out_;
};

// Writes into a caller's buffer and silently drops what does not fit, so the
// formatter itself never needs to know about the bound.
template <typename Ch>
class BoundedSink {
 public:
  BoundedSink(Ch* out, size_t room) : out_(out), room_(room) {}
  // `room_` already excludes the terminator slot that to_impl reserves.
  bool full() const { return used_ == room_; }
  void put(Ch c) {
    if (used_ < room_) out_[used_++] = c;
  }
  void fill(Ch c, size_t n) {
    // `used_` never exceeds `room_`, so the subtraction cannot wrap.
    n = std::min(n, room_ - used_);
    std::fill_n(out_ + used_, n, c);
    used_ += n;
  }
  void write(const Ch* p, size_t n) {
    n = std::min(n, room_ - used_);
    std::copy_n(p, n, out_ + used_);
    used_ += n;
  }
  size_t used() const { return used_; }

 private:
  Ch* out_;
  size_t room_;
  size_t used_ = 0;
};

// A width or precision of -1 means it was not given. `fixed` comes from ':', and `long64` is set
// only by 'L'.
struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  bool fixed = false;
  bool long64 = false;
  int width = -1;
  int precision = -1;
};

// One argument slot read as a 32-bit signed count (a '*' width or precision).
int slot_as_int(uint64_t raw) { return static_cast<int32_t>(static_cast<uint32_t>(raw)); }

template <typename Src>
size_t bounded_length(const Src* s, size_t limit) {
  // Stops at the first zero unit or at `limit`, so a precision also bounds how far unterminated
  // text is read.
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

bool is_url_safe(unsigned char b) {
  // Only ASCII letters and digits pass through unescaped; '-', '.', '_' and '~' are escaped too.
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

template <typename Ch, typename Sink>
class Formatter {
 public:
  static constexpr bool kNarrowForm = std::is_same_v<Ch, char>;

  Formatter(Sink& sink, FormatArgs args) : sink_(sink), args_(args) {}

  void run(std::basic_string_view<Ch> fmt) {
    const size_t n = fmt.size();
    size_t i = 0;
    // Once a bounded sink is full, the rest of the format is skipped and no further arguments are
    // read.
    while (i < n && !sink_.full()) {
      size_t pct = fmt.find(Ch('%'), i);
      if (pct == fmt.npos) pct = n;
      sink_.write(fmt.data() + i, pct - i);
      if (pct == n) return;
      i = pct + 1;

      Conversion c;
      // Flags may come in any order and may repeat.
      for (; i < n; ++i) {
        const Ch f = fmt[i];
        if (f == '-') {
          c.left = true;
        } else if (f == '+') {
          c.plus = true;
        } else if (f == ' ') {
          c.space = true;
        } else if (f == '#') {
          c.alt = true;
        } else if (f == '0') {
          c.zero = true;
        } else if (f == ':') {
          c.fixed = true;
        } else {
          break;
        }
      }
      if (i < n && fmt[i] == '*') {
        ++i;
        const int w = slot_as_int(next_integer());
        // A negative '*' width means left justification. INT_MIN cannot be negated as an int, so
        // it becomes INT_MAX.
        if (w < 0) {
          c.left = true;
          c.width = w == INT_MIN ? INT_MAX : -w;
        } else {
          c.width = w;
        }
      } else if (i < n && is_digit(fmt[i])) {
        c.width = parse_count(fmt, i);
      }
      if (i < n && fmt[i] == '.') {
        ++i;
        if (i < n && fmt[i] == '*') {
          ++i;
          // A negative '*' precision becomes 0. For example, "%.*s" with -1 prints no text.
          c.precision = std::max(slot_as_int(next_integer()), 0);
        } else if (i < n && is_digit(fmt[i])) {
          c.precision = parse_count(fmt, i);
        }
      }
      // 'l' is accepted but leaves long64 false; only 'L' selects 64-bit values.
      if (i < n && (fmt[i] == 'l' || fmt[i] == 'L')) {
        c.long64 = fmt[i] == 'L';
        ++i;
      }
      // A conversion cut off by the end of the format ends the output.
      if (i >= n) return;
      // An unknown letter prints nothing and takes no argument.
      convert(fmt[i++], c);
    }
  }

 private:
  static bool is_digit(Ch ch) { return ch >= '0' && ch <= '9'; }

  // Saturates instead of overflowing: absurd widths are the caller's problem,
  // but must not be undefined behaviour.
  static int parse_count(std::basic_string_view<Ch> fmt, size_t& i) {
    int v = 0;
    for (; i < fmt.size() && is_digit(fmt[i]); ++i) {
      const int d = fmt[i] - '0';
      v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
    }
    return v;
  }

  // After the last argument it keeps returning null without advancing.
  const FormatArg* next_arg() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  // Text where a number is expected reads as 0, like a missing argument.
  uint64_t next_integer() {
    const FormatArg* a = next_arg();
    if (a == nullptr) return 0;
    const auto kind = a->kind();
    return kind == FormatArg::Kind::kInteger || kind == FormatArg::Kind::kPointer ? a->integer() : 0;
  }

  void convert(Ch letter, const Conversion& c) {
    switch (letter) {
      // A literal percent sign takes no argument.
      case '%': sink_.put(Ch('%')); break;
      case 'd':
      case 'i': integer(c, true, 10, kLowerDigits, {}); break;
      case 'u': integer(c, false, 10, kLowerDigits, {}); break;
      case 'x': integer(c, false, 16, kLowerDigits, c.alt ? "0x" : ""); break;
      case 'X': integer(c, false, 16, kUpperDigits, c.alt ? "0X" : ""); break;
      case 'o': integer(c, false, 8, kLowerDigits, {}); break;
      case 'b': integer(c, false, 2, kLowerDigits, {}); break;
      case 'p': pointer(c); break;
      case 'c': character(c); break;
      case 's': text(c, kNarrowForm ? FormatArg::Kind::kNarrow : FormatArg::Kind::kWide); break;
      case 'S': text(c, kNarrowForm ? FormatArg::Kind::kWide : FormatArg::Kind::kNarrow); break;
      case 'U':
        if constexpr (kNarrowForm) {
          url_escape(c);
        } else {
          next_arg();  // not available here, but later arguments must stay aligned
        }
        break;
      case 'm':
        if constexpr (kNarrowForm) {
          raw_bytes(c);
        } else {
          next_arg();
        }
        break;
      default: break;
    }
  }

  // In the wide form, each byte is zero-extended to one UTF-16 unit.
  void put_ascii(const char* p, size_t n) {
    if constexpr (kNarrowForm) {
      sink_.write(p, n);
    } else {
      for (size_t k = 0; k < n; ++k) sink_.put(static_cast<Ch>(static_cast<unsigned char>(p[k])));
    }
  }
  void put_ascii(std::string_view s) { put_ascii(s.data(), s.size()); }

  void integer(const Conversion& c, bool is_signed, unsigned radix, std::string_view alphabet,
               std::string_view prefix) {
    // Unless 'L' is given, only the low 32 bits count. For example, 0x1FFFFFFFF prints -1 with %d
    // and 4294967295 with %u.
    uint64_t v = next_integer();
    if (!c.long64) {
      v = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))))
                    : static_cast<uint32_t>(v);
    }
    number(c, v, is_signed, radix, alphabet, prefix);
  }

  void pointer(Conversion c) {
    const FormatArg* a = next_arg();
    uint64_t v = 0;
    if (a != nullptr && a->kind() == FormatArg::Kind::kPointer) {
      v = a->integer();  // an address is never cut to 32 bits
    } else if (a != nullptr && a->kind() == FormatArg::Kind::kInteger) {
      v = c.long64 ? a->integer() : static_cast<uint32_t>(a->integer());
    }
    // Without a width, at least 8 hex digits are shown, so %p of 0x1234 prints "0x00001234". ':'
    // is always ignored.
    if (c.width < 0) c.precision = std::max(c.precision, 8);
    c.fixed = false;
    number(c, v, false, 16, kLowerDigits, "0x");
  }

  void number(const Conversion& c, uint64_t value, bool is_signed, unsigned radix, std::string_view alphabet,
              std::string_view prefix) {
    char sign = 0;
    uint64_t magnitude = value;
    if (is_signed && static_cast<int64_t>(value) < 0) {
      sign = '-';
      // Subtracting in unsigned arithmetic gives the magnitude even for INT64_MIN (2^63).
      magnitude = 0 - value;
    } else if (is_signed && c.plus) {
      sign = '+';
    } else if (is_signed && c.space) {
      sign = ' ';
    }

    // 64 characters hold a uint64_t even in binary.
    char buf[64];
    size_t start = sizeof buf;
    // A do-while loop, so a value of 0 still yields the digit "0".
    do {
      buf[--start] = alphabet[magnitude % radix];
      magnitude /= radix;
    } while (magnitude != 0);
    const char* digits = buf + start;
    const size_t nd = sizeof buf - start;

    // The body is everything between the prefix and the trailing padding:
    // precision zeros, digits and the fixed point.
    const size_t prec = c.precision > 0 ? static_cast<size_t>(c.precision) : 0;
    const bool point = c.fixed && prec > 0;
    size_t zeros = 0;
    size_t body = 0;
    // With ':', precision is the number of digits after the point. For example, 12345 with ".2"
    // gives "123.45" (body 6), while 5 gives "0.05" (one padding zero, body 4).
    if (point) {
      zeros = nd > prec ? 0 : prec - nd;
      body = nd > prec ? nd + 1 : prec + 2;
    } else {
      zeros = prec > nd ? prec - nd : 0;
      body = nd + zeros;
    }
    const size_t used = (sign != 0 ? 1 : 0) + prefix.size() + body;
    const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    const size_t pad = width > used ? width - used : 0;

    // Space padding goes before the sign and zero padding after the sign and prefix, so "%#08x" of
    // 255 prints "0x0000ff". '-' cancels '0'.
    if (!c.left && !c.zero) sink_.fill(Ch(' '), pad);
    if (sign != 0) sink_.put(Ch(sign));
    put_ascii(prefix);
    if (!c.left && c.zero) sink_.fill(Ch('0'), pad);
    if (point && nd > prec) {
      put_ascii(digits, nd - prec);
      sink_.put(Ch('.'));
      put_ascii(digits + nd - prec, prec);
    } else {
      if (point) put_ascii("0.");
      sink_.fill(Ch('0'), zeros);
      put_ascii(digits, nd);
    }
    if (c.left) sink_.fill(Ch(' '), pad);
  }

  void pad_before(const Conversion& c, size_t used) {
    if (!c.left && c.width > 0 && static_cast<size_t>(c.width) > used) sink_.fill(Ch(' '), c.width - used);
  }
  void pad_after(const Conversion& c, size_t used) {
    if (c.left && c.width > 0 && static_cast<size_t>(c.width) > used) sink_.fill(Ch(' '), c.width - used);
  }

  void character(const Conversion& c) {
    // Only the low byte is printed, even in wide form. For example, 0x263A prints ':'.
    const auto low_byte = static_cast<unsigned char>(next_integer() & 0xFF);
    pad_before(c, 1);
    sink_.put(static_cast<Ch>(low_byte));
    pad_after(c, 1);
  }

  // Copies units of another width: bytes widen as Latin-1, units narrow to
  // their low byte.
  template <typename Src>
  void put_units(const Src* s, size_t n) {
    if constexpr (std::is_same_v<Src, Ch>) {
      sink_.write(s, n);
    } else if constexpr (kNarrowForm) {
      for (size_t k = 0; k < n; ++k) sink_.put(static_cast<char>(s[k] & 0xFF));
    } else {
      for (size_t k = 0; k < n; ++k) sink_.put(static_cast<Ch>(static_cast<unsigned char>(s[k])));
    }
  }

  template <typename Src>
  void padded_text(const Conversion& c, const Src* s, size_t length) {
    // Without a precision, a text with no known length is read up to its terminating zero.
    const size_t limit = c.precision >= 0 ? static_cast<size_t>(c.precision) : FormatArg::npos;
    // A length of npos means the argument came without a length. A known length is still cut down
    // to the precision.
    const size_t n = length == FormatArg::npos ? bounded_length(s, limit) : std::min(length, limit);
    pad_before(c, n);
    put_units(s, n);
    pad_after(c, n);
  }

  void null_text(const Conversion& c) {
    pad_before(c, kNullText.size());
    put_ascii(kNullText);
    pad_after(c, kNullText.size());
  }

  void text(const Conversion& c, FormatArg::Kind want) {
    const FormatArg* a = next_arg();
    // A missing argument, one of the other text width, or a null pointer prints "<NULL>", with the
    // width still honoured.
    if (a == nullptr || a->kind() != want || a->pointer() == nullptr) return null_text(c);
    if (want == FormatArg::Kind::kNarrow) {
      padded_text(c, static_cast<const char*>(a->pointer()), a->length());
    } else {
      padded_text(c, static_cast<const char16_t*>(a->pointer()), a->length());
    }
  }

  // U and m take bytes from narrow text or from any pointer.
  static const unsigned char* bytes_of(const FormatArg* a) {
    if (a == nullptr) return nullptr;
    if (a->kind() != FormatArg::Kind::kNarrow && a->kind() != FormatArg::Kind::kPointer) return nullptr;
    return static_cast<const unsigned char*>(a->pointer());
  }

  void url_escape(const Conversion& c) {
    // The argument is taken before any early return so that later arguments stay aligned.
    const FormatArg* a = next_arg();
    // "%.*U" of an empty range may come with a null pointer; that is no text.
    if (c.precision == 0) return;
    const unsigned char* p = bytes_of(a);
    // Unlike %s, the "<NULL>" here gets no width padding.
    if (p == nullptr) return put_ascii(kNullText);
    size_t n = static_cast<size_t>(c.precision);
    // Without a precision, the argument's own length is used, or else the bytes up to the first
    // zero.
    if (c.precision < 0) n = a->length() == FormatArg::npos ? bounded_length(p, FormatArg::npos) : a->length();
    // Stops once a bounded sink is full instead of scanning the rest of the input.
    for (size_t k = 0; k < n && !sink_.full(); ++k) {
      const unsigned char b = p[k];
      if (is_url_safe(b)) {
        sink_.put(static_cast<Ch>(b));
      } else {
        // Two lower-case hex digits per byte; for example, a space becomes "%20" and '/' becomes
        // "%2f".
        const char esc[3] = {'%', kLowerDigits[b >> 4], kLowerDigits[b & 0xF]};
        put_ascii(esc, 3);
      }
    }
  }

  // Without a precision the length is unknown by design, so nothing is copied.
  void raw_bytes(const Conversion& c) {
    const FormatArg* a = next_arg();
    // A precision of 0 or less prints nothing, but the argument is still taken.
    if (c.precision <= 0) return;
    const unsigned char* p = bytes_of(a);
    if (p == nullptr) return put_ascii(kNullText);
    // Exactly `precision` bytes are written, zeros included, with no width padding.
    sink_.write(reinterpret_cast<const char*>(p), static_cast<size_t>(c.precision));
  }

  Sink& sink_;
  FormatArgs args_;
  size_t next_ = 0;
};

template <typename Ch>
void append_impl(std::basic_string<Ch>& out, std::basic_string_view<Ch> fmt, FormatArgs args) {
  // Appends after whatever `out` already holds.
  GrowingSink<Ch> sink(out);
  Formatter<Ch, GrowingSink<Ch>>(sink, args).run(fmt);
}

template <typename Ch>
size_t to_impl(Ch* out, size_t capacity, std::basic_string_view<Ch> fmt, FormatArgs args) {
  // A capacity of 0 writes nothing, not even a terminator. Otherwise one unit is kept for the
  // terminator; for example, capacity 4 with "hello" stores "hel" and returns 3.
  if (capacity == 0) return 0;
  BoundedSink<Ch> sink(out, capacity - 1);
  Formatter<Ch, BoundedSink<Ch>>(sink, args).run(fmt);
  out[sink.used()] = Ch(0);
  return sink.used();
}

// A thread keeps its slot's memory between calls; a rare long result should
// not pin a large block for the rest of the thread's life.
constexpr size_t kKeptScratch = 16 * 1024;

// The result is built apart from the slot and only then swapped in, so an
// argument may be the previous result of the same operation.
template <typename Ch>
std::basic_string_view<Ch> temp_impl(std::basic_string<Ch>& slot, std::basic_string<Ch>& work,
                                     std::basic_string_view<Ch> fmt, FormatArgs args) {
  work.clear();
  append_impl(work, fmt, args);
  slot.swap(work);
  // After the swap, `work` holds the previous result. Its memory is released only when it grew
  // beyond kKeptScratch.
  if (work.capacity() > kKeptScratch) std::basic_string<Ch>().swap(work);
  return slot;
}

}  // namespace

void format_append(std::string& out, std::string_view format, FormatArgs args) { append_impl(out, format, args); }

void wformat_append(std::u16string& out, std::u16string_view format, FormatArgs args) {
  append_impl(out, format, args);
}

size_t format_to(char* out, size_t capacity, std::string_view format, FormatArgs args) {
  return to_impl(out, capacity, format, args);
}

size_t wformat_to(char16_t* out, size_t capacity, std::u16string_view format, FormatArgs args) {
  return to_impl(out, capacity, format, args);
}

std::string_view format_temp_args(std::string_view fmt, FormatArgs args) {
  // Each function has its own thread-local pair, so narrow and wide temp results do not disturb
  // each other. A later call on the same thread replaces the text behind the returned view.
  thread_local std::string slot;
  thread_local std::string work;
  return temp_impl(slot, work, fmt, args);
}

std::u16string_view wformat_temp_args(std::u16string_view fmt, FormatArgs args) {
  thread_local std::u16string slot;
  thread_local std::u16string work;
  return temp_impl(slot, work, fmt, args);
}

}  // namespace cx
