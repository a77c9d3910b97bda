// corvexia-cli: inspect and create .torrent files, and drive a running
// client through its local channel.
#include <cstdio>
#include <string_view>
#include <vector>

#include "main/cli.h"

namespace {

constexpr const char* kUsage =
    "usage: corvexia-cli <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  info FILE.torrent [--json]   show what a .torrent file describes\n"
    "  verify FILE.torrent DATA_DIR [--pieces]\n"
    "                               check the data in DATA_DIR against the torrent;\n"
    "                               exit status 0 when every piece is present\n"
    "  create SOURCE -o OUT.torrent [-t URL ...] [--tier-break] [--piece-size N]\n"
    "         [--private] [--comment TEXT]\n"
    "                               make a .torrent of a file or folder\n"
    "  swarm FILE.torrent DATA_DIR [--port N] [--bind IP] [--peer IP:PORT]...\n"
    "        [--seed-time S] [--timeout S] [--set KEY=VALUE]... [--log]\n"
    "                               download and seed one torrent with the given peers\n"
    "  remote [--settings-dir DIR] COMMAND\n"
    "                               drive the client running on DIR (default: the usual\n"
    "                               settings folder); COMMAND is one of: status,\n"
    "                               add FILE [--dir D], add-url URL [--dir D],\n"
    "                               start|stop|pause|remove HANDLE, get NAME,\n"
    "                               set NAME VALUE, apply, exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  std::string_view command = args[0];
  std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command == "info") return cx::cli::run_info(rest);
  if (command == "verify") return cx::cli::run_verify(rest);
  if (command == "create") return cx::cli::run_create(rest);
  if (command == "swarm") return cx::cli::run_swarm(rest);
  if (command == "remote") return cx::cli::run_remote(rest);
  std::fprintf(stderr, "corvexia-cli: unknown command '%.*s'\n%s", static_cast<int>(command.size()), command.data(),
               kUsage);
  return 2;
}
