// The feed reader: a small table-driven reader for RSS 2.0 documents. It
// understands only what the download needs (elements, double-quoted
// attributes, comments, a few entities); everything else is passed over.
//
// Feed bodies come from anywhere on the internet. The reader is linear in the
// body, nests only as deep as its table (four levels; unknown elements are
// never descended into, only skipped), and stops collecting items at
// kMaxRssItems, so a hostile body costs at most its own size and a bounded
// number of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

// Callers hold no larger body than this (the HTTP feed cap); the reader is
// safe on any size but refuses bigger ones outright.
inline constexpr size_t kMaxRssBodyBytes = 8u * 1024 * 1024;
// Items beyond this many in one document are read past and dropped: real
// feeds hold tens to hundreds, and each record costs memory and a filter run.
inline constexpr size_t kMaxRssItems = 5000;

namespace xml_flag {
inline constexpr uint8_t kValue = 1;     // text or attribute goes to the field
inline constexpr uint8_t kChildren = 2;  // has a child list
inline constexpr uint8_t kArray = 4;     // each occurrence appends a record
inline constexpr uint8_t kLast = 8;      // last row of its child list
}  // namespace xml_flag

// Where a value goes: a field of the document or of the current item.
enum class XmlField : uint8_t {
  kNone,
  kVersion,
  kChannelTitle,
  kChannelLink,
  kChannelDescription,
  kChannelLanguage,
  kChannelGenerator,
  kItemTitle,
  kItemLink,
  kItemGuid,
  kItemDescription,
  kItemPubDate,
  kItemEnclosureUrl,
};

struct XmlElementRule {
  const char* name;
  uint8_t flags;
  XmlField field;
  const XmlElementRule* children;  // the child list, ended by kLast
};

// The document's rows: rss > (version, channel > (..., item > (...))).
const XmlElementRule* rss_xml_rules();

struct RssXmlItem {
  std::string title;
  std::string link;
  std::string guid;
  std::string description;
  std::string pub_date;
  std::string enclosure_url;
};

struct RssDocument {
  std::string version;
  std::string title;
  std::string link;
  std::string description;
  std::string language;
  std::string generator;
  std::vector<RssXmlItem> items;
};

// Reads what the table knows from `body`. A body that is not RSS gives an
// empty document; a body over kMaxRssBodyBytes is not read at all.
RssDocument parse_rss_xml(std::string_view body);

// Decodes the entities the reader knows ("&lt;", "&amp;", "&nbsp;", the
// Latin-1 names); any other "&" stays as written.
std::string decode_xml_entities(std::string_view text);

// Where the item's torrent is fetched: the enclosure URL, else the link,
// else the guid; empty when it has none.
std::string_view rss_item_url(const RssXmlItem& item);

}  // namespace cx
