// Sub-commands of corvexia-cli. Each returns the process exit status.
#pragma once

#include <span>
#include <string_view>

namespace cx::cli {

int run_info(std::span<const std::string_view> args);
int run_verify(std::span<const std::string_view> args);
int run_create(std::span<const std::string_view> args);
int run_swarm(std::span<const std::string_view> args);
int run_remote(std::span<const std::string_view> args);

}  // namespace cx::cli
