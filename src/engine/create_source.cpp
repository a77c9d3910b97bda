#include "engine/create_source.h"

#include <algorithm>
#include <set>
#include <utility>

#include "config/error_texts.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/string_ops.h"
#include "foundation/text_encoding.h"
#include "platform/dir_walk.h"
#include "platform/errors.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrEmpty = 19, kStrNoSource = 22, kStrSourceNotFound = 27, kStrBadName = 567, kStrNotUtf8 = 568,
                 kStrBackslash = 569, kStrBlankEnds = 570, kStrFolderUnreadable = 571, kStrUnreadable = 572;

CreateProblem problem(CreateError e, std::u16string message) { return CreateProblem{e, std::move(message)}; }

CreateProblem not_found(std::u16string_view typed) {
  return problem(CreateError::kSourceNotFound, wformat(text(kStrSourceNotFound), typed));
}

std::u16string join(const std::vector<std::u16string>& components) {
  std::u16string out;
  for (const auto& c : components) out = path_join(out, c);
  return out;
}

// Why a name would not come back unchanged from the .torrent: through our
// own reader (which turns separators into '_' and trims the folder name of
// a multi-file torrent) or through any program that expects UTF-8. Such a
// torrent would describe files that are not where it says, so it could not
// be seeded or checked against its own source.
std::u16string_view name_fault(std::u16string_view name, bool round_trips, bool torrent_folder) {
  if (!round_trips || decode_utf8(wide_to_utf8(name)) != name) return text(kStrNotUtf8);
  if (name.find_first_of(std::u16string_view(u"\\\0", 2)) != std::u16string_view::npos) {
    return text(kStrBackslash);
  }
  if (torrent_folder && trim_blanks(name).size() != name.size()) return text(kStrBlankEnds);
  return {};
}

CreateProblem bad_name(std::u16string_view shown, std::u16string_view fault) {
  return problem(CreateError::kBadName, wformat(text(kStrBadName), shown, fault));
}

class Walker {
 public:
  Walker(const ManyFilesQuestion& ask, CreateSource& out) : ask_(ask), out_(out) {}

  CreateProblem walk_root(const FileIdentity& root) {
    seen_.insert(root);
    // A link up to a folder that holds the source is a loop as well, even
    // where it reaches that folder by a way not yet taken. The source may be
    // a link itself, so the folders above its target count too.
    see_ancestors(out_.root);
    if (auto real = resolved_path(out_.root)) see_ancestors(*real);
    std::vector<std::u16string> prefix;
    return walk(out_.root, prefix);
  }

 private:
  void see_ancestors(std::u16string_view path) {
    for (std::u16string_view p = path_parent(path); !p.empty(); p = path_parent(p)) {
      PathInfo info;
      if (path_info(p, info) == 0 && info.kind == PathKind::kDirectory) seen_.insert(info.identity);
      if (p.size() == 1) break;  // the root folder is its own parent
    }
  }

  CreateProblem walk(const std::u16string& folder, std::vector<std::u16string>& prefix) {
    std::vector<DirEntry> entries;
    if (int e = list_directory(folder, entries)) {
      return problem(CreateError::kUnreadableFolder,
                     wformat(text(kStrFolderUnreadable), folder, shown_error_text(e)));
    }
    // The system's listing order is arbitrary on most file systems; name
    // order makes the same folder give the same torrent wherever it lies.
    std::vector<std::pair<std::string, DirEntry*>> order;
    order.reserve(entries.size());
    for (DirEntry& d : entries) order.emplace_back(wide_to_utf8(d.name), &d);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    for (auto& [key, entry] : order) {
      DirEntry& d = *entry;
      prefix.push_back(d.name);
      CreateProblem p = take(folder, d, prefix);
      prefix.pop_back();
      if (p) return p;
    }
    return {};
  }

  CreateProblem take(const std::u16string& folder, const DirEntry& d, std::vector<std::u16string>& prefix) {
    auto shown = [&] { return path_join(out_.name, join(prefix)); };
    if (d.error) {
      return problem(CreateError::kUnreadableEntry, wformat(text(kStrUnreadable), shown(), shown_error_text(d.error)));
    }
    switch (d.info.kind) {
      case PathKind::kMissing:
        // Without a link it went away after the listing: nothing to take.
        if (d.info.is_link) skip(prefix, SkipReason::kBrokenLink);
        return {};
      case PathKind::kOther:
        skip(prefix, SkipReason::kNotRegularFile);
        return {};
      case PathKind::kDirectory:
        if (!seen_.insert(d.info.identity).second) {
          skip(prefix, SkipReason::kFolderSeen);
          return {};
        }
        if (auto fault = name_fault(d.name, d.name_round_trips, false); !fault.empty()) return bad_name(shown(), fault);
        return walk(path_join(folder, d.name), prefix);
      case PathKind::kFile:
        if (auto fault = name_fault(d.name, d.name_round_trips, false); !fault.empty()) return bad_name(shown(), fault);
        if (out_.files.size() == kManyFilesQuestionAfter && !asked_) {
          asked_ = true;
          if (ask_ && !ask_()) return problem(CreateError::kStopped, {});
        }
        out_.files.push_back(CreateFile{prefix, d.info.size});
        return {};
    }
    return {};
  }

  void skip(const std::vector<std::u16string>& prefix, SkipReason why) {
    out_.skipped.push_back(SkippedEntry{join(prefix), why});
  }

  const ManyFilesQuestion& ask_;
  CreateSource& out_;
  std::set<FileIdentity> seen_;
  bool asked_ = false;
};

// The absolute form of what was typed, as the user named it: links are not
// resolved, so a link to a folder gives the torrent the link's name. Only a
// path ending in "." or ".." is resolved, since those name no folder.
std::optional<std::u16string> absolute_source(std::u16string_view typed) {
  std::u16string path(path_strip_trailing_separators(typed));
  if (path.front() != kPathSeparator) {
    auto cwd = current_directory();
    if (!cwd) return std::nullopt;
    path = path_join(*cwd, path);
  }
  if (is_empty_path_component(path_file_name(path))) {
    auto real = resolved_path(path);
    if (!real) return std::nullopt;
    path = std::move(*real);
  }
  return path;
}

}  // namespace

std::u16string CreateFile::relative_path() const { return join(components); }

const char* skip_reason_text(SkipReason r) {
  switch (r) {
    case SkipReason::kNotRegularFile: return "not a regular file";
    case SkipReason::kBrokenLink: return "link to nothing";
    case SkipReason::kFolderSeen: return "folder already included (link loop or second link)";
  }
  return "skipped";
}

CreateProblem read_source(std::u16string_view typed, const ManyFilesQuestion& ask, CreateSource& out) {
  out = CreateSource{};
  if (typed.empty()) return problem(CreateError::kNoSource, std::u16string(text(kStrNoSource)));
  auto root = absolute_source(typed);
  if (!root) return not_found(typed);
  out.root = std::move(*root);
  out.name = std::u16string(path_file_name(out.root));
  if (out.name.empty()) return not_found(typed);  // a root folder

  PathInfo info;
  if (int e = path_info(out.root, info)) {
    return problem(CreateError::kUnreadableEntry, wformat(text(kStrUnreadable), typed, shown_error_text(e)));
  }
  switch (info.kind) {
    case PathKind::kMissing:
      return not_found(typed);
    case PathKind::kOther:
      return problem(CreateError::kNotRegularFile,
                     wformat(u"'%s' is a device, pipe or socket, not a file or directory.", typed));
    case PathKind::kFile:
      if (auto fault = name_fault(out.name, true, false); !fault.empty()) return bad_name(out.name, fault);
      out.multi_file = false;
      out.files.push_back(CreateFile{{out.name}, info.size});
      break;
    case PathKind::kDirectory: {
      if (auto fault = name_fault(out.name, true, true); !fault.empty()) return bad_name(out.name, fault);
      out.multi_file = true;
      Walker walker(ask, out);
      if (CreateProblem p = walker.walk_root(info.identity)) return p;
      break;
    }
  }
  for (const CreateFile& f : out.files) {
    // Saturates: a sum that large is refused as too large either way.
    out.total_size = f.length > UINT64_MAX - out.total_size ? UINT64_MAX : out.total_size + f.length;
  }
  if (out.total_size == 0) {
    return problem(CreateError::kEmpty, std::u16string(text(kStrEmpty)));
  }
  return {};
}

}  // namespace cx
