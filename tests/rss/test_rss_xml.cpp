/*
 * Tests parse_rss_xml, a lenient RSS reader, together with rss_item_url and decode_xml_entities.
 * Most cases wrap item markup in a fixed RSS 2.0 channel through feed(), parse the whole document
 * and compare one item's fields. Each table row fixes one reading rule: which element names count,
 * and how comments, unknown elements, attributes, entities and white space are handled. Further
 * tests cover channel fields, bodies that are not RSS, and broken or very large input that must
 * still end with bounded results. The caps on item count and body size are also checked.
 */
#include "rss/rss_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace cx {
namespace {

using namespace std::string_literals;

// The channel title Feed comes before the items, so a test can check that item text never lands in
// the channel.
std::string feed(const std::string& items) {
  return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Feed</title>" + items +
         "</channel></rss>";
}

// One item's fields after reading a whole document around it.
struct ItemCase {
  const char* what;
  std::string item_xml;
  // Positional order used in the initializers: title, link, guid, a fourth field these cases leave
  // empty, pub_date, enclosure_url.
  RssXmlItem want;
};

TEST(RssXml, ItemFieldsFromMarkup) {
  // Rules these cases fix: start-tag names match case-sensitively while end tags ignore case; an
  // attribute on item can supply a field; only double-quoted attributes are read; text ends at >
  // or NUL; CDATA yields nothing; leading white space is dropped and trailing kept; only some
  // entities decode (&amp;, &lt;, &nbsp; and listed Latin-1 names, but not &quot;, &times; or
  // numeric references).
  const ItemCase cases[] = {
      {"plain fields", "<item><title>T</title><link>L</link><guid>G</guid><pubDate>D</pubDate></item>",
       {"T", "L", "G", "", "D", ""}},
      {"enclosure url attribute",
       "<item><title>T</title><link>L</link><enclosure url=\"http://h/a.torrent\" length=\"5\" type=\"x\"/></item>",
       {"T", "L", "", "", "", "http://h/a.torrent"}},
      {"amp becomes &, quot stays, nbsp is a space", "<item><title>A &amp; B &quot;C&quot;&nbsp;D</title></item>",
       {"A & B &quot;C&quot; D", "", "", "", "", ""}},
      {"Title with a capital is not the title element", "<item><Title>no</Title><title>yes</title></item>",
       {"yes", "", "", "", "", ""}},
      {"comment before the text and between elements",
       "<item><!-- <title>no</title> --><title> <!-- c -->  x</title></item>", {"x", "", "", "", "", ""}},
      {"listed children of an unlisted element are found", "<item><meta a=\"1\"><title>deep</title></meta></item>",
       {"deep", "", "", "", "", ""}},
      {"br is ignored", "<item><title>a</title><BR/><br><link>l</link></item>", {"a", "l", "", "", "", ""}},
      {"a later value replaces, an empty one clears", "<item><title>a</title><title>b</title><link>x</link><link></link></item>",
       {"b", "", "", "", "", ""}},
      {"trailing white space stays, leading goes", "<item><title>\n  Show \n</title></item>",
       {"Show \n", "", "", "", "", ""}},
      {"only double quotes", "<item><enclosure url='x'></enclosure><title>t</title></item>", {"t", "", "", "", "", ""}},
      {"end tag closes ignoring case", "<item><title>a</title></ITEM><title>channel</title>",
       {"a", "", "", "", "", ""}},
      {"latin-1 letters and signs", "<item><title>&Agrave;&yuml;&copy;&times;&#65;&amp</title></item>",
       {"\xC0\xFF\xA9&times;&#65;&amp", "", "", "", "", ""}},
      {"entity names are case-sensitive", "<item><title>&AMP;&Lt;&lt;</title></item>",
       {"&AMP;&Lt;<", "", "", "", "", ""}},
      {"an attribute names a value child", "<item title=\"attr\"><link>l</link></item>", {"attr", "l", "", "", "", ""}},
      {"text stops at >", "<item><title>a>b</title></item>", {"a", "", "", "", "", ""}},
      {"a NUL ends a value", "<item><title>a\0b</title></item>"s, {"a", "", "", "", "", ""}},
      {"CDATA is unknown markup", "<item><title><![CDATA[x]]></title><link>l</link></item>", {"", "l", "", "", "", ""}},
  };
  // Each case must give exactly one item. In the end-tag case the later title must go to the
  // channel rather than start a second item.
  for (const ItemCase& c : cases) {
    const RssDocument doc = parse_rss_xml(feed(c.item_xml));
    ASSERT_EQ(doc.items.size(), 1u) << c.what;
    const RssXmlItem& got = doc.items[0];
    EXPECT_EQ(got.title, c.want.title) << c.what;
    EXPECT_EQ(got.link, c.want.link) << c.what;
    EXPECT_EQ(got.guid, c.want.guid) << c.what;
    EXPECT_EQ(got.pub_date, c.want.pub_date) << c.what;
    EXPECT_EQ(got.enclosure_url, c.want.enclosure_url) << c.what;
  }
}

TEST(RssXml, DocumentFields) {
  // Channel fields sit outside the items, and the two items keep their document order.
  const RssDocument doc = parse_rss_xml(
      "<rss version=\"2.0\"><channel><title>C</title><link>http://c/</link><description>d</description>"
      "<language>en</language><generator>g</generator><item><title>1</title></item><item><title>2</title>"
      "</item></channel></rss>");
  EXPECT_EQ(doc.version, "2.0");
  EXPECT_EQ(doc.title, "C");
  EXPECT_EQ(doc.link, "http://c/");
  EXPECT_EQ(doc.description, "d");
  EXPECT_EQ(doc.language, "en");
  EXPECT_EQ(doc.generator, "g");
  ASSERT_EQ(doc.items.size(), 2u);
  EXPECT_EQ(doc.items[1].title, "2");
}

TEST(RssXml, ItemUrlPrefersEnclosureThenLinkThenGuid) {
  // The URL comes from the enclosure if set, else the link, else the guid, else it is empty.
  EXPECT_EQ(rss_item_url({"t", "L", "G", "", "", "E"}), "E");
  EXPECT_EQ(rss_item_url({"t", "L", "G", "", "", ""}), "L");
  EXPECT_EQ(rss_item_url({"t", "", "G", "", "", ""}), "G");
  EXPECT_EQ(rss_item_url({"t", "", "", "", "", ""}), "");
}

TEST(RssXml, NotRssGivesNothing) {
  // No items unless the root element is lower-case rss. An HTML page with item markup, upper-case
  // RSS and an Atom feed all give nothing.
  for (const char* body : {"", "plain text", "<html><item><title>x</title></item></html>", "<RSS><channel><item>"
                           "<title>x</title></item></channel></RSS>", "<feed><entry><title>x</title></entry></feed>"}) {
    EXPECT_TRUE(parse_rss_xml(body).items.empty()) << body;
  }
}

// Hostile bodies end cleanly and within their bounds.
TEST(RssXml, BrokenAndHostileBodies) {
  // Each body stops mid-markup or stresses a length or nesting limit. The expected item count and
  // first title fix how much is still read: an unterminated quote swallows the rest, so that title
  // is empty, while 100000 less-than signs, 50000 nested unknown elements and 100000-byte names
  // must not hide the title after them.
  struct Case {
    const char* what;
    std::string body;
    size_t items;
    const char* first_title;
  } cases[] = {
      {"unclosed elements", "<rss><channel><item><title>open", 1, "open"},
      {"unterminated comment", "<rss><channel><item><title>a</title><!-- <item>", 1, "a"},
      {"unterminated quote", "<rss><channel><item><enclosure url=\"http://x/<title>t</title>", 1, ""},
      {"nesting of unknown elements", "<rss><channel><item>" + std::string(100000, '<') + "a>" +
                                          "<title>t</title></item></channel></rss>", 1, "t"},
      {"unknown elements nested deep", "<rss><channel><item>" + [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "<x>";
         return s;
       }() + "<title>t</title></item></channel></rss>", 1, "t"},
      {"long names", "<rss><channel><item><" + std::string(100000, 'n') + " " + std::string(100000, 'a') +
                         "=\"v\"><title>t</title></item>", 1, "t"},
      {"a lone less-than at the end", "<rss><channel><item><title>t</title></item><", 1, "t"},
      {"entities cut off", "<rss><channel><item><title>&amp&lt&", 1, "&amp&lt&"},
  };
  for (const Case& c : cases) {
    const RssDocument doc = parse_rss_xml(c.body);
    ASSERT_EQ(doc.items.size(), c.items) << c.what;
    if (c.items > 0) {
      EXPECT_EQ(doc.items[0].title, c.first_title) << c.what;
    }
  }
}

TEST(RssXml, ItemsStopAtTheCap) {
  std::string items;
  // kMaxRssItems + 10 numbered items, followed by one more titled late.
  for (size_t i = 0; i < kMaxRssItems + 10; ++i) items += "<item><title>" + std::to_string(i) + "</title></item>";
  // Past the cap the items' fields go nowhere, not to the channel.
  items += "<item><title>late</title></item>";
  const RssDocument doc = parse_rss_xml(feed(items));
  // Items past the cap are dropped. Their titles do not become the channel title, which stays
  // Feed.
  ASSERT_EQ(doc.items.size(), kMaxRssItems);
  EXPECT_EQ(doc.items.back().title, std::to_string(kMaxRssItems - 1));
  EXPECT_EQ(doc.title, "Feed");
}

TEST(RssXml, BodyOverTheCapIsNotRead) {
  std::string body = feed("<item><title>t</title></item>");
  EXPECT_EQ(parse_rss_xml(body).items.size(), 1u);
  // Padding the same valid feed with spaces to one byte over kMaxRssBodyBytes gives no items: the
  // body is refused on its size alone.
  body.resize(kMaxRssBodyBytes + 1, ' ');
  EXPECT_TRUE(parse_rss_xml(body).items.empty());
}

TEST(RssXml, EntityDecoding) {
  // &amp;lt; decodes only once, to &lt;. Unknown names, numeric references, an empty name and a
  // bare & pass through unchanged, and the Latin-1 names give single bytes rather than UTF-8
  // sequences.
  const std::pair<const char*, const char*> cases[] = {
      {"&lt;&gt;&amp;", "<>&"},
      {"&amp;lt;", "&lt;"},  // decoded once
      {"&nbsp;", " "},
      {"&iexcl;&cent;&pound;&curren;&yen;&brvbar;&sect;&copy;&micro;&iquest;", "\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA9\xB5\xBF"},
      {"&Ouml;&Oslash;&THORN;&szlig;&divide;&yuml;", "\xD6\xD8\xDE\xDF\xF7\xFF"},
      {"&times;&quot;&apos;&#38;&#x26;&reg;", "&times;&quot;&apos;&#38;&#x26;&reg;"},
      {"&toolong;&;&", "&toolong;&;&"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_xml_entities(in), out) << in;
}

}  // namespace
}  // namespace cx
