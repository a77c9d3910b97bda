/*
 * Puts the program on an XDG desktop by writing and checking desktop entry files and by calling
 * xdg-mime. desktop_paths gathers the folders from the environment. desktop_entry_text produces
 * the one text that create_shortcut, associate and write_autostart write and that is_associated
 * compares byte for byte, so any change to that text makes existing entries count as not
 * associated until they are rewritten. The settings folder is chosen by checking for portable
 * settings beside the executable before falling back to the user's folder.
 */
#include "platform/desktop_integration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "foundation/text_encoding.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/process_output.h"

namespace cx {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under $HOME.
std::string xdg_dir(const char* variable, const char* fallback) {
  const std::string v = env(variable);
  // A relative or empty value is ignored, as the XDG base directory rules require; without HOME
  // the result is empty and the callers skip that folder.
  if (!v.empty() && v[0] == '/') return v;
  const std::string home = env("HOME");
  return home.empty() ? std::string() : home + "/" + fallback;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s;
  char buf[4096];
  // The condition also keeps the last partial chunk, when read fails but gcount is still above 0.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    s.append(buf, static_cast<size_t>(in.gcount()));
    // Files over 256 KiB are treated as unreadable rather than read in part.
    if (s.size() > 256 * 1024) return std::nullopt;
  }
  return s;
}

bool write_text_file(const std::string& path, const std::string& text, mode_t mode) {
  std::error_code ec;
  // A failure to create the folder is not checked here; the save that follows fails instead.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (!safe_save_file(decode_utf8(path), text)) return false;
  // The mode is set after the save, so the file ends with the requested permissions, such as 0755
  // on the desktop copy.
  return ::chmod(path.c_str(), mode) == 0;
}

// Escapes of a desktop entry's string values, then of the Exec line's
// quoting: '\' becomes "\\\\" in the file.
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Backslashes double here and again in desktop_exec_quote, so a path with one backslash ends
    // up with four in the file.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string executable_path() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // Empty when /proc/self/exe cannot be read, which the callers treat as having no executable.
  return ec ? std::string() : p.string();
}

DesktopPaths desktop_paths() {
  DesktopPaths p;
  p.executable = executable_path();
  const std::string data = xdg_dir("XDG_DATA_HOME", ".local/share");
  const std::string config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!data.empty()) p.applications = data + "/applications";
  if (!config.empty()) p.autostart = config + "/autostart";
  p.desktop = xdg_dir("XDG_DESKTOP_DIR", "Desktop");
  return p;
}

SettingsLocation settings_location(std::u16string_view executable_dir, std::u16string_view user_dir) {
  SettingsLocation l;
  // Portable settings win even when user_dir is given.
  if (holds_portable_settings(executable_dir)) {
    l.dir = executable_dir;
    l.portable = true;
    return l;
  }
  if (user_dir.empty()) return l;
  const std::string native = native_path(user_dir);
  std::error_code ec;
  const bool existed = fs::is_directory(native, ec);
  // A path that is neither a folder nor creatable leaves dir empty.
  if (!existed && !fs::create_directories(native, ec)) return l;
  l.dir = user_dir;
  // first_run is set only when this call created the folder.
  l.first_run = !existed;
  return l;
}

bool holds_portable_settings(std::u16string_view dir) {
  return !dir.empty() &&
         (file_exists(path_join(dir, u"settings.dat")) || file_exists(path_join(dir, u"settings.dat.old")));
}

std::u16string client_settings_dir(std::u16string_view companion_dir, std::u16string_view user_dir) {
  // The client decides from its own folder; a companion beside it must
  // arrive at the same folder, or it talks to nobody.
  if (!companion_dir.empty() && file_exists(path_join(companion_dir, kClientProgramName)) &&
      holds_portable_settings(companion_dir)) {
    return std::u16string(companion_dir);
  }
  return std::u16string(user_dir);
}

std::string desktop_exec_quote(std::string_view arg) {
  bool plain = !arg.empty();
  for (char c : arg) {
    // Any of these characters, or an empty argument, forces quoting.
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`%=").find(c) != std::string_view::npos) plain = false;
  }
  if (plain) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string desktop_entry_text(const std::string& executable, bool autostart) {
  std::ostringstream s;
  s << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Name=Corvexia\n"
    << "GenericName=BitTorrent Client\n"
    << "Comment=Download and share files over BitTorrent\n"
    // %U: a magnet link from a browser arrives as it is; files may come as
    // file: URLs, which the command line turns back into paths.
    << "Exec=" << escape_value(desktop_exec_quote(executable)) << (autostart ? "" : " %U") << "\n"
    << "Terminal=false\n"
    << "Categories=Network;FileTransfer;P2P;\n";
  if (!autostart) s << "MimeType=" << kTorrentMimeType << ";" << kMagnetSchemeType << ";\n";
  if (autostart) s << "X-GNOME-Autostart-enabled=true\n";
  return s.str();
}

bool is_associated(const DesktopPaths& p) {
  if (p.applications.empty() || p.executable.empty()) return false;
  const std::optional<ProgramResult> r = run_for_output({"xdg-mime", "query", "default", kTorrentMimeType});
  if (!r || r->exit_status != 0) return false;
  // Trailing newlines and spaces from xdg-mime are trimmed before comparing.
  std::string name = r->output;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
  if (name != kDesktopFileName) return false;
  const std::optional<std::string> entry = read_small_file(p.applications + "/" + kDesktopFileName);
  // An entry that starts another executable, or holds older text, counts as not associated.
  return entry && *entry == desktop_entry_text(p.executable, false);
}

bool associate(const DesktopPaths& p) {
  // The entry is written before xdg-mime is asked to make it the default.
  if (!create_shortcut(p, ShortcutPlace::kStartMenu)) return false;
  const std::optional<ProgramResult> r =
      run_for_output({"xdg-mime", "default", kDesktopFileName, kTorrentMimeType, kMagnetSchemeType});
  return r && r->exit_status == 0;
}

bool write_autostart(const DesktopPaths& p, bool enabled) {
  if (p.autostart.empty() || p.executable.empty()) return false;
  const std::string path = p.autostart + "/" + kDesktopFileName;
  if (enabled) return write_text_file(path, desktop_entry_text(p.executable, true), 0644);
  std::error_code ec;
  // Removing an entry that is not there is no error.
  fs::remove(path, ec);
  return !ec;
}

bool create_shortcut(const DesktopPaths& p, ShortcutPlace place) {
  if (p.executable.empty()) return false;
  if (place == ShortcutPlace::kStartMenu) {
    if (p.applications.empty()) return false;
    return write_text_file(p.applications + "/" + kDesktopFileName, desktop_entry_text(p.executable, false), 0644);
  }
  // Only onto a desktop folder that is there; launchers on it must be
  // executable to be trusted by file managers.
  std::error_code ec;
  if (p.desktop.empty() || !fs::is_directory(p.desktop, ec)) return false;
  return write_text_file(p.desktop + "/" + kDesktopFileName, desktop_entry_text(p.executable, false), 0755);
}

}  // namespace cx
