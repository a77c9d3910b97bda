// The program's place on the user's desktop: where its settings live, the
// .torrent file association, starting at log-on and the shortcuts. On this
// desktop they are XDG desktop entries: the program's own entry in the
// applications folder, the association through xdg-mime (which changes
// only the line for our type in mimeapps.list, never another program's
// entry), an entry in the autostart folder, and a copy on the desktop.
//
// Threads: main thread; the xdg-mime calls wait for the helper (bounded).
#pragma once

#include <string>
#include <string_view>

namespace cx {

inline constexpr char kDesktopFileName[] = "corvexia.desktop";
inline constexpr char kTorrentMimeType[] = "application/x-bittorrent";
// What a browser asks the desktop for when a magnet link is clicked.
inline constexpr char kMagnetSchemeType[] = "x-scheme-handler/magnet";

struct DesktopPaths {
  std::string executable;    // the program's full path
  std::string applications;  // $XDG_DATA_HOME/applications
  std::string autostart;     // $XDG_CONFIG_HOME/autostart
  std::string desktop;       // the user's desktop folder
};
// From the environment ($HOME, $XDG_DATA_HOME, $XDG_CONFIG_HOME,
// $XDG_DESKTOP_DIR) and /proc/self/exe.
DesktopPaths desktop_paths();
std::string executable_path();

struct SettingsLocation {
  std::u16string dir;      // empty when none could be made
  bool first_run = false;  // the folder was created now
  bool portable = false;   // beside the executable
};
// The folder beside the executable when "settings.dat" or "settings.dat.old"
// is there; otherwise `user_dir` (created when missing, which makes this
// the first run).
SettingsLocation settings_location(std::u16string_view executable_dir, std::u16string_view user_dir);
// True when `dir` holds "settings.dat" or "settings.dat.old": a client
// started from there keeps its settings there (a portable installation).
bool holds_portable_settings(std::u16string_view dir);

// The client's file name; companion programs look for it beside themselves.
inline constexpr char16_t kClientProgramName[] = u"corvexia";
// The settings folder of the client installed beside a companion program
// (corvexia-cli) that lives in `companion_dir`: that folder when the client
// is there and runs portably from it, else `user_dir`. Creates nothing.
std::u16string client_settings_dir(std::u16string_view companion_dir, std::u16string_view user_dir);

// One argument of an Exec line, quoted as desktop entries want it.
std::string desktop_exec_quote(std::string_view arg);
// The program's desktop entry. `autostart`: the log-on entry (no file
// argument, no MIME type).
std::string desktop_entry_text(const std::string& executable, bool autostart);

// True when xdg-mime names our entry as the default for .torrent files and
// our entry starts this executable.
bool is_associated(const DesktopPaths& p);
// Writes our entry and makes it the default for .torrent files.
bool associate(const DesktopPaths& p);
// Writes or removes our log-on entry (only ours).
bool write_autostart(const DesktopPaths& p, bool enabled);

enum class ShortcutPlace { kStartMenu, kDesktop };
bool create_shortcut(const DesktopPaths& p, ShortcutPlace place);

}  // namespace cx
