// corvexia-cli remote, the RSS downloader's words: feeds and filters listed,
// added, removed, switched on and off, and a round of fetches started, so
// that a client without a window can run the downloader.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel_messages.h"
#include "app/rss_commands.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/user_dirs.h"
#include "rss/rss_types.h"

namespace cx::cli {
namespace {

// Maps each RSS word of the remote command to an automation record, sends it over the local
// channel to the running client and relays the answer. The client writes its text into a private
// temporary file named in the record, and send reads that file back and deletes it. run_remote_rss
// checks the argument count and kind for the word and checks filter fields locally on a throwaway
// RssFilter before anything is sent. On success it prints the client's text. filter-add is handled
// separately, as a chain of records. Every send waits up to kTimeoutMs, ten seconds.
constexpr int kTimeoutMs = 10000;
constexpr size_t kRecordText = 260;  // the record's string fields, with their NUL

// One entry per RSS word: the client action it sends, and what its arguments must be: none, a
// feed's number, a filter's number, or free text sent as the record's first string.
struct Word {
  std::string_view name;
  int32_t action;
  enum Arg { kNone, kFeed, kFilter, kText } arg;
};

constexpr Word kWords[] = {
    {"feeds", rss_action::kListFeeds, Word::kNone},
    {"feed-add", rss_action::kAddFeed, Word::kText},
    {"feed-remove", rss_action::kRemoveFeed, Word::kFeed},
    {"feed-enable", rss_action::kEnableFeed, Word::kFeed},
    {"feed-disable", rss_action::kDisableFeed, Word::kFeed},
    {"filters", rss_action::kListFilters, Word::kNone},
    {"filter-add", rss_action::kAddFilter, Word::kText},
    {"filter-remove", rss_action::kRemoveFilter, Word::kFilter},
    {"filter-enable", rss_action::kEnableFilter, Word::kFilter},
    {"filter-disable", rss_action::kDisableFilter, Word::kFilter},
    {"filter-set", rss_action::kSetFilter, Word::kFilter},
    {"rss-update", rss_action::kUpdateNow, Word::kNone},
    {"releases", rss_action::kListItems, Word::kNone},
    {"rss-history", rss_action::kListHistory, Word::kNone},
};

// Searches kWords for an exact name match; returns nullptr for a word that is not an RSS word,
// which is what is_remote_rss_word tests.
const Word* find_word(std::string_view name) {
  for (const Word& w : kWords) {
    if (w.name == name) return &w;
  }
  return nullptr;
}

// One record with a private output file; the answer and the file's text.
struct Reply {
  int32_t result = kAutomationUnknown;
  // Whatever the client wrote to the output file, or empty when the file could not be read.
  std::string text;
};

// Copies the record so its output_file can name a fresh private file, then sends it and waits up
// to kTimeoutMs. Returns nullopt when no file can be made, and also when the send fails, in which
// case the failure is reported and any text is dropped.
std::optional<Reply> send(const std::u16string& settings_dir, const AutomationRecord& record) {
  AutomationRecord r = record;
  const std::u16string out = make_private_temp_file("cxr");
  if (out.empty()) {
    std::fputs("corvexia-cli: cannot create an output file in /tmp\n", stderr);
    return std::nullopt;
  }
  r.output_file = wide_to_utf8(out);
  const SendResult sent =
      send_local_message(local_channel_path(settings_dir), kAutomationTag, encode_automation_record(r), kTimeoutMs);
  Reply reply;
  // 64u << 20 is 64 MiB; an unreadable file yields empty text rather than a failure.
  reply.text = read_whole_file(out, 64u << 20).value_or(std::string());
  remove_file(out);
  // The file is read and removed before this check, so it is removed even when the send failed.
  if (!sent.result) {
    report_send_failure(sent.error, settings_dir);
    return std::nullopt;
  }
  reply.result = *sent.result;
  return reply;
}

// Prints why a request failed; 1.
int failed(const Reply& reply, const char* what) {
  // The client's own explanation comes first, with trailing newlines stripped so the message ends
  // in exactly one. Only when the client wrote nothing is a reason chosen from the result code;
  // for example, kAutomationUnknownHandle with what "feed" gives "no feed has that number".
  std::string why = reply.text;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (why.empty()) {
    why = reply.result == kAutomationUnknownHandle ? std::string("no ") + what + " has that number"
          : reply.result == kAutomationOutputFailed ? "the client could not write the output file"
                                                    : "the client refused the request (an older client?)";
  }
  std::fprintf(stderr, "corvexia-cli: %s\n", why.c_str());
  return 1;
}

// Filter numbers travel in the record's 32-bit handle, so only 1 through UINT32_MAX are accepted:
// "0" or "4294967296" prints the hint and gives nullopt.
std::optional<uint32_t> filter_number(std::string_view text) {
  const std::optional<int64_t> n = rss_parse_ident(text);
  if (!n || *n < 1 || *n > UINT32_MAX) {
    std::fprintf(stderr, "corvexia-cli: '%.*s' is not a filter's number (see 'filters')\n",
                 static_cast<int>(text.size()), text.data());
    return std::nullopt;
  }
  return static_cast<uint32_t>(*n);
}

// A string fits when its size is below kRecordText, leaving room for the NUL: 259 bytes pass, 260
// do not.
bool fits(const std::string& s) {
  if (s.size() < kRecordText) return true;
  std::fputs("corvexia-cli: a text is too long for the automation record (259 bytes)\n", stderr);
  return false;
}

// Relative paths are joined to this process's working folder, so "films" run in /home/u becomes
// /home/u/films; empty and already absolute paths pass unchanged.
std::string absolute(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  return wide_to_utf8(path_join(current_dir(), decode_utf8(path)));
}

// filter-add NAME [options]: the filter is made, its fields set, and only
// then switched on, so that a half-made filter never downloads anything.
int add_filter(const std::u16string& settings_dir, std::span<const std::string_view> args) {
  // args[0] is the filter's name; the options follow it.
  if (args.empty()) return bad_usage("remote");
  std::vector<std::pair<std::string, std::string>> fields;
  bool enable = true;
  // --prefix sends the field prefix=1. Each value option sends its own name without the dashes, so
  // --quality 720p becomes the field quality. An unknown option, or one missing its value, is bad
  // usage before anything is sent.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--prefix") {
      fields.emplace_back("prefix", "1");
    } else if (a == "--disabled") {
      enable = false;
    } else if ((a == "--feed" || a == "--quality" || a == "--episode" || a == "--dir" || a == "--label") &&
               i + 1 < args.size()) {
      const std::string value = a == "--dir" ? absolute(args[i + 1]) : std::string(args[i + 1]);
      fields.emplace_back(std::string(a.substr(2)), value);
      ++i;
    } else {
      return bad_usage("remote");
    }
  }
  // Every field is checked on a throwaway RssFilter, and its value against the record size, before
  // the filter is made, so bad input sends no record at all.
  for (const auto& [name, value] : fields) {
    RssFilter probe;
    if (const std::optional<std::string> why = rss_set_filter_field(probe, name, decode_utf8(value))) {
      std::fprintf(stderr, "corvexia-cli: %s\n", why->c_str());
      return kBadUsage;
    }
    if (!fits(value)) return kBadUsage;
  }
  AutomationRecord r;
  r.command = kCommandRss;
  r.argument = rss_action::kAddFilter;
  r.first = std::string(args[0]);
  if (!fits(r.first)) return kBadUsage;
  // The client's answer to kAddFilter is expected to carry the new filter's number as the first
  // line of its text.
  const std::optional<Reply> made = send(settings_dir, r);
  if (!made) return 1;
  if (made->result != kAutomationOk) return failed(*made, "filter");
  // When there is no newline, find gives npos and the whole text is parsed.
  const std::optional<int64_t> number = rss_parse_ident(made->text.substr(0, made->text.find('\n')));
  // A reply without a number is reported through the empty-reply fallback of failed, as a refusal.
  if (!number) return failed(Reply{kAutomationUnknown, {}}, "filter");
  // Sends one kSetFilter record per field, in command-line order. If one fails, the filter already
  // made stays on the client with the fields set so far.
  for (const auto& [name, value] : fields) {
    AutomationRecord set;
    set.command = kCommandRss;
    set.argument = rss_action::kSetFilter;
    set.handle = static_cast<uint32_t>(*number);
    set.first = name;
    set.second = value;
    const std::optional<Reply> reply = send(settings_dir, set);
    if (!reply) return 1;
    if (reply->result != kAutomationOk) return failed(*reply, "filter");
  }
  // --disabled skips this last step, leaving the filter as kAddFilter made it.
  if (enable) {
    AutomationRecord on;
    on.command = kCommandRss;
    on.argument = rss_action::kEnableFilter;
    on.handle = static_cast<uint32_t>(*number);
    const std::optional<Reply> reply = send(settings_dir, on);
    if (!reply) return 1;
    if (reply->result != kAutomationOk) return failed(*reply, "filter");
  }
  std::printf("%lld\n", static_cast<long long>(*number));
  return 0;
}

}  // namespace

bool is_remote_rss_word(std::string_view word) { return find_word(word) != nullptr; }

int run_remote_rss(const std::u16string& settings_dir, std::string_view word, std::span<const std::string_view> args) {
  const Word* w = find_word(word);
  if (w == nullptr) return bad_usage("remote");
  if (w->action == rss_action::kAddFilter) return add_filter(settings_dir, args);
  AutomationRecord r;
  r.command = kCommandRss;
  r.argument = w->action;
  // Argument counts: none for listings and rss-update, three for filter-set (number, field,
  // value), and one otherwise; for example, "filter-set 4 dir films" gives wanted 3.
  const size_t wanted = w->arg == Word::kNone ? 0 : (w->action == rss_action::kSetFilter ? 3 : 1);
  if (args.size() != wanted) return bad_usage("remote");
  // The noun used by the fallback messages in failed.
  const char* what = w->arg == Word::kFeed ? "feed" : "filter";
  switch (w->arg) {
    case Word::kNone:
      break;
    case Word::kText:
      r.first = std::string(args[0]);
      break;
    case Word::kFeed:
      // A feed's number is only checked for its form here and is sent as text in first, unlike a
      // filter's number, which goes in handle.
      if (!rss_parse_ident(args[0])) {
        std::fprintf(stderr, "corvexia-cli: '%.*s' is not a feed's number (see 'feeds')\n",
                     static_cast<int>(args[0].size()), args[0].data());
        return kBadUsage;
      }
      r.first = std::string(args[0]);
      break;
    case Word::kFilter: {
      const std::optional<uint32_t> n = filter_number(args[0]);
      if (!n) return kBadUsage;
      r.handle = *n;
      if (w->action == rss_action::kSetFilter) {
        r.first = std::string(args[1]);
        // A dir value is made absolute as in filter-add, and the field and value are then checked
        // locally, so a bad field never reaches the client.
        r.second = args[1] == "dir" ? absolute(args[2]) : std::string(args[2]);
        RssFilter probe;
        if (const std::optional<std::string> why = rss_set_filter_field(probe, r.first, decode_utf8(r.second))) {
          std::fprintf(stderr, "corvexia-cli: %s\n", why->c_str());
          return kBadUsage;
        }
      }
      break;
    }
  }
  // Strings the word leaves empty pass fits trivially.
  if (!fits(r.first) || !fits(r.second)) return kBadUsage;
  const std::optional<Reply> reply = send(settings_dir, r);
  if (!reply) return 1;
  if (reply->result != kAutomationOk) return failed(*reply, what);
  // Listings, and the new feed's number, are what the client wrote.
  std::fwrite(reply->text.data(), 1, reply->text.size(), stdout);
  return 0;
}

}  // namespace cx::cli
