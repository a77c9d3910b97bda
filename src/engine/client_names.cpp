/*
 * Turns a peer id into a readable client name and version by trying fixed byte layouts in order: a
 * dash-framed two-letter code with four version bytes, a leading letter followed by two dashes,
 * then a few fixed prefixes, and finally the raw bytes themselves. Each byte becomes the character
 * with the same code point, and client_name then cuts the result at its first zero character.
 */
#include "engine/client_names.h"

#include <cstdint>
#include <string_view>

#include "foundation/format.h"

namespace cx {
namespace {

// Pairs the two code bytes of a dash-form id with the name shown; the table is searched in order
// and the first match wins, so upper and lower case need separate entries.
struct ClientCode {
  char first, second;
  const char16_t* name;
};

// The two letters after the first dash of "-XXvvvv-" ids.
constexpr ClientCode kDashClients[] = {
    {'A', 'Z', u"Azureus"},      {'B', 'B', u"BitBuddy"},         {'B', 'C', u"BitComet"},
    {'B', 'X', u"Bittorrent X"}, {'C', 'T', u"CTorrent"},         {'K', 'T', u"KTorrent"},
    {'L', 'T', u"libtorrent"},   {'l', 't', u"libtorrent"},       {'M', 'T', u"MoonlightTorrent"},
    {'S', 'S', u"SwarmScope"},   {'S', 'Z', u"Shareaza"},         {'T', 'N', u"Torrent .NET"},
    {'T', 'R', u"Transmission"}, {'T', 'S', u"TorrentStorm"},     {'C', 'X', u"Corvexia"},
    {'X', 'T', u"XanTorrent"},   {'Z', 'T', u"ZipTorrent"},
};

// A byte shown as the character with the same code point.
char16_t ch(uint8_t b) { return static_cast<char16_t>(b); }

std::u16string chars(const uint8_t* b, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += ch(b[i]);
  return s;
}

// Compares only as many bytes as text holds; the caller's buffer must have at least that many.
bool starts_with(const uint8_t* b, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (b[i] != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// Example: "-QQ0100-" matches no entry and gives "Unknown QQ/0100"; a listed code gives the
// table's name followed by the same "/" and four version bytes.
std::u16string dash_form(const uint8_t* b) {
  // Checked before the table, so ids with this code and "UDP0" at byte 16 get their own fixed name
  // instead of the table's entry for the code.
  if (b[1] == 'C' && b[2] == 'X' && starts_with(b + 16, "UDP0")) return u"Fake BitComet";
  std::u16string name;
  for (const ClientCode& c : kDashClients) {
    if (b[1] == static_cast<uint8_t>(c.first) && b[2] == static_cast<uint8_t>(c.second)) {
      name = c.name;
      break;
    }
  }
  if (name.empty()) name = u"Unknown " + chars(b + 1, 2);
  return name + u"/" + chars(b + 3, 4);
}

// Example: "Q581--" has no listed letter and gives "Unknown Q/581"; the version is bytes 1 to 3
// copied as characters.
std::u16string letter_form(const uint8_t* b) {
  std::u16string name;
  switch (b[0]) {
    case 'A': name = u"ABC"; break;
    case 'S': name = u"Shadow"; break;
    case 'T': name = u"BitTornado"; break;
    case 'U': name = u"UPnP"; break;
    default: name = u"Unknown " + chars(b, 1); break;
  }
  return name + u"/" + chars(b + 1, 3);
}

// "%c.%c.%c" of three bytes.
std::u16string dotted(uint8_t x, uint8_t y, uint8_t z) { return {ch(x), u'.', ch(y), u'.', ch(z)}; }

std::u16string decode(const PeerId& id) {
  const uint8_t* b = id.bytes.data();
  // The dash form is tried first, so the later prefixes that begin with '-' only match ids whose
  // byte 7 is not a dash.
  if (b[0] == '-' && b[7] == '-') return dash_form(b);
  if (b[4] == '-' && b[5] == '-') return letter_form(b);
  // Bytes 4 and 5 each print as two decimal digits: values 0 and 59 give "0059" after the slash.
  if (starts_with(b, "exbc")) return wformat(u"BitComet/%i%i%i%i", b[4] / 10, b[4] % 10, b[5] / 10, b[5] % 10);
  if (b[0] == 'M' && b[2] == '-' && b[4] == '-' && b[6] == '-' && b[7] == '-') {
    return u"Mainline " + dotted(b[1], b[3], b[5]);
  }
  if (starts_with(b, "Mbrst")) return u"Burst! " + dotted(b[5], b[7], b[9]);
  if (starts_with(b, "-G3")) return u"G3 Torrent";
  if (starts_with(b, "-ML")) return u"MLdonkey " + dotted(b[3], b[5], b[7]);
  // No layout matched: every byte is shown as is, and client_name then stops at the first zero.
  return chars(b, id.bytes.size());
}

}  // namespace

std::u16string client_name(const PeerId& id) {
  // Every name is text that ends at its first zero, wherever a zero byte of
  // the peer id landed in it.
  std::u16string name = decode(id);
  if (size_t zero = name.find(u'\0'); zero != std::u16string::npos) name.resize(zero);
  return name;
}

}  // namespace cx
