/*
 * Parses bencoded bytes into BValue trees and writes trees back as bencode. bdecode runs a Parser
 * from the first byte: parse_value picks a reader by the lead byte, and each reader moves the
 * single cursor pos_ forward, returning false on malformed or truncated input. Lists and
 * dictionaries pass depth + 1 down, so nesting deeper than kMaxBencodeDepth fails. When asked, the
 * parser also records where the outermost dictionary's "info" value lies in the input. The BValue
 * getters look keys up by linear scan, insert keeps built dictionaries sorted by binary search,
 * and bencode_append writes a tree back recursively in stored order.
 */
#include "foundation/bvalue.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

// A Parser is used once. Its cursor only moves forward, and after a failure pos_ is left wherever
// reading stopped; bdecode then throws the partial result away.
class Parser {
 public:
  Parser(std::string_view input, BInfoSpan* info_span) : in_(input), info_span_(info_span) {}

  // `depth` is the nesting level of the caller: the top value is read at 0, a top-level dictionary
  // at 1, and a list inside it at 2. Empty input fails here.
  bool parse_value(BValue& out, int depth) {
    if (pos_ >= in_.size()) return false;
    char c = in_[pos_];
    // Strings carry no type letter, so a leading digit can only begin a length prefix.
    if (c >= '0' && c <= '9') {
      std::string s;
      if (!parse_string(s)) return false;
      out.set_string(std::move(s));
      return true;
    }
    switch (c) {
      case 'i': {
        int64_t v;
        if (!parse_integer(v)) return false;
        out.set_integer(v);
        return true;
      }
      case 'l':
        return parse_list(out, depth + 1);
      case 'd':
        return parse_dict(out, depth + 1);
      default:
        return false;
    }
  }

  size_t position() const { return pos_; }

 private:
  // Expects pos_ at the first digit and reads "<len>:<bytes>". For example, "4:spam" yields "spam"
  // and moves pos_ by 6. Leading zeros such as "04:spam" are accepted.
  bool parse_string(std::string& out) {
    // The length is checked against the bytes left after every digit, so a
    // long digit run can neither overflow nor ask for a huge allocation.
    uint64_t length = 0;
    // Taken before any digit is used up, so it is an upper bound that stops the digit loop early.
    // The exact check against the bytes after the colon comes below.
    const uint64_t left = in_.size() - pos_;
    while (true) {
      if (pos_ >= in_.size()) return false;
      char c = in_[pos_++];
      if (c == ':') break;
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<uint64_t>(c - '0');
      if (length > left) return false;
    }
    if (length > in_.size() - pos_) return false;
    out.assign(in_.data() + pos_, static_cast<size_t>(length));
    pos_ += static_cast<size_t>(length);
    return true;
  }

  // Zero has exactly one form: "i0e" parses, while "i-0e", "i03e", "i-e" and "ie" all fail. For
  // example, "i-42e" builds acc = 42, and the negation below gives -42.
  bool parse_integer(int64_t& out) {
    ++pos_;  // 'i'
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= in_.size()) return false;
    char first = in_[pos_];
    if (first == '0') {
      ++pos_;
      if (negative || pos_ >= in_.size() || in_[pos_] != 'e') return false;
      ++pos_;
      out = 0;
      return true;
    }
    if (first < '1' || first > '9') return false;
    // Accumulated unsigned: an over-long number wraps modulo 2^64 rather
    // than overflowing a signed type.
    uint64_t acc = 0;
    while (true) {
      if (pos_ >= in_.size()) return false;
      char c = in_[pos_++];
      if (c == 'e') break;
      if (c < '0' || c > '9') return false;
      acc = acc * 10 + static_cast<uint64_t>(c - '0');
    }
    // The value is negated in unsigned arithmetic and then converted, so "i-9223372036854775808e"
    // becomes INT64_MIN without signed overflow.
    out = static_cast<int64_t>(negative ? uint64_t{0} - acc : acc);
    return true;
  }

  // The depth is checked before the 'l' is used up. The new element is added before it is parsed,
  // and a failure discards the whole list.
  bool parse_list(BValue& out, int depth) {
    if (depth > kMaxBencodeDepth) return false;
    ++pos_;  // 'l'
    BList items;
    while (true) {
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == 'e') break;
      if (!parse_value(items.emplace_back(), depth)) return false;
    }
    ++pos_;
    items.shrink_to_fit();
    // `out` is replaced only once the whole list has parsed.
    out = BValue::list();
    out.as_list() = std::move(items);
    return true;
  }

  bool parse_dict(BValue& out, int depth) {
    if (depth > kMaxBencodeDepth) return false;
    // Only the top-level dictionary (depth 1) may report "info". An "info" key in a nested
    // dictionary is ignored.
    const bool outermost = depth == 1;
    ++pos_;  // 'd'
    BDict entries;
    while (true) {
      if (pos_ >= in_.size()) return false;
      char c = in_[pos_];
      if (c == 'e') break;
      if (c < '0' || c > '9') return false;  // keys are strings
      BDictEntry& entry = entries.emplace_back();
      if (!parse_string(entry.key)) return false;
      // Taken after the key, so the span covers the encoded value alone. In "d4:infod1:ai1eee",
      // for example, begin is 7 (the inner 'd') and end is 15.
      size_t value_begin = pos_;
      if (!parse_value(entry.value, depth)) return false;
      // A repeated key overwrites the span, so the last occurrence wins, while `occurrences`
      // counts them all.
      if (outermost && info_span_ && entry.key == "info") {
        info_span_->begin = value_begin;
        info_span_->end = pos_;
        ++info_span_->occurrences;
      }
    }
    ++pos_;
    entries.shrink_to_fit();
    out = BValue::dict();
    out.as_dict() = std::move(entries);
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  BInfoSpan* info_span_;
};

// 24 bytes hold any int64_t (at most 20 characters with the sign). to_chars writes no terminator,
// so only [buf, r.ptr) is appended.
void append_decimal(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

BValue BValue::integer(int64_t v) {
  BValue b;
  b.v_ = v;
  return b;
}

BValue BValue::string(std::string bytes) {
  BValue b;
  b.v_ = std::move(bytes);
  return b;
}

BValue BValue::text(std::u16string_view text) {
  return string(encode_utf8(text));
}

BValue BValue::list() {
  BValue b;
  b.v_ = BList{};
  return b;
}

BValue BValue::dict() {
  BValue b;
  b.v_ = BDict{};
  return b;
}

std::optional<std::u16string> BValue::to_text(uint32_t code_page) const {
  if (!is_string()) return std::nullopt;
  return decode_multibyte(code_page, as_string());
}

// The linear scan does not depend on key order, so it also works on parsed dictionaries, which may
// be unsorted.
const BValue* BValue::find(std::string_view key) const {
  if (!is_dict()) return nullptr;
  for (const BDictEntry& e : as_dict()) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const BValue* BValue::get_dict_value(std::string_view key) const {
  const BValue* v = find(key);
  return v && v->is_dict() ? v : nullptr;
}

const BDict* BValue::get_dict(std::string_view key) const {
  const BValue* v = get_dict_value(key);
  return v ? &v->as_dict() : nullptr;
}

const BList* BValue::get_list(std::string_view key) const {
  const BValue* v = find(key);
  return v && v->is_list() ? &v->as_list() : nullptr;
}

std::optional<std::string_view> BValue::get_string(std::string_view key) const {
  const BValue* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

std::optional<std::string_view> BValue::get_string_exact(std::string_view key, size_t length) const {
  auto s = get_string(key);
  if (!s || s->size() != length) return std::nullopt;
  return s;
}

int32_t BValue::get_int32(std::string_view key, int32_t fallback) const {
  const BValue* v = find(key);
  if (!v || !v->is_integer()) return fallback;
  // Keeps the low 32 bits and reads them as signed. For example, 4294967297 gives 1 and 2147483648
  // gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v->as_integer())));
}

int64_t BValue::get_int64(std::string_view key, int64_t fallback) const {
  const BValue* v = find(key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

std::optional<std::u16string> BValue::get_text(std::string_view key, uint32_t code_page) const {
  const BValue* v = find(key);
  // A present value that is not a string yields nothing through to_text.
  return v ? v->to_text(code_page) : std::nullopt;
}

void BValue::set_text(std::u16string_view text) { v_ = encode_utf8(text); }

BValue& BValue::append() { return as_list().emplace_back(); }

BValue& BValue::append(BValue v) { return as_list().emplace_back(std::move(v)); }

// lower_bound is correct only if the entries are already sorted by key, as insert keeps them. For
// example, inserting "b" into keys {"a","c"} places it before "c".
BValue& BValue::insert(std::string_view key) {
  BDict& d = as_dict();
  auto it = std::lower_bound(d.begin(), d.end(), key,
                             [](const BDictEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it != d.end() && it->key == key) {
    // A repeated key gets a fresh default value (the integer 0), so the caller always receives an
    // empty slot, as it would for a new key.
    it->value = BValue();
    return it->value;
  }
  it = d.insert(it, BDictEntry{std::string(key), BValue()});
  return it->value;
}

// Compares whole trees, dictionary entry order included, so the same pairs in a different order
// are unequal.
bool operator==(const BValue& a, const BValue& b) { return a.v_ == b.v_; }

std::optional<size_t> bdecode(std::string_view input, BValue& out, BInfoSpan* info_span) {
  BValue result;
  BInfoSpan span;
  // The parser writes into a local span, so a failed parse never changes the caller's span.
  // Without a caller span, the parser skips the key comparison entirely.
  Parser parser(input, info_span ? &span : nullptr);
  if (!parser.parse_value(result, 0)) {
    out = BValue();
    return std::nullopt;
  }
  // Left untouched unless the outermost dictionary had the key.
  if (info_span && span.occurrences > 0) *info_span = span;
  out = std::move(result);
  return parser.position();
}

std::optional<BValue> bdecode_whole(std::string_view input) {
  BValue v;
  auto used = bdecode(input, v);
  // For example, "i1ei2e" parses only 3 of its 6 bytes and is rejected.
  if (!used || *used != input.size()) return std::nullopt;
  return v;
}

// Writes integers as "i<n>e" and strings and keys as "<len>:<bytes>". Keys use the string form
// directly, and dictionary entries are written in stored order, duplicates included.
void bencode_append(std::string& out, const BValue& value) {
  switch (value.kind()) {
    case BValue::Kind::kInteger:
      out.push_back('i');
      append_decimal(out, value.as_integer());
      out.push_back('e');
      break;
    case BValue::Kind::kString: {
      const std::string& s = value.as_string();
      append_decimal(out, static_cast<int64_t>(s.size()));
      out.push_back(':');
      out.append(s);
      break;
    }
    case BValue::Kind::kList:
      out.push_back('l');
      for (const BValue& v : value.as_list()) bencode_append(out, v);
      out.push_back('e');
      break;
    case BValue::Kind::kDict:
      out.push_back('d');
      for (const BDictEntry& e : value.as_dict()) {
        const std::string_view key = e.key;
        append_decimal(out, static_cast<int64_t>(key.size()));
        out.push_back(':');
        out.append(key);
        bencode_append(out, e.value);
      }
      out.push_back('e');
      break;
  }
}

std::string bencode(const BValue& value) {
  std::string out;
  bencode_append(out, value);
  return out;
}

}  // namespace cx
