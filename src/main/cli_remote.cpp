// corvexia-cli remote: automation records to the client that runs on a
// settings folder, and its answers (and output files) printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/channel_messages.h"
#include "config/setting_check.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "platform/desktop_integration.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/local_channel.h"
#include "platform/user_dirs.h"

namespace cx::cli {
namespace {

constexpr int kRemoteTimeoutMs = 10000;
// How long add-url waits for the client's download: past the HTTP client's
// own deadline, which always ends it first.
constexpr int kAddUrlWaitSeconds = 330;
// A torrent named by its info-hash: at least this many hex digits, so that
// a handle (a small decimal number) is never read as a prefix.
constexpr size_t kMinHashPrefix = 6;

int usage() { return bad_usage("remote"); }

std::string absolute(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  return wide_to_utf8(path_join(current_dir(), decode_utf8(path)));
}

const char* result_text(int32_t r) {
  switch (r) {
    case kAutomationUnknownHandle:
      return "no torrent has that handle";
    case kAutomationOutputFailed:
      return "the client could not write the output file";
    case kAutomationUnknown:
      return "unknown command or setting";
    case kAutomationBadValue:
      return "the value does not fit the torrent (files: one priority for each of its files)";
    default:
      return "failed";
  }
}

// The output file the client writes into: the record has 32 bytes for its
// name, so it is short and private, and removed afterwards.
struct OutputFile {
  std::string path;
  bool make() {
    path = wide_to_utf8(make_private_temp_file("cxr"));
    return !path.empty();
  }
  std::string read() const { return read_whole_file(decode_utf8(path), 64u << 20).value_or(std::string()); }
  ~OutputFile() {
    if (!path.empty()) remove_file(decode_utf8(path));
  }
};

}  // namespace

void report_send_failure(SendError error, const std::u16string& settings_dir) {
  // A client that holds the folder but cannot be reached (its channel could
  // not be made) is not "no client": starting another would be refused.
  const char* why = error == SendError::kTimedOut ? "the client did not answer"
                    : error == SendError::kRefused ? "the client refused the request"
                    : instance_lock_held(settings_dir)
                        ? "a client runs on that settings folder, but its channel cannot be reached"
                        : "no client runs on that settings folder";
  std::fprintf(stderr, "corvexia-cli: %s (%s)\n", why, wide_to_utf8(settings_dir).c_str());
}

namespace {

class Remote {
 public:
  explicit Remote(std::u16string settings_dir) : settings_dir_(std::move(settings_dir)) {}

  // The client's answer, or nothing (reported) when it could not be asked.
  std::optional<int32_t> send(const AutomationRecord& r) {
    const SendResult sent =
        send_local_message(local_channel_path(settings_dir_), kAutomationTag, encode_automation_record(r),
                           kRemoteTimeoutMs);
    if (!sent.result) report_send_failure(sent.error, settings_dir_);
    return sent.result;
  }

  // A command whose answer is an output file: its text, or nothing
  // (reported) on failure.
  std::optional<std::string> fetch(AutomationRecord r) {
    OutputFile out;
    if (!send_with_output(std::move(r), out)) return std::nullopt;
    std::string text = out.read();
    if (text == std::string(1, '\0')) text.clear();  // the dump of an empty list
    return text;
  }

  // A command that may say why it failed: the client writes the reason into
  // the output file. The answer and that reason; nothing (reported) when the
  // client could not be asked.
  struct Answer {
    int32_t result;
    std::string reason;
  };
  std::optional<Answer> ask(AutomationRecord r) {
    OutputFile out;
    if (out.make()) r.output_file = out.path;
    const std::optional<int32_t> result = send(r);
    if (!result) return std::nullopt;
    return Answer{*result, out.path.empty() ? std::string() : out.read()};
  }

  // add-url: the client answers at once that the download began, and writes
  // one line into the output file when it has ended ("added HANDLE" or
  // "error: REASON"). That line, or nothing (reported).
  std::optional<std::string> add_url(AutomationRecord r) {
    OutputFile out;
    if (!send_with_output(std::move(r), out)) return std::nullopt;
    for (int waited = 0; waited < kAddUrlWaitSeconds * 10; ++waited) {
      const std::string text = out.read();
      if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fputs("corvexia-cli: the client has not finished the download; it may still add the torrent\n", stderr);
    return std::nullopt;
  }

 private:
  // Sends `r` naming `out` as its output file; false (reported) when the
  // file cannot be made, the client cannot be asked or it does not answer 0.
  bool send_with_output(AutomationRecord r, OutputFile& out) {
    if (!out.make()) {
      std::fputs("corvexia-cli: cannot create an output file in /tmp\n", stderr);
      return false;
    }
    r.output_file = out.path;
    const std::optional<int32_t> result = send(r);
    if (!result) return false;
    if (*result != kAutomationOk) {
      std::fprintf(stderr, "corvexia-cli: %s\n", result_text(*result));
      return false;
    }
    return true;
  }

  std::u16string settings_dir_;
};

bool is_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return !s.empty();
}

bool prefix_no_case(std::string_view prefix, std::string_view text) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = prefix[i], b = text[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// A handle (decimal), or an info-hash or a unique prefix of one (6 to 40 hex
// digits), which stays the same across restarts while handles do not.
std::optional<uint32_t> resolve_torrent(Remote& remote, std::string_view text) {
  if (text.size() >= kMinHashPrefix && text.size() <= 40 && is_hex(text)) {
    AutomationRecord r;
    r.command = kCommandStatusDetail;
    const std::optional<std::string> dump = remote.fetch(r);
    if (!dump) return std::nullopt;
    std::vector<uint32_t> found;
    size_t start = 0;
    while (start < dump->size()) {
      size_t end = dump->find('\n', start);
      if (end == std::string::npos) end = dump->size();
      const std::string_view line(dump->data() + start, end - start);
      start = end + 1;
      const size_t bar = line.find('|');
      if (bar == std::string_view::npos) continue;
      if (prefix_no_case(text, line.substr(bar + 1))) {
        found.push_back(static_cast<uint32_t>(std::strtoul(std::string(line.substr(0, bar)).c_str(), nullptr, 10)));
      }
    }
    if (found.size() == 1) return found[0];
    std::fprintf(stderr, "corvexia-cli: %s '%.*s'\n",
                 found.empty() ? "no torrent has the info-hash" : "more than one torrent's info-hash begins with",
                 static_cast<int>(text.size()), text.data());
    return std::nullopt;
  }
  const std::string handle(text);
  char* end = nullptr;
  const unsigned long value = std::strtoul(handle.c_str(), &end, 10);
  if (handle.empty() || *end != '\0' || handle[0] == '-' || value > UINT32_MAX) {
    std::fprintf(stderr, "corvexia-cli: '%s' is neither a handle nor an info-hash (%zu to 40 hex digits)\n",
                 handle.c_str(), kMinHashPrefix);
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The action of command 3 a word names; 0 for none.
int32_t torrent_action(std::string_view word) {
  static constexpr std::pair<std::string_view, int32_t> kActions[] = {
      {"start", 1},          {"stop", 2},          {"pause", 3},
      {"remove", 4},         {"force-start", kActionForceStart},
      {"recheck", kActionRecheck},                {"queue-up", kActionQueueUp},
      {"queue-down", kActionQueueDown},           {"update-tracker", kActionUpdateTracker},
      {"remove-data", kActionRemoveWithData},
  };
  for (const auto& [name, action] : kActions) {
    if (name == word) return action;
  }
  return 0;
}

}  // namespace

int run_remote(std::span<const std::string_view> args) {
  // The folder of the client beside this program when that one runs
  // portably, else the user's; --settings-dir names another.
  std::u16string settings_dir =
      client_settings_dir(path_parent(decode_utf8(executable_path())), default_settings_dir());
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--settings-dir") {
    settings_dir = decode_utf8(args[i + 1]);
    i += 2;
  }
  if (i >= args.size()) return usage();
  const std::string_view command = args[i++];
  if (is_remote_rss_word(command)) return run_remote_rss(settings_dir, command, args.subspan(i));
  std::vector<std::string_view> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  std::string dir;
  for (size_t k = 0; k + 1 < rest.size(); ++k) {
    if (rest[k] == "--dir") {
      dir = absolute(rest[k + 1]);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.begin() + static_cast<std::ptrdiff_t>(k) + 2);
      break;
    }
  }
  Remote remote(settings_dir);

  AutomationRecord r;
  bool wants_output = false;
  bool prints_handle = false;
  std::u16string magnet_dir;  // a long magnet link's temporary file
  std::string_view torrent;
  if (command == "status" && rest.empty()) {
    r.command = kCommandStatusDetail;
    wants_output = true;
  } else if (command == "add" && rest.size() == 1) {
    r.command = 2;
    r.first = absolute(rest[0]);
    r.second = dir;
    prints_handle = true;
  } else if (command == "add-url" && rest.size() == 1 && rest[0].size() >= 260 &&
             (rest[0].starts_with("magnet:") || rest[0].starts_with("MAGNET:"))) {
    // Too long for the record: handed over as a .magnet file, which the
    // client reads before it answers.
    magnet_dir = make_private_temp_dir("corvexia-cli");
    const std::u16string file = path_join(magnet_dir, u"link.magnet");
    if (magnet_dir.empty() || !write_whole_file(file, rest[0])) {
      std::fputs("corvexia-cli: cannot write the magnet link to a temporary file\n", stderr);
      return 1;
    }
    r.command = 2;
    r.first = wide_to_utf8(file);
    r.second = dir;
    prints_handle = true;
  } else if (command == "add-url" && rest.size() == 1) {
    r.command = 9;
    r.first = std::string(rest[0]);
    r.second = dir;
  } else if (const int32_t action = torrent_action(command); action != 0 && rest.size() == 1) {
    r.command = 3;
    r.argument = action;
    torrent = rest[0];
  } else if (command == "label" && (rest.size() == 1 || rest.size() == 2)) {
    r.command = kCommandSetLabel;
    r.first = rest.size() == 2 ? std::string(rest[1]) : std::string();
    torrent = rest[0];
  } else if (command == "limits" && rest.size() == 3) {
    r.command = kCommandSetLimits;
    r.first = std::string(rest[1]) + "," + std::string(rest[2]);
    if (!parse_limit_pair(r.first)) {
      std::fputs("corvexia-cli: limits are two numbers of KiB/s (upload, download), 0 for none\n", stderr);
      return kBadUsage;
    }
    torrent = rest[0];
  } else if (command == "location" && rest.size() == 2) {
    r.command = kCommandSetLocation;
    r.first = absolute(rest[1]);
    torrent = rest[0];
  } else if (command == "files" && rest.size() == 2) {
    r.command = kCommandFilePriorities;
    r.first = std::string(rest[1]);
    if (!parse_priority_list(r.first)) {
      std::fputs("corvexia-cli: priorities are numbers 0..15 separated by commas, one per file "
                 "(0 skip, 4 low, 8 normal, 12 high)\n",
                 stderr);
      return kBadUsage;
    }
    torrent = rest[0];
  } else if (command == "get" && rest.empty()) {
    r.command = kCommandListSettings;
    wants_output = true;
  } else if (command == "get" && rest.size() == 1) {
    r.command = 5;
    r.first = std::string(rest[0]);
    wants_output = true;
  } else if (command == "set" && rest.size() == 2) {
    // Checked here as the client checks it, so that the reason is plain
    // even when talking to a client that only says no.
    if (const std::optional<SettingId> id = settings_find(rest[0])) {
      if (const auto why = check_setting_text(*id, decode_utf8(rest[1]))) {
        std::fprintf(stderr, "corvexia-cli: %.*s %s\n", static_cast<int>(rest[0].size()), rest[0].data(), why->c_str());
        return 1;
      }
    }
    r.command = 6;
    r.first = std::string(rest[0]);
    r.second = std::string(rest[1]);
  } else if (command == "apply" && rest.empty()) {
    r.command = 7;
  } else if (command == "exit" && rest.empty()) {
    r.command = 1;
  } else {
    return usage();
  }
  if (r.first.size() >= 260 || r.second.size() >= 260) {
    std::fputs("corvexia-cli: a path or value is too long for the automation record (259 bytes)\n", stderr);
    return kBadUsage;
  }
  if (!torrent.empty()) {
    const std::optional<uint32_t> handle = resolve_torrent(remote, torrent);
    if (!handle) return 1;
    r.handle = *handle;
  }

  if (r.command == 9) {
    const std::optional<std::string> line = remote.add_url(r);
    if (!line) return 1;
    if (!line->starts_with("added ")) {
      std::fprintf(stderr, "corvexia-cli: %s\n", line->starts_with("error: ") ? line->c_str() + 7 : line->c_str());
      return 1;
    }
    std::printf("%s\n", line->c_str() + 6);
    return 0;
  }
  if (wants_output) {
    const std::optional<std::string> text = remote.fetch(r);
    if (!text) return 1;
    std::fwrite(text->data(), 1, text->size(), stdout);
    if (r.command == 5) std::fputc('\n', stdout);
    return 0;
  }
  const std::optional<Remote::Answer> answer = remote.ask(r);
  if (!magnet_dir.empty()) {
    remove_file(path_join(magnet_dir, u"link.magnet"));
    remove_empty_dirs(magnet_dir);
  }
  if (!answer) return 1;
  const bool failed = prints_handle ? answer->result <= 0 : answer->result != kAutomationOk;
  if (failed) {
    std::string reason = answer->reason;
    if (reason.empty()) reason = prints_handle ? "the torrent was not added" : result_text(answer->result);
    std::fprintf(stderr, "corvexia-cli: %s\n", reason.c_str());
    return 1;
  }
  if (prints_handle) std::printf("%d\n", answer->result);
  return 0;
}

}  // namespace cx::cli
