/*
 * Turns the process arguments (without the program path) into StartOptions in two passes. The
 * first pass takes the long options wherever they stand, consuming the value of each option that
 * needs one and stopping at the first error; everything else, including every argument after "--",
 * is kept in order. The second pass reads that kept list from its front for the slash switches,
 * each only in its fixed place, and treats what remains as files, with file: URLs turned into
 * local paths. Text values are decoded from UTF-8 into UTF-16 strings.
 */
#include "app/command_line.h"

#include <charconv>
#include <string>
#include <string_view>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

// Upper-cases only the token's ASCII letters, so `name` must be given in capitals: "/minimized"
// matches "/MINIMIZED", while a longer or shorter token never matches.
bool is_switch(const std::string& token, std::string_view name) {
  if (token.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = token[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != name[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A desktop launcher (Exec=... %U) may pass a local file as a file: URL;
// the path it names, percent-escapes undone. Anything else is kept as it
// is (a magnet link, a path).
std::string local_path_of(const std::string& arg) {
  constexpr std::string_view kFile = "file://";
  if (arg.compare(0, kFile.size(), kFile) != 0) return arg;
  std::string_view rest(arg);
  rest.remove_prefix(kFile.size());
  if (rest.compare(0, 9, "localhost") == 0) rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return arg;  // another host's file: not ours to open
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A "%" is decoded only when two more characters follow and both are hex digits: "%41" becomes
    // "A", but "%zz" or a trailing "%4" is copied as it stands.
    const int hi = rest[i] == '%' && i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(rest[i + 2]) : -1;
    // An escaped NUL, "%00", is copied as its three characters instead of being put into the path.
    if (lo >= 0 && (hi != 0 || lo != 0)) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

}  // namespace

ParsedCommandLine parse_start_options(const std::vector<std::string>& args) {
  ParsedCommandLine r;
  StartOptions& o = r.options;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    const bool takes_value = a == "--settings-dir" || a == "--save-dir" || a == "--port";
    // The result returned on error still holds the options filled in so far, so callers must check
    // `error` first.
    if (takes_value && !has_value) {
      r.error = a + " needs a value";
      return r;
    }
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--quit-when-done") {
      o.quit_when_done = true;
    } else if (a == "--settings-dir" || a == "--save-dir") {
      (a == "--settings-dir" ? o.settings_dir : o.save_dir) = decode_utf8(args[++i]);
    } else if (a == "--port") {
      const std::string& v = args[++i];
      int port = -1;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      // from_chars must use up the whole value, so "80x", "-1", an empty value and a number too
      // large for int all end here.
      if (ec != std::errc() || end != v.data() + v.size() || port < 0 || port > 65535) {
        r.error = "--port takes a number from 0 to 65535";
        return r;
      }
      o.port = port;
    } else if (a.size() > 1 && a[0] == '-') {
      r.error = "unknown option " + a;
      return r;
    } else {
      rest.push_back(a);
    }
  }
  // The switches count only in their order, each after the one before.
  size_t i = 0;
  // Consumes the front argument only when it is this switch. A switch out of order is never taken
  // and becomes a file: "/MINIMIZED /ANSI" sets start_hidden and adds "/ANSI" to files.
  auto take = [&](std::string_view name) {
    if (i < rest.size() && is_switch(rest[i], name)) {
      ++i;
      return true;
    }
    return false;
  };
  o.ansi_mode = take("/ANSI");
  o.automation = take("/AUTOMATION");
  o.start_hidden = take("/MINIMIZED");
  // Taken only with a following value; parsing then ends, and any later arguments are ignored.
  if (i + 1 < rest.size() && is_switch(rest[i], "/AUTOUPDATE")) {
    o.autoupdate = decode_utf8(rest[i + 1]);
    return r;
  }
  o.big_dump = take("/BIGDUMP");
  // A trailing "/DIRECTORY" with no value is not taken and is read as a file.
  if (i + 1 < rest.size() && is_switch(rest[i], "/DIRECTORY")) {
    o.directory = decode_utf8(rest[i + 1]);
    i += 2;
  }
  if (take("/RECOVER")) {
    o.recovering = true;
    // The dump is taken only when it is the single argument left; with none or several,
    // recover_dump stays empty.
    if (i + 1 == rest.size()) o.recover_dump = decode_utf8(rest[i]);
    return r;  // a restarted process ignores file arguments
  }
  for (; i < rest.size(); ++i) o.files.push_back(decode_utf8(local_path_of(rest[i])));
  return r;
}

}  // namespace cx
