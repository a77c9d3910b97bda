/*
 * A small tolerant XML reader that pulls RSS fields into an RssDocument. Constant rule tables nest
 * document, rss, channel, item and enclosure, and say for each name whether it holds a value, has
 * children or starts a new item. Reader walks the body once, matching start tags against the
 * current level's table. It stores element text and matching attributes through field_slot, either
 * in the channel fields or in the current item's record. Values are entity-decoded and cut at a
 * NUL. Unknown markup and malformed input are passed over, never reported, and the scan ends at
 * the end of the body.
 */
#include "rss/rss_xml.h"

#include <array>
#include <cstring>

namespace cx {
namespace {

using namespace xml_flag;

// Each table ends with the entry flagged kLast, which is where find_rule stops. "url" here is read
// as an attribute of the enclosure tag.
constexpr XmlElementRule kEnclosureRules[] = {
    {"url", kValue | kLast, XmlField::kItemEnclosureUrl, nullptr},
};

constexpr XmlElementRule kItemRules[] = {
    {"title", kValue, XmlField::kItemTitle, nullptr},
    {"link", kValue, XmlField::kItemLink, nullptr},
    {"guid", kValue, XmlField::kItemGuid, nullptr},
    {"description", kValue, XmlField::kItemDescription, nullptr},
    {"pubDate", kValue, XmlField::kItemPubDate, nullptr},
    {"enclosure", kChildren | kLast, XmlField::kNone, kEnclosureRules},
};

// kArray on "item" makes each occurrence open a fresh record in doc.items.
constexpr XmlElementRule kChannelRules[] = {
    {"title", kValue, XmlField::kChannelTitle, nullptr},
    {"link", kValue, XmlField::kChannelLink, nullptr},
    {"description", kValue, XmlField::kChannelDescription, nullptr},
    {"language", kValue, XmlField::kChannelLanguage, nullptr},
    {"generator", kValue, XmlField::kChannelGenerator, nullptr},
    {"item", kChildren | kArray | kLast, XmlField::kNone, kItemRules},
};

constexpr XmlElementRule kRssRules[] = {
    {"version", kValue, XmlField::kVersion, nullptr},
    {"channel", kChildren | kLast, XmlField::kNone, kChannelRules},
};

constexpr XmlElementRule kDocumentRules[] = {
    {"rss", kChildren | kLast, XmlField::kNone, kRssRules},
};

// The name kept for matching an element's end tag.
constexpr size_t kMaxKeptName = 23;

struct Entity {
  const char* name;
  unsigned char code;
};

// HTML 4.01 names of ISO-8859-1 characters that feeds use in titles.
constexpr Entity kEntities[] = {
    {"lt", '<'},        {"gt", '>'},        {"amp", '&'},       {"nbsp", ' '},      {"iexcl", 161},
    {"cent", 162},      {"pound", 163},     {"curren", 164},    {"yen", 165},       {"brvbar", 166},
    {"sect", 167},      {"copy", 169},      {"micro", 181},     {"iquest", 191},    {"Agrave", 192},
    {"Aacute", 193},    {"Acirc", 194},     {"Atilde", 195},    {"Auml", 196},      {"Aring", 197},
    {"AElig", 198},     {"Ccedil", 199},    {"Egrave", 200},    {"Eacute", 201},    {"Ecirc", 202},
    {"Euml", 203},      {"Igrave", 204},    {"Iacute", 205},    {"Icirc", 206},     {"Iuml", 207},
    {"ETH", 208},       {"Ntilde", 209},    {"Ograve", 210},    {"Oacute", 211},    {"Ocirc", 212},
    {"Otilde", 213},    {"Ouml", 214},      {"Oslash", 216},    {"Ugrave", 217},    {"Uacute", 218},
    {"Ucirc", 219},     {"Uuml", 220},      {"Yacute", 221},    {"THORN", 222},     {"szlig", 223},
    {"agrave", 224},    {"aacute", 225},    {"acirc", 226},     {"atilde", 227},    {"auml", 228},
    {"aring", 229},     {"aelig", 230},     {"ccedil", 231},    {"egrave", 232},    {"eacute", 233},
    {"ecirc", 234},     {"euml", 235},      {"igrave", 236},    {"iacute", 237},    {"icirc", 238},
    {"iuml", 239},      {"eth", 240},       {"ntilde", 241},    {"ograve", 242},    {"oacute", 243},
    {"ocirc", 244},     {"otilde", 245},    {"ouml", 246},      {"divide", 247},    {"oslash", 248},
    {"ugrave", 249},    {"uacute", 250},    {"ucirc", 251},     {"uuml", 252},      {"yacute", 253},
    {"thorn", 254},     {"yuml", 255},
};
// The longest name in kEntities; decode_xml_entities looks for ';' at most this many bytes past
// '&'.
constexpr size_t kMaxEntityName = 6;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Names stop at the first byte that is neither a letter nor ':'. So "dc:creator" is read whole,
// while a digit or '-' ends a name early.
bool is_name_char(char c) { return is_letter(c) || c == ':'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The current item record; `discard` takes the items past the cap so that
// their fields do not land anywhere else.
struct Records {
  RssDocument& doc;
  RssXmlItem* item = nullptr;
  // Each array element gets its own Records with its own discard, so skipped items leave nothing
  // behind.
  RssXmlItem discard;
};

std::string* field_slot(Records& r, XmlField f) {
  RssDocument& d = r.doc;
  switch (f) {
    case XmlField::kNone: return nullptr;
    case XmlField::kVersion: return &d.version;
    case XmlField::kChannelTitle: return &d.title;
    case XmlField::kChannelLink: return &d.link;
    case XmlField::kChannelDescription: return &d.description;
    case XmlField::kChannelLanguage: return &d.language;
    case XmlField::kChannelGenerator: return &d.generator;
    default: break;
  }
  // Item fields outside any item record are dropped.
  if (r.item == nullptr) return nullptr;
  RssXmlItem& i = *r.item;
  switch (f) {
    case XmlField::kItemTitle: return &i.title;
    case XmlField::kItemLink: return &i.link;
    case XmlField::kItemGuid: return &i.guid;
    case XmlField::kItemDescription: return &i.description;
    case XmlField::kItemPubDate: return &i.pub_date;
    case XmlField::kItemEnclosureUrl: return &i.enclosure_url;
    default: return nullptr;
  }
}

// Values are C strings to everything downstream (titles are cleaned and
// shown as such), so a NUL ends them here.
void store(Records& r, XmlField f, std::string_view raw) {
  std::string* slot = field_slot(r, f);
  if (slot == nullptr) return;
  *slot = decode_xml_entities(raw);
  if (const size_t nul = slot->find('\0'); nul != std::string::npos) slot->resize(nul);
}

// With required 0, any rule matches the name. With kValue, only value rules match, which is how
// attributes are looked up. The scan includes the kLast entry, then stops.
const XmlElementRule* find_rule(const XmlElementRule* list, std::string_view name, uint8_t required) {
  if (list == nullptr) return nullptr;
  for (const XmlElementRule* r = list;; ++r) {
    if ((r->flags & required) == required && name == r->name) return r;
    if (r->flags & kLast) return nullptr;
  }
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void read(Records& r) { read_children(kDocumentRules, r, std::string_view()); }

 private:
  bool at(std::string_view what) const { return s_.substr(i_, what.size()) == what; }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  void skip_comment() {
    // The search starts past "<!--". An unterminated comment consumes the rest of the input.
    const size_t end = s_.find("-->", i_ + 4);
    i_ = end == std::string_view::npos ? s_.size() : end + 3;
  }

  void skip_space_and_comments() {
    for (;;) {
      while (!at_end() && is_space(s_[i_])) ++i_;
      if (!at("<!--")) return;
      skip_comment();
    }
  }

  std::string_view read_name() {
    const size_t start = i_;
    while (!at_end() && is_name_char(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

  void skip_to_any(std::string_view stops) {
    const size_t at = s_.find_first_of(stops, i_);
    i_ = at == std::string_view::npos ? s_.size() : at;
  }

  // Attributes of a start tag; those named like a value child of `rule` are
  // stored. Returns whether the element stays open (false after "/>").
  bool read_attributes(const XmlElementRule* rule, Records& r) {
    for (;;) {
      while (!at_end() && is_space(s_[i_])) ++i_;
      if (!is_name_char(peek())) break;
      const std::string_view name = read_name();
      if (peek() != '=') break;
      ++i_;
      // Only double-quoted values are read; anything else ends the attribute list, and the tag is
      // skipped to its next '<' or '>'.
      if (peek() != '"') break;
      ++i_;
      const size_t end = s_.find('"', i_);
      const std::string_view value = s_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_);
      i_ = end == std::string_view::npos ? s_.size() : end + 1;
      if (rule != nullptr) {
        // Example: <enclosure url="x"> finds the "url" value rule and fills enclosure_url; <rss
        // version="2.0"> fills the document's version.
        if (const XmlElementRule* child = find_rule(rule->children, name, kValue)) store(r, child->field, value);
      }
    }
    if (at("/>")) {
      i_ += 2;
      return false;
    }
    if (peek() != '>') skip_to_any("<>");
    if (peek() == '>') ++i_;
    return true;
  }

  void read_value(const XmlElementRule& rule, Records& r) {
    skip_space_and_comments();
    const size_t start = i_;
    // A value runs to the first '<' or '>', so nested markup or a CDATA section ends it there.
    skip_to_any("<>");
    store(r, rule.field, s_.substr(start, i_ - start));
    // Only an end tag that follows at once is consumed; anything else is left for the enclosing
    // read_children loop.
    if (at("</")) {
      skip_to_any(">");
      if (!at_end()) ++i_;
    }
  }

  // Reads until the end tag of `close` (ignoring case) or the end of input.
  void read_children(const XmlElementRule* list, Records& r, std::string_view close) {
    for (;;) {
      skip_to_any("<");
      if (at_end()) return;
      if (at("<!--")) {
        skip_comment();
        continue;
      }
      if (at("</")) {
        i_ += 2;
        const std::string_view name = read_name();
        skip_to_any("<>");
        if (peek() == '>') ++i_;
        // End tags that do not close this level are consumed and ignored, so stray or unknown end
        // tags do not end it early. Names are compared ignoring case.
        if (!close.empty() && equal_ignore_case(name, close)) return;
        continue;
      }
      ++i_;
      const std::string_view name = read_name();
      // Unknown names ("br" among them) are passed over: their contents are
      // read with the same child list and their end tags skipped.
      const XmlElementRule* rule = find_rule(list, name, 0);
      Records* target = &r;
      Records sub{r.doc, r.item, {}};
      if (rule != nullptr && (rule->flags & kArray)) {
        if (r.doc.items.size() < kMaxRssItems) {
          // The pointer into doc.items stays valid while this item is read, because the item and
          // enclosure tables hold no array rule, so nothing else is appended meanwhile.
          sub.item = &r.doc.items.emplace_back();
        } else {
          // Beyond kMaxRssItems, this element's fields land in sub.discard and are dropped with
          // it.
          sub.item = &sub.discard;
        }
        target = &sub;
      }
      const bool open = read_attributes(rule, *target);
      // Unknown elements do not recurse: their contents are met by later passes of this same loop.
      // A self-closing tag ends here.
      if (rule == nullptr || !open) continue;
      if (rule->flags & kChildren) {
        // Recursion happens only through kChildren rules, so nesting is at most five levels deep,
        // however deep the input nests.
        read_children(rule->children, *target, std::string_view(rule->name).substr(0, kMaxKeptName));
      } else if (rule->flags & kValue) {
        read_value(*rule, *target);
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

const XmlElementRule* rss_xml_rules() { return kDocumentRules; }

std::string decode_xml_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      // Only the next few bytes are looked at, so a run of "&" stays linear.
      const size_t semi = text.substr(i + 1, kMaxEntityName + 1).find(';');
      // semi > 0 rejects "&;", which has an empty name.
      if (semi != std::string_view::npos && semi > 0) {
        const std::string_view name = text.substr(i + 1, semi);
        const Entity* hit = nullptr;
        for (const Entity& e : kEntities) {
          if (name == e.name) {
            hit = &e;
            break;
          }
        }
        // Unknown names, including numeric references such as "&#38;", are copied unchanged, one
        // byte at a time.
        if (hit != nullptr) {
          out.push_back(static_cast<char>(hit->code));
          // Skips the '&', the name and the ';'.
          i += semi + 2;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

RssDocument parse_rss_xml(std::string_view body) {
  RssDocument doc;
  // A body over the cap yields an empty document, with no items.
  if (body.size() > kMaxRssBodyBytes) return doc;
  Records r{doc, nullptr, {}};
  Reader(body).read(r);
  return doc;
}

std::string_view rss_item_url(const RssXmlItem& item) {
  // Precedence: enclosure URL, then link, then guid; an empty guid means no URL.
  if (!item.enclosure_url.empty()) return item.enclosure_url;
  if (!item.link.empty()) return item.link;
  return item.guid;
}

}  // namespace cx
