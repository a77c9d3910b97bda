#include "app/add_torrent.h"

#include "app/engine_core.h"
#include "app/host.h"
#include "engine/metainfo.h"
#include "engine/torrent.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "storage/file_layout.h"

namespace cx {
namespace {

constexpr std::u16string_view kUnableToLoad = u"Unable to load \"%s\"!";
constexpr std::u16string_view kAlreadyInList =
    u"The torrent you are trying to add is already in the list of torrents. Do you want to load the trackers "
    u"from it?";
constexpr std::u16string_view kUseCompletedData =
    u"It looks like the file you are about to download already exists in the folder for completed downloads.\r\n"
    u"Do you want to use the data in that directory instead?\r\n\r\nYes - Use the data in the complete folder.\r\n"
    u"No - Download the torrent from scratch.";
constexpr std::u16string_view kUnableToSave = u"Unable to save .torrent to '%s'.";
constexpr size_t kMaxTempNameUnits = 258;

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool equal_no_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void report(AddContext& c, uint32_t flags, std::u16string text) {
  if (flags & add_flag::kSilent) {
    c.host.log(text);
  } else {
    c.host.show_warning(text);
  }
}

bool start_by_default(const Settings& s) { return !s.get_bool(SettingId::kTorrentsStartStopped); }

// The folder whose child the torrent's folder (or single file) becomes; not
// set: the add was abandoned.
std::optional<std::u16string> choose_location(AddContext& c, uint32_t flags, std::u16string_view name,
                                              const std::optional<std::u16string>& directory) {
  const Settings& s = c.settings;
  if (directory) return *directory;
  if (!(flags & add_flag::kAskLocation) && s.get_bool(SettingId::kDirActiveDownloadFlag)) {
    std::u16string location = s.get_text(SettingId::kDirActiveDownload);
    const std::u16string& completed = s.get_text(SettingId::kDirCompletedDownload);
    if (s.get_bool(SettingId::kDirCompletedDownloadFlag) && !completed.empty() &&
        file_exists(path_join(completed, name))) {
      // A silent add never asks: it takes the data that are already there.
      const Answer use = (flags & add_flag::kSilent) ? Answer::kYes
                                                     : c.host.ask(kUseCompletedData, Buttons::kYesNoCancel, Answer::kYes);
      switch (use) {
        case Answer::kYes:
          location = completed;
          break;
        case Answer::kCancel:
          return std::nullopt;
        default:
          break;
      }
    }
    return location;
  }
  return c.host.choose_location(name, s.get_bool(SettingId::kShowAddDialog), s.get_text(SettingId::kDirLast));
}

// The stored copy, or nothing when it could not be made (and the add is
// abandoned).
std::optional<std::u16string> store_copy(AddContext& c, uint32_t flags, std::u16string_view source,
                                         const std::string& bytes, std::u16string& why) {
  const std::u16string folder = torrent_storage_folder(c.settings, c.settings_dir);
  for (;;) {
    const std::u16string name = stored_copy_name(folder, source);
    if (name == source) return name;
    if (create_parent_dirs(name) && !file_exists(name) && write_whole_file(name, bytes)) return name;
    const std::u16string text = wformat(kUnableToSave, name);
    why = text;
    if (flags & add_flag::kSilent) {
      c.host.log(text);
      return std::nullopt;
    }
    if (c.host.ask(text, Buttons::kRetryCancel, Answer::kCancel) != Answer::kRetry) return std::nullopt;
  }
}

}  // namespace

std::u16string torrent_storage_folder(const Settings& s, std::u16string_view settings_dir) {
  return s.get_bool(SettingId::kDirTorrentFilesFlag) && !s.get_text(SettingId::kDirTorrentFiles).empty()
             ? s.get_text(SettingId::kDirTorrentFiles)
             : std::u16string(settings_dir);
}

std::u16string stored_copy_name(std::u16string_view folder, std::u16string_view source) {
  std::u16string candidate = path_join(folder, path_file_name(source));
  if (equal_no_case(candidate, source)) return candidate;
  std::u16string base = candidate;
  if (base.size() > 7 && equal_no_case(std::u16string_view(base).substr(base.size() - 8), u".torrent")) {
    base.resize(base.size() - 8);
  }
  for (int n = 1; file_exists(candidate); ++n) candidate = wformat(u"%s.%d.torrent", base, n);
  return candidate;
}

std::u16string url_temp_name(std::u16string_view temp_dir, std::string_view url) {
  std::u16string name;
  if (const size_t slash = url.rfind('/'); slash != std::string_view::npos) {
    for (char16_t ch : decode_utf8(url.substr(slash + 1))) {
      if (ch == u'*' || ch == u':' || ch == u'?' || ch == u'\\' || ch < 32) continue;
      if (name.size() >= kMaxTempNameUnits) break;
      name.push_back(ch);
    }
  }
  // "." and ".." would name folders, not files.
  if (name.empty() || name == u"." || name == u"..") name = u"~cxt";
  const std::u16string base = path_join(temp_dir, name);
  std::u16string candidate = base;
  for (unsigned n = 0; file_exists(candidate); ++n) candidate = wformat(u"%s.%X", base, n);
  return candidate;
}

Torrent* add_torrent_file(AddContext& c, std::u16string_view path, uint32_t flags,
                          const std::optional<std::u16string>& directory, std::u16string* why) {
  std::u16string ignored;
  if (why == nullptr) why = &ignored;
  const std::optional<std::string> bytes = read_whole_file(path, kMaxTorrentFileBytes);
  Metainfo meta;
  const MetainfoError parsed = bytes ? read_metainfo(*bytes, meta) : MetainfoError::kUnreadableFile;
  if (parsed != MetainfoError::kOk) {
    // The documented text names only the file; the full path and the reason
    // follow it, so that "work" or "a.torrent" can be told apart and fixed.
    const std::u16string reason =
        bytes ? decode_utf8(metainfo_error_text(parsed)) : read_failure_text(path, kMaxTorrentFileBytes);
    *why = wformat(kUnableToLoad, path_file_name(path)) + wformat(u" (%s: %s)", path, reason);
    report(c, flags, *why);
    return nullptr;
  }

  c.core.lock_engine();
  Torrent* existing = c.core.manager().find(meta.info_hash);
  c.core.unlock_engine();
  if (existing != nullptr) {
    if (!(flags & add_flag::kSilent) &&
        c.host.ask(kAlreadyInList, Buttons::kYesNo, Answer::kNo) == Answer::kYes) {
      c.core.lock_engine();
      if (c.core.manager().contains(existing)) existing->merge_trackers(meta.trackers);
      c.core.unlock_engine();
    }
    return existing;
  }

  const bool start = start_by_default(c.settings);
  const std::u16string name = FileLayout::from_metainfo(meta, std::u16string()).directory_name();
  const std::optional<std::u16string> location = choose_location(c, flags, name, directory);
  if (!location) {
    *why = u"no location was chosen";
    return nullptr;
  }

  c.core.lock_engine();
  const bool appeared = c.core.manager().find(meta.info_hash) != nullptr;
  c.core.unlock_engine();
  if (appeared) {
    *why = u"the same torrent was added meanwhile";
    return nullptr;
  }

  const std::optional<std::u16string> stored = store_copy(c, flags, path, *bytes, *why);
  if (!stored) return nullptr;

  c.core.lock_engine();
  Torrent& t = c.core.add_torrent(std::move(meta), *location, (flags & add_flag::kOpenForSeeding) != 0,
                                  start ? AddStart::kManaged : AddStart::kStopped);
  t.torrent_file_path = *stored;
  if (!c.settings.get_bool(SettingId::kDhtPerTorrent)) t.dht_flags &= static_cast<uint8_t>(~1);
  c.core.unlock_engine();
  c.settings.set_int(SettingId::kTorrentFilesAdded, c.settings.get_int(SettingId::kTorrentFilesAdded) + 1);
  return &t;
}

}  // namespace cx
