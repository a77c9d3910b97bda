// corvexia-cli remote: one automation record to the client that runs on a
// settings folder, and its answer (and output file) printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/channel_messages.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/user_dirs.h"

namespace cx::cli {
namespace {

constexpr int kRemoteTimeoutMs = 10000;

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
  ~OutputFile() {
    if (!path.empty()) remove_file(decode_utf8(path));
  }
};

}  // namespace

int run_remote(std::span<const std::string_view> args) {
  std::u16string settings_dir = default_settings_dir();
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--settings-dir") {
    settings_dir = decode_utf8(args[i + 1]);
    i += 2;
  }
  if (i >= args.size()) return usage();
  const std::string_view command = args[i++];
  std::vector<std::string_view> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  std::string dir;
  for (size_t k = 0; k + 1 < rest.size(); ++k) {
    if (rest[k] == "--dir") {
      dir = absolute(rest[k + 1]);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.begin() + static_cast<std::ptrdiff_t>(k) + 2);
      break;
    }
  }

  AutomationRecord r;
  OutputFile out;
  bool wants_output = false;
  bool prints_handle = false;
  if (command == "status" && rest.empty()) {
    r.command = 4;
    wants_output = true;
  } else if (command == "add" && rest.size() == 1) {
    r.command = 2;
    r.first = absolute(rest[0]);
    r.second = dir;
    prints_handle = true;
  } else if (command == "add-url" && rest.size() == 1) {
    r.command = 9;
    r.first = std::string(rest[0]);
    r.second = dir;
  } else if ((command == "start" || command == "stop" || command == "pause" || command == "remove") &&
             rest.size() == 1) {
    r.command = 3;
    r.argument = command == "start" ? 1 : command == "stop" ? 2 : command == "pause" ? 3 : 4;
    char* end = nullptr;
    const std::string handle(rest[0]);
    r.handle = static_cast<uint32_t>(std::strtoul(handle.c_str(), &end, 10));
    if (handle.empty() || *end != '\0') return usage();
  } else if (command == "get" && rest.size() == 1) {
    r.command = 5;
    r.first = std::string(rest[0]);
    wants_output = true;
  } else if (command == "set" && rest.size() == 2) {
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
    return 2;
  }
  if (wants_output) {
    if (!out.make()) {
      std::fputs("corvexia-cli: cannot create an output file in /tmp\n", stderr);
      return 1;
    }
    r.output_file = out.path;
  }

  const std::string path = local_channel_path(settings_dir);
  const auto record = encode_automation_record(r);
  const SendResult sent = send_local_message(path, kAutomationTag, record, kRemoteTimeoutMs);
  if (!sent.result) {
    std::fprintf(stderr, "corvexia-cli: %s (%s)\n",
                 sent.error == SendError::kNoServer  ? "no client runs on that settings folder"
                 : sent.error == SendError::kTimedOut ? "the client did not answer"
                                                      : "the client refused the request",
                 wide_to_utf8(settings_dir).c_str());
    return 1;
  }
  const int32_t result = *sent.result;
  if (prints_handle) {
    if (result <= 0) {
      std::fputs("corvexia-cli: the torrent was not added\n", stderr);
      return 1;
    }
    std::printf("%d\n", result);
    return 0;
  }
  if (result != kAutomationOk) {
    std::fprintf(stderr, "corvexia-cli: %s\n", result_text(result));
    return 1;
  }
  if (wants_output) {
    std::string text = read_whole_file(decode_utf8(out.path), 64u << 20).value_or(std::string());
    if (text == std::string(1, '\0')) text.clear();  // the dump of an empty list
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (r.command == 5) std::fputc('\n', stdout);
  }
  return 0;
}

}  // namespace cx::cli
