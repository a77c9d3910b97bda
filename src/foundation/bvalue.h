// Bencoded values: the one serialisation format of the program (.torrent
// files, every state file, tracker replies and DHT messages).
//
// A BValue owns its whole tree. Dictionaries built with insert() stay sorted
// by key (bytewise, unsigned) without duplicates, which is what makes the
// encoder's output canonical; dictionaries from the parser keep the order and
// any duplicates of the input, and lookups return the first match. Keys are
// byte strings kept whole, NUL bytes included (scrape replies are keyed by
// raw info-hashes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cx {

class BValue;
struct BDictEntry;
using BList = std::vector<BValue>;
using BDict = std::vector<BDictEntry>;

// Untrusted input may nest at most this deep (lists and dictionaries).
inline constexpr int kMaxBencodeDepth = 64;

class BValue {
 public:
  enum class Kind : uint8_t { kInteger, kString, kList, kDict };

  BValue() = default;  // the integer 0
  static BValue integer(int64_t v);
  static BValue string(std::string bytes);
  // Wide text stored as the program's UTF-8 (see encode_utf8).
  static BValue text(std::u16string_view text);
  static BValue list();
  static BValue dict();

  Kind kind() const;
  bool is_integer() const { return kind() == Kind::kInteger; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_dict() const { return kind() == Kind::kDict; }

  // Direct access; the caller has checked the kind.
  int64_t as_integer() const;
  const std::string& as_string() const;
  const BList& as_list() const;
  BList& as_list();
  const BDict& as_dict() const;
  BDict& as_dict();

  // A string value as wide text through a code page: 0 = UTF-8 when valid
  // else ANSI, 65001 = UTF-8 only, anything else = that code page falling
  // back to ANSI. Nothing when this is not a string.
  std::optional<std::u16string> to_text(uint32_t code_page) const;

  // Dictionary getters: nothing (or the default) when this is not a
  // dictionary, the key is missing, or its value has another kind.
  const BValue* find(std::string_view key) const;
  const BDict* get_dict(std::string_view key) const;
  const BValue* get_dict_value(std::string_view key) const;  // the value holding the dict
  const BList* get_list(std::string_view key) const;
  std::optional<std::string_view> get_string(std::string_view key) const;
  std::optional<std::string_view> get_string_exact(std::string_view key, size_t length) const;
  // The low 32 bits of the stored number.
  int32_t get_int32(std::string_view key, int32_t fallback) const;
  int64_t get_int64(std::string_view key, int64_t fallback) const;
  std::optional<std::u16string> get_text(std::string_view key, uint32_t code_page) const;

  // Builders. set_* replace whatever this value held.
  void set_integer(int64_t v);
  void set_string(std::string bytes);
  void set_text(std::u16string_view text);
  void set_list();
  void set_dict();
  // List append: grows by exactly one element and returns it. This must be
  // a list.
  BValue& append();
  BValue& append(BValue v);
  // Sorted insert: returns the value slot for `key`, replacing the value of
  // an equal key. This must be a dictionary.
  BValue& insert(std::string_view key);

  friend bool operator==(const BValue&, const BValue&);

 private:
  std::variant<int64_t, std::string, BList, BDict> v_;
};

struct BDictEntry {
  std::string key;
  BValue value;
  friend bool operator==(const BDictEntry&, const BDictEntry&) = default;
};

// Defined here, where the element types are complete.
inline BValue::Kind BValue::kind() const { return static_cast<Kind>(v_.index()); }
inline int64_t BValue::as_integer() const { return std::get<int64_t>(v_); }
inline const std::string& BValue::as_string() const { return std::get<std::string>(v_); }
inline const BList& BValue::as_list() const { return std::get<BList>(v_); }
inline BList& BValue::as_list() { return std::get<BList>(v_); }
inline const BDict& BValue::as_dict() const { return std::get<BDict>(v_); }
inline BDict& BValue::as_dict() { return std::get<BDict>(v_); }
inline void BValue::set_integer(int64_t v) { v_ = v; }
inline void BValue::set_string(std::string bytes) { v_ = std::move(bytes); }
inline void BValue::set_list() { v_ = BList{}; }
inline void BValue::set_dict() { v_ = BDict{}; }

// Where the raw bytes of the outermost dictionary's `info` value lie.
struct BInfoSpan {
  size_t begin = 0;
  size_t end = 0;
  // How many times the outermost dictionary held the key; the span is that
  // of the last one.
  int occurrences = 0;
};

// Parses one value from the front of `input` into `out`. Returns the number
// of bytes it took, or nothing on failure (then `out` is the integer 0).
// Trailing bytes are the caller's business.
std::optional<size_t> bdecode(std::string_view input, BValue& out, BInfoSpan* info_span = nullptr);

// Parses a value that must span all of `input`.
std::optional<BValue> bdecode_whole(std::string_view input);

// Encodes in stored order (dictionaries are not re-sorted).
std::string bencode(const BValue& value);
void bencode_append(std::string& out, const BValue& value);

}  // namespace cx
