// corvexia-cli: inspect and create .torrent files, and drive a running
// client through its local channel.
#include <cstdio>
#include <string_view>
#include <vector>

#include "foundation/version.h"
#include "main/cli.h"

namespace cx::cli {

// The usage of one command, shared by COMMAND --help and bad_usage; nullptr for a word that names
// no command, which main uses to tell known commands from unknown ones.
const char* usage_text(std::string_view command) {
  if (command == "info") return "usage: corvexia-cli info FILE.torrent [--json]\n";
  if (command == "verify") return "usage: corvexia-cli verify FILE.torrent DATA_DIR [--pieces]\n";
  if (command == "create") {
    return "usage: corvexia-cli create SOURCE -o OUT.torrent [-t URL ...] [--tier-break] [--piece-size N]\n"
           "                           [--private] [--comment TEXT]\n"
           "  -t URL          a tracker; trackers given one after another share a tier\n"
           "  --tier-break    the next -t starts a new tier\n"
           "  --piece-size N  32K, 64K, 128K, 256K, 512K, 1M, 2M or 4M (or the same in bytes);\n"
           "                  by default the smallest that gives at most 1024 pieces, up to 4M\n";
  }
  if (command == "swarm") {
    return "usage: corvexia-cli swarm FILE.torrent DATA_DIR [--port N] [--bind IP] [--peer IP:PORT]...\n"
           "                          [--seed-time S] [--timeout S] [--set KEY=VALUE]... [--state-dir DIR] [--log]\n";
  }
  if (command == "remote") {
    return "usage: corvexia-cli remote [--settings-dir DIR] status | add FILE [--dir D] | add-url URL [--dir D] |\n"
           "       start|stop|pause|remove|remove-data|force-start|recheck|queue-up|queue-down|update-tracker\n"
           "       HANDLE|INFOHASH | label HANDLE|INFOHASH [LABEL] | limits HANDLE|INFOHASH UP DOWN |\n"
           "       files HANDLE|INFOHASH P,P,... | location HANDLE|INFOHASH FOLDER | get [NAME] |\n"
           "       set NAME VALUE | apply | exit |\n"
           "       feeds | feed-add [NAME|]URL | feed-remove|feed-enable|feed-disable FEED |\n"
           "       filters | filter-add NAME [--feed FEED|all] [--quality Q,...] [--episode TEXT] [--prefix]\n"
           "       [--dir D] [--label L] [--disabled] | filter-remove|filter-enable|filter-disable N |\n"
           "       filter-set N name|feed|quality|episode|prefix|dir|label VALUE | rss-update | releases |\n"
           "       rss-history\n"
           "status: handle|INFOHASH|size|progress|down|up|eta|state|error|tracker|name per torrent;\n"
           "a torrent is named by its handle or by its info-hash (or a unique prefix of 6+ hex digits);\n"
           "get without NAME lists every setting with its type and value;\n"
           "RSS feeds are named by their number (feeds), filters by their place in the list (filters)\n";
  }
  return nullptr;
}

// Prints that usage on stderr, not stdout as --help does, and returns kBadUsage, the status the
// general usage lists as 2.
int bad_usage(std::string_view command) {
  std::fputs(usage_text(command), stderr);
  return kBadUsage;
}

}  // namespace cx::cli

namespace {

// The general usage: on stdout when asked for, on stderr when no command or an unknown one is
// given.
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
    "                               drive the client running on DIR (default: that of\n"
    "                               a portable corvexia beside this program, else the\n"
    "                               usual settings folder); COMMAND is one of: status,\n"
    "                               add FILE [--dir D], add-url URL [--dir D],\n"
    "                               start|stop|pause|remove|remove-data|force-start|\n"
    "                               recheck|queue-up|queue-down|update-tracker TORRENT,\n"
    "                               label TORRENT [LABEL], limits TORRENT UP DOWN,\n"
    "                               files TORRENT P,P,..., location TORRENT FOLDER,\n"
    "                               get [NAME]\n"
    "                               (without NAME: every setting, its type and value),\n"
    "                               set NAME VALUE, apply, exit; the RSS downloader:\n"
    "                               feeds, feed-add, feed-remove, feed-enable,\n"
    "                               feed-disable, filters, filter-add, filter-remove,\n"
    "                               filter-enable, filter-disable, filter-set,\n"
    "                               rss-update, releases, rss-history\n"
    "\n"
    "COMMAND --help prints the usage of one command. Exit status: 0 success,\n"
    "1 failure, 2 bad usage.\n";

// Stops at "--" so that a later -h or --help is an operand, e.g. a create source named --help, and
// not a request for help.
bool asks_for_help(std::span<const std::string_view> args) {
  for (std::string_view a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's own name, is dropped; each view points into argv, which lives until
  // main returns.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    // No command at all is bad usage, so the usage goes to stderr and the status is not 0.
    std::fputs(kUsage, stderr);
    return cx::cli::kBadUsage;
  }
  // The bare word help counts only in first place; among a command's arguments only -h and --help
  // do.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    // kVersion is a string_view, so its length is passed to %.*s and no terminator is needed.
    std::printf("corvexia-cli %.*s\n", static_cast<int>(cx::kVersion.size()), cx::kVersion.data());
    return 0;
  }
  std::string_view command = args[0];
  std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  // Help is checked before dispatch, so e.g. create --help prints create's usage and exits 0
  // without reaching the command's parser; a word with no usage text falls through to the error
  // below.
  if (const char* usage = cx::cli::usage_text(command); usage != nullptr && asks_for_help(rest)) {
    std::fputs(usage, stdout);
    return 0;
  }
  // Each run_ function gets the arguments after the command, and its return value is the process
  // exit status.
  if (command == "info") return cx::cli::run_info(rest);
  if (command == "verify") return cx::cli::run_verify(rest);
  if (command == "create") return cx::cli::run_create(rest);
  if (command == "swarm") return cx::cli::run_swarm(rest);
  if (command == "remote") return cx::cli::run_remote(rest);
  // An unknown command names the word it got and then prints the whole usage, so the valid
  // commands are shown.
  std::fprintf(stderr, "corvexia-cli: unknown command '%.*s'\n%s", static_cast<int>(command.size()), command.data(),
               kUsage);
  return cx::cli::kBadUsage;
}
