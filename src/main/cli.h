// Sub-commands of corvexia-cli. Each returns the process exit status.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/local_channel.h"

namespace cx::cli {

int run_info(std::span<const std::string_view> args);
int run_verify(std::span<const std::string_view> args);
int run_create(std::span<const std::string_view> args);
int run_swarm(std::span<const std::string_view> args);
int run_remote(std::span<const std::string_view> args);
// The RSS words of `remote` (feeds, feed-add, filters, filter-add, ...).
bool is_remote_rss_word(std::string_view word);
int run_remote_rss(const std::u16string& settings_dir, std::string_view word, std::span<const std::string_view> args);

// "1000 B", "1.0 KiB", "57.4 MiB": every size corvexia-cli prints.
std::string binary_size(uint64_t bytes);

// Why a message to the client on `settings_dir` got no answer, printed on
// standard error.
void report_send_failure(SendError error, const std::u16string& settings_dir);

// The usage text of a sub-command ("info", "verify", ...), or nothing for an
// unknown one. Printed on standard output for --help (status 0) and on
// standard error for bad usage (status kBadUsage).
const char* usage_text(std::string_view command);
// Bad usage: the usage text on standard error, and the status kBadUsage.
int bad_usage(std::string_view command);
inline constexpr int kBadUsage = 2;

}  // namespace cx::cli
