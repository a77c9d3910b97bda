// The file-system steps of moving and renaming a torrent's data. Each returns
// 0 or an error number of the program (platform/errors.h). Nothing here ever
// replaces a file or folder that is already there: a name that is taken is
// kErrorFileExists, never an overwrite.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace cx {

// Renames a file or a folder within one file system; kErrorNotSameDevice
// when the two names lie on different ones.
int rename_path_no_replace(std::u16string_view from, std::u16string_view to);

// Copies a regular file to a new name (created; an existing one is
// kErrorFileExists), flushes the copy to the disk and only then deletes the
// source. On any failure the partial copy is deleted and the source stays.
// `progress` gets the bytes copied since its last call.
int copy_then_remove(std::u16string_view from, std::u16string_view to, const std::function<void(uint64_t)>& progress);

// Removes an empty folder; kErrorDirNotEmpty when it holds something.
int remove_folder(std::u16string_view path);
// Deletes a file; 0 when it is gone.
int delete_file(std::u16string_view path);

enum class PathKind { kNone, kFile, kFolder, kOther };
// What is at the path, without following a final symbolic link.
PathKind path_kind(std::u16string_view path);

}  // namespace cx
