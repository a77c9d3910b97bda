// Local files as a desktop hands them to an entry that takes URIs.
#include "app/file_uri.h"

#include <gtest/gtest.h>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

TEST(FileUri, LocalPathsOnlyWithEscapesDecoded) {
  struct Case {
    std::u16string text;
    std::optional<std::u16string> path;
  };
  const Case cases[] = {
      {u"file:///home/me/a.torrent", u"/home/me/a.torrent"},
      {u"FILE://localhost/srv/b.torrent", u"/srv/b.torrent"},
      // Spaces, '#' and non-ASCII names arrive escaped; '+' is a plus.
      {u"file:///tmp/my%20show%23%2B+1.torrent", u"/tmp/my show#++1.torrent"},
      {u"file:///tmp/%C3%A9t%C3%A9.torrent", u"/tmp/\u00e9t\u00e9.torrent"},
      // Not a local file: plain paths, magnet links, other hosts.
      {u"/home/me/a.torrent", std::nullopt},
      {u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", std::nullopt},
      {u"file://server/share/a.torrent", std::nullopt},
      {u"file://", std::nullopt},
      // Escapes that cannot make a path.
      {u"file:///tmp/a%2", std::nullopt},
      {u"file:///tmp/a%00.torrent", std::nullopt},
      {u"file:///tmp/%FF.torrent", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_uri_path(c.text), c.path) << encode_utf8(c.text);
  }
}

}  // namespace
}  // namespace cx
