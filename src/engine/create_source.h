// The data of a new torrent: the path the user named, turned into the list
// of files the torrent will describe, and the reasons a creation stops.
//
// Reading the source touches the file system and can take long for big
// folders: callers run it without the engine lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

enum class CreateError {
  kOk = 0,
  kNoSource,          // nothing was typed
  kSourceNotFound,    // also a root folder, which has no name to give the torrent
  kNotRegularFile,    // the source is a device, pipe or socket
  kUnreadableFolder,
  kUnreadableEntry,
  kBadName,           // a name other programs, or our own reader, would not read back as it is
  kStopped,           // the user declined to go on with very many files
  kEmpty,
  kBadPieceSize,
  kTooManyPieces,
  kTooLarge,
  kMetainfoTooLarge,
  kBadTrackerUrl,
  kHashFailed,
  kSaveFailed,
  kAlreadyAdded,
  kNotReadBack,
};

// What went wrong, with the text the user sees (empty for kStopped, which
// the user asked for).
struct CreateProblem {
  CreateError error = CreateError::kOk;
  std::u16string message;
  explicit operator bool() const { return error != CreateError::kOk; }
};

// Asking before going on past this many files (the front end words the
// question: string 20 of the table).
inline constexpr size_t kManyFilesQuestionAfter = 1000;

struct CreateFile {
  // Below the torrent's folder; for a single file, its own name.
  std::vector<std::u16string> components;
  uint64_t length = 0;
  // The components joined with the path separator.
  std::u16string relative_path() const;
};

enum class SkipReason : uint8_t {
  kNotRegularFile,  // device, pipe, socket
  kBrokenLink,      // a link that leads nowhere
  kFolderSeen,      // a link back to a folder already taken (a loop or a second way in)
};

struct SkippedEntry {
  std::u16string path;  // relative to the source
  SkipReason reason;
};

const char* skip_reason_text(SkipReason r);

struct CreateSource {
  // Absolute, without trailing separators. A link named as the source stays
  // as named, so the torrent takes the link's name.
  std::u16string root;
  std::u16string name;  // the last component of root
  bool multi_file = false;
  std::vector<CreateFile> files;  // in torrent order
  uint64_t total_size = 0;
  std::vector<SkippedEntry> skipped;
};

// Asked once, before the file after the first kManyFilesQuestionAfter is
// taken; false stops the creation.
using ManyFilesQuestion = std::function<bool()>;

// Resolves the typed path and lists what a torrent of it holds: a file as
// itself, a folder depth first with each folder's entries in name order,
// following links but taking every folder only once, and leaving out
// everything that is not a regular file. Empty files are kept.
CreateProblem read_source(std::u16string_view typed, const ManyFilesQuestion& ask, CreateSource& out);

}  // namespace cx
