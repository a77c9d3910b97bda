/*
 * Adds a torrent to the session from a .torrent file, a magnet link or a .magnet file. Each add
 * runs as a chain of callbacks: read and parse, look for the same info-hash in the session, pick a
 * location (`choose_location`), store a private copy of the .torrent (`store_copy`), then call or
 * post session commands. Each step may wait on a host prompt, so the session is searched again
 * after every wait, and each path the code shows ends by handing an `AddOutcome` to `done`. With
 * `kSilent`, prompts become log lines or the default answer.
 */
#include "app/add_torrent.h"

#include <algorithm>
#include <memory>

#include "app/host.h"
#include "config/string_table.h"
#include "engine/magnet_link.h"
#include "engine/metainfo.h"
#include "session/session.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/string_ops.h"
#include "foundation/text_encoding.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "storage/file_layout.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrUnableToLoad = 293, kStrUnableToSave = 295, kStrUseCompletedData = 311, kStrAlreadyInList = 327;
constexpr size_t kStrBadMagnet = 541, kStrNoLocation = 553, kStrAddedMeanwhile = 554, kStrShuttingDown = 555,
                 kStrIsFolder = 585, kStrNotRegularFile = 586, kStrTooLarge = 587, kStrCannotBeRead = 588;
// File names are at most 255 bytes (NAME_MAX); the rest is room for the
// ".N" that makes a taken name unique.
constexpr size_t kMaxTempNameBytes = 240;

// Silent adds have no one to show a warning to, so the failure text goes to the log instead;
// either way the caller still gets the same text through `done`.
void report(const AddContext& c, uint32_t flags, std::u16string text) {
  if (flags & add_flag::kSilent) {
    c.host.log(text);
  } else {
    c.host.show_warning(text);
  }
}

// The setting is phrased negatively, so its value is inverted here: the setting false means the
// add starts the torrent.
bool start_by_default(const Settings& s) { return !s.get_bool(SettingId::kTorrentsStartStopped); }

using LocationDone = std::function<void(std::optional<AddChoices>)>;

// Only the folder and start flag are set; file priorities stay empty, so `add_torrent_file` sees
// no skipped files, and label and open-for-seeding keep their defaults.
AddChoices choices_at(std::u16string folder, const Settings& s) {
  AddChoices c;
  c.save_parent = std::move(folder);
  c.start = start_by_default(s);
  return c;
}

// Pad files are left out of the list, so the priorities the dialog returns line up with the
// non-pad `file_count` that `add_torrent_file` compares them against.
AddDialogRequest dialog_request(const Metainfo& meta, std::u16string_view name, const Settings& s) {
  AddDialogRequest r;
  r.name = name;
  r.multi_file = !meta.single_file;
  for (const MetainfoFile& f : meta.files) {
    if (!f.pad) r.files.push_back({f.path, f.length});
  }
  r.comment = meta.comment.value_or(std::u16string());
  r.created_on = meta.creation_date;
  r.start = start_by_default(s);
  r.start_folder = s.get_text(SettingId::kDirLast);
  return r;
}

// Where the data go (the folder whose child the torrent's folder or single
// file becomes) and how the torrent starts; not set: the add was abandoned.
// `meta` is null for a magnet link, whose files are not known yet: the
// add dialog needs them, so a plain folder picker asks instead.
void choose_location(const AddContext& c, uint32_t flags, const Metainfo* meta, std::u16string_view name,
                     const std::optional<std::u16string>& directory, LocationDone chosen) {
  const Settings& s = c.settings;
  // An explicit directory wins over every setting and prompt, even for a non-silent add.
  if (directory) return chosen(choices_at(*directory, s));
  // The active download folder is used without asking unless the caller asked for a location with
  // `kAskLocation`.
  if (!(flags & add_flag::kAskLocation) && s.get_bool(SettingId::kDirActiveDownloadFlag)) {
    std::u16string location = s.get_text(SettingId::kDirActiveDownload);
    const std::u16string& completed = s.get_text(SettingId::kDirCompletedDownload);
    // Data with the torrent's own name already in the completed folder suggest a finished
    // download, so the user may reuse it.
    if (s.get_bool(SettingId::kDirCompletedDownloadFlag) && !completed.empty() &&
        file_exists(path_join(completed, name))) {
      // A silent add never asks: it takes the data that are already there.
      if (flags & add_flag::kSilent) return chosen(choices_at(completed, s));
      // Yes takes the completed folder, No the active one, and Cancel abandons the add with an
      // empty result.
      c.host.ask(text(kStrUseCompletedData), Buttons::kYesNoCancel, Answer::kYes,
                 [&s, location, completed, chosen = std::move(chosen)](Answer use) {
                   if (use == Answer::kCancel) return chosen(std::nullopt);
                   chosen(choices_at(use == Answer::kYes ? completed : location, s));
                 });
      return;
    }
    return chosen(choices_at(location, s));
  }
  // Only a .torrent has a file list for the add dialog; with the dialog off, or for a magnet
  // (`meta` null), the plain folder picker below asks.
  if (meta != nullptr && s.get_bool(SettingId::kShowAddDialog)) {
    return c.host.show_add_dialog(dialog_request(*meta, name, s), std::move(chosen));
  }
  // The picker opens at the last folder used; a dismissed picker abandons the add.
  c.host.choose_location(name, false, s.get_text(SettingId::kDirLast),
                         [&s, chosen = std::move(chosen)](std::optional<std::u16string> folder) {
                           if (!folder) return chosen(std::nullopt);
                           chosen(choices_at(std::move(*folder), s));
                         });
}

// Makes the stored copy, asking to retry when it cannot be written; `stored`
// gets its name, or nothing when the add is abandoned (then `why` is set).
void store_copy(const AddContext& c, uint32_t flags, std::u16string source, std::shared_ptr<const std::string> bytes,
                std::shared_ptr<std::u16string> why, std::function<void(std::optional<std::u16string>)> stored) {
  // The copy goes to the configured folder, or to the settings folder when none is set.
  const std::u16string folder = torrent_storage_folder(c.settings, c.settings_dir);
  const std::u16string name = stored_copy_name(folder, source);
  // A source already inside the storage folder keeps its own name, so nothing is written.
  if (name == source) return stored(name);
  // The copy carries the trackers' passkeys.
  if (create_parent_dirs(name) && !file_exists(name) && write_private_file(name, *bytes)) {
    return stored(name);
  }
  const std::u16string text = wformat(cx::text(kStrUnableToSave), name);
  *why = text;
  if (flags & add_flag::kSilent) {
    c.host.log(text);
    return stored(std::nullopt);
  }
  // A retry runs the whole step again, so the name is recomputed and may differ from the one that
  // failed.
  c.host.ask(text, Buttons::kRetryCancel, Answer::kCancel,
             [c, flags, source, bytes, why, stored = std::move(stored)](Answer a) mutable {
               if (a != Answer::kRetry) return stored(std::nullopt);
               store_copy(c, flags, source, bytes, why, std::move(stored));
             });
}

}  // namespace

// An enabled but empty folder setting falls back to the settings folder, so the copy always has a
// place to go.
std::u16string torrent_storage_folder(const Settings& s, std::u16string_view settings_dir) {
  return s.get_bool(SettingId::kDirTorrentFilesFlag) && !s.get_text(SettingId::kDirTorrentFiles).empty()
             ? s.get_text(SettingId::kDirTorrentFiles)
             : std::u16string(settings_dir);
}

// With folder "/t" and source "/dl/a.torrent", the candidate is "/t/a.torrent"; if taken,
// "/t/a.1.torrent", then "/t/a.2.torrent". A name without the suffix, such as "x.dat", becomes
// "x.dat.1.torrent". The ASCII case-insensitive match with the source lets a file already in the
// folder keep its name.
std::u16string stored_copy_name(std::u16string_view folder, std::u16string_view source) {
  std::u16string candidate = path_join(folder, path_file_name(source));
  if (equal_ascii_no_case(candidate, source)) return candidate;
  std::u16string base = candidate;
  // A length over 7 means at least 8 characters, so the 8-character suffix can be cut safely.
  if (base.size() > 7 && equal_ascii_no_case(std::u16string_view(base).substr(base.size() - 8), u".torrent")) {
    base.resize(base.size() - 8);
  }
  for (int n = 1; file_exists(candidate); ++n) candidate = wformat(u"%s.%d.torrent", base, n);
  return candidate;
}

std::u16string url_temp_name(std::u16string_view temp_dir, std::string_view url) {
  std::u16string name;
  size_t bytes = 0;  // of the name in UTF-8 (a surrogate half counted as 3)
  if (const size_t slash = url.rfind('/'); slash != std::string_view::npos) {
    for (char16_t ch : decode_utf8(url.substr(slash + 1))) {
      if (ch == u'*' || ch == u':' || ch == u'?' || ch == u'\\' || ch < 32) continue;
      bytes += ch < 0x80 ? 1 : (ch < 0x800 ? 2 : 3);
      if (bytes > kMaxTempNameBytes) break;
      name.push_back(ch);
    }
  }
  // "." and ".." would name folders, not files.
  if (name.empty() || name == u"." || name == u"..") name = u"~cxt";
  const std::u16string base = path_join(temp_dir, name);
  std::u16string candidate = base;
  // Taken names get a hex counter from zero: "base.0" up to "base.9", then "base.A".
  for (unsigned n = 0; file_exists(candidate); ++n) candidate = wformat(u"%s.%X", base, n);
  return candidate;
}

// Turns the reason a bounded read failed into text; a size failure names the limit, and an
// unreadable file, or any kind not listed, gets the generic text.
std::u16string read_failure_words(std::u16string_view path, size_t max_bytes) {
  const ReadFailure f = read_failure(path, max_bytes);
  switch (f.kind) {
    case ReadFailure::kSystem: return f.system_text;
    case ReadFailure::kFolder: return std::u16string(text(kStrIsFolder));
    case ReadFailure::kNotRegularFile: return std::u16string(text(kStrNotRegularFile));
    case ReadFailure::kTooLarge: return wformat(text(kStrTooLarge), uint64_t{max_bytes});
    case ReadFailure::kUnreadable: break;
  }
  return std::u16string(text(kStrCannotBeRead));
}

void add_torrent_file(const AddContext& c, std::u16string_view path, uint32_t flags,
                      const std::optional<std::u16string>& directory, std::function<void(const AddOutcome&)> done) {
  const auto fail = [&done](std::u16string why) { done(AddOutcome{TorrentId::kNone, std::move(why)}); };
  // A missing read counts as an unreadable file, so both a failed read and a bad parse reach the
  // same report below.
  std::optional<std::string> read = read_whole_file(path, kMaxTorrentFileBytes);
  auto meta = std::make_shared<Metainfo>();
  const MetainfoError parsed = read ? read_metainfo(*read, *meta) : MetainfoError::kUnreadableFile;
  if (parsed != MetainfoError::kOk) {
    // The documented text names only the file; the full path and the reason
    // follow it, so that "work" or "a.torrent" can be told apart and fixed.
    const std::u16string reason =
        read ? metainfo_error_words(parsed) : read_failure_words(path, kMaxTorrentFileBytes);
    const std::u16string why = wformat(text(kStrUnableToLoad), path_file_name(path)) + wformat(u" (%s: %s)", path, reason);
    report(c, flags, why);
    return fail(why);
  }
  // The bytes are shared because a retry prompt in `store_copy` may hold them after this function
  // returns.
  auto bytes = std::make_shared<const std::string>(std::move(*read));

  if (const std::optional<TorrentId> existing = c.session.find(meta->info_hash)) {
    // A silent add reports the existing torrent as the result and merges nothing.
    if (flags & add_flag::kSilent) return done(AddOutcome{*existing, {}});
    c.host.ask(text(kStrAlreadyInList), Buttons::kYesNo, Answer::kNo, [c, meta, id = *existing, done](Answer a) {
      if (a == Answer::kYes) {
        // Through the add command, which merges the trackers of a torrent
        // that is there and adds nothing; one removed meanwhile is not
        // brought back.
        cmd::AddTorrent merge;
        merge.metainfo = *meta;
        merge.merge_trackers_if_present = true;
        merge.start = AddStart::kStopped;
        // The prompt may be answered later; the merge is posted only if the same torrent still
        // holds that info-hash.
        if (c.session.find(meta->info_hash) == id) c.session.post(std::move(merge));
      }
      done(AddOutcome{id, {}});
    });
    return;
  }

  // The name the data would take is what the completed-folder check and the prompts use.
  const std::u16string name = FileLayout::from_metainfo(*meta, std::u16string()).directory_name();
  const std::u16string source(path);
  choose_location(c, flags, meta.get(), name, directory,
                  [c, flags, meta, bytes, source, done](std::optional<AddChoices> choices) {
    if (!choices) return done(AddOutcome{TorrentId::kNone, std::u16string(cx::text(kStrNoLocation))});
    // The location prompt may have taken a while, so another add of the same torrent is caught
    // here before a copy is stored.
    if (c.session.find(meta->info_hash)) {
      return done(AddOutcome{TorrentId::kNone, std::u16string(cx::text(kStrAddedMeanwhile))});
    }
    auto why = std::make_shared<std::u16string>();
    store_copy(c, flags, source, bytes, why, [c, flags, meta, choices, why, done](std::optional<std::u16string> stored) {
      if (!stored) return done(AddOutcome{TorrentId::kNone, *why});
      const auto file_count = static_cast<size_t>(
          std::count_if(meta->files.begin(), meta->files.end(), [](const MetainfoFile& f) { return !f.pad; }));
      cmd::AddTorrent add;
      // The metainfo is moved out here; nothing after this line reads `meta`.
      add.metainfo = std::move(*meta);
      add.save_parent = choices->save_parent;
      add.torrent_file = *stored;
      add.data_complete = (flags & add_flag::kOpenForSeeding) != 0 || choices->open_for_seeding;
      const AddStart start = choices->start ? AddStart::kManaged : AddStart::kStopped;
      // Skipped files are set before the torrent starts, so that nothing of
      // them is asked for in between.
      const bool skips = choices->file_priorities.size() == file_count &&
                         std::any_of(choices->file_priorities.begin(), choices->file_priorities.end(),
                                     [](uint8_t p) { return p != kPriorityNormal; });
      // With skipped files the torrent is added stopped, the priorities are posted, and only then
      // is it started, if it was meant to be. A torrent chosen to start stopped stays stopped.
      add.start = skips ? AddStart::kStopped : start;
      add.dht_allowed = c.settings.get_bool(SettingId::kDhtPerTorrent);
      if (!choices->label.empty()) add.label = choices->label;
      const CommandResult r = c.session.call(std::move(add));
      // Another add may still win the race between the check above and this call; that is reported
      // as added meanwhile.
      if (r.error == CommandError::kAlreadyPresent) {
        return done(AddOutcome{TorrentId::kNone, std::u16string(cx::text(kStrAddedMeanwhile))});
      }
      // Any other command failure is reported as the session shutting down.
      if (!r.ok()) return done(AddOutcome{TorrentId::kNone, std::u16string(cx::text(kStrShuttingDown))});
      if (skips) {
        c.session.post(cmd::SetFilePriorities{r.id, choices->file_priorities});
        if (start == AddStart::kManaged) c.session.post(cmd::Start{r.id});
      }
      // The counter grows only for adds that reached the session.
      c.settings.set_int(SettingId::kTorrentFilesAdded, c.settings.get_int(SettingId::kTorrentFilesAdded) + 1);
      done(AddOutcome{r.id, {}});
    });
  });
}

bool is_magnet_text(std::u16string_view text) {
  // The scheme is matched ASCII case-insensitively, so "MAGNET:?xt=…" counts too.
  return text.size() >= 7 && equal_ascii_no_case(text.substr(0, 7), u"magnet:");
}

bool is_magnet_file(std::u16string_view path) {
  // A bare ".magnet" with nothing before the extension is not treated as a magnet file.
  return path.size() > 7 && equal_ascii_no_case(path.substr(path.size() - 7), u".magnet");
}

void add_magnet_link(const AddContext& c, std::u16string_view text, uint32_t flags,
                     const std::optional<std::u16string>& directory, std::function<void(const AddOutcome&)> done) {
  auto link = std::make_shared<MagnetLink>();
  if (const MagnetError e = parse_magnet_link(encode_utf8(text), *link); e != MagnetError::kOk) {
    const std::u16string why = wformat(cx::text(kStrBadMagnet), magnet_error_text(e));
    report(c, flags, why);
    return done(AddOutcome{TorrentId::kNone, why});
  }
  // A link for a torrent already present only adds its trackers, with no question even for an
  // interactive add, and reports the existing id.
  if (const std::optional<TorrentId> existing = c.session.find(link->info_hash)) {
    // Its trackers join those of the torrent already there; nothing asked.
    cmd::AddMagnet merge;
    merge.link = *link;
    merge.merge_only = true;
    c.session.post(std::move(merge));
    return done(AddOutcome{*existing, {}});
  }
  const std::u16string name = magnet_display_name(*link);
  // A null metainfo keeps the add dialog out, since a magnet's files are not known yet.
  choose_location(c, flags, nullptr, name, directory, [c, link, done](std::optional<AddChoices> choices) {
    if (!choices) return done(AddOutcome{TorrentId::kNone, std::u16string(cx::text(kStrNoLocation))});
    cmd::AddMagnet add;
    add.link = std::move(*link);
    add.save_parent = choices->save_parent;
    add.torrent_folder = torrent_storage_folder(c.settings, c.settings_dir);
    // The torrent starts managed only when both the choice and the start setting say so.
    add.start = choices->start && start_by_default(c.settings) ? AddStart::kManaged : AddStart::kStopped;
    add.dht_allowed = c.settings.get_bool(SettingId::kDhtPerTorrent);
    const CommandResult r = c.session.call(std::move(add));
    // A link added meanwhile still counts as success, with that torrent's id.
    if (r.error == CommandError::kAlreadyPresent) return done(AddOutcome{r.id, {}});
    if (!r.ok()) return done(AddOutcome{TorrentId::kNone, std::u16string(cx::text(kStrShuttingDown))});
    done(AddOutcome{r.id, {}});
  });
}

void add_torrent_or_magnet(const AddContext& c, std::u16string_view text, uint32_t flags,
                           const std::optional<std::u16string>& directory, std::function<void(const AddOutcome&)> done) {
  // The "magnet:" prefix is checked first, so link text is never opened as a file path; only then
  // does the ".magnet" extension pick a magnet file over a .torrent.
  if (is_magnet_text(text)) return add_magnet_link(c, text, flags, directory, std::move(done));
  if (!is_magnet_file(text)) return add_torrent_file(c, text, flags, directory, std::move(done));
  std::u16string why;
  const std::optional<std::u16string> link = read_magnet_file(text, &why);
  if (!link) {
    report(c, flags, why);
    return done(AddOutcome{TorrentId::kNone, why});
  }
  add_magnet_link(c, *link, flags, directory, std::move(done));
}

// `why` is optional; when given, it receives the same load-failure wording that `add_torrent_file`
// uses.
std::optional<std::u16string> read_magnet_file(std::u16string_view path, std::u16string* why) {
  const std::optional<std::string> read = read_whole_file(path, kMaxMagnetFileBytes);
  if (!read) {
    if (why != nullptr) {
      *why = wformat(text(kStrUnableToLoad), path_file_name(path)) +
             wformat(u" (%s: %s)", path, read_failure_words(path, kMaxMagnetFileBytes));
    }
    return std::nullopt;
  }
  // Every byte up to space, control characters and line ends included, is trimmed from both ends
  // before decoding, so a trailing newline in the file does not end up in the link.
  std::string_view body = *read;
  while (!body.empty() && static_cast<unsigned char>(body.front()) <= ' ') body.remove_prefix(1);
  while (!body.empty() && static_cast<unsigned char>(body.back()) <= ' ') body.remove_suffix(1);
  return decode_utf8(body);
}

}  // namespace cx
