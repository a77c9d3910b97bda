// File operations on a path inside a folder that never leave the folder:
// every component of `relative` is resolved inside `root`, and a symbolic
// link that leads out of it is refused with kErrorStoppedOnLink instead
// of being followed. `root` itself is followed wherever it leads (the user
// chose it). Where the kernel can resolve beneath a folder itself (openat2)
// links that stay inside still work; elsewhere every link is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/file_io.h"
#include "platform/file_moves.h"

namespace cx {

[[nodiscard]] int open_beneath(FileHandle& handle, std::u16string_view root, std::u16string_view relative,
                               FileAccess access);

// Creates the folders of `relative_folder` that are missing, one component
// at a time; `made` hears each new one (relative to `root`).
[[nodiscard]] int make_folders_beneath(std::u16string_view root, std::u16string_view relative_folder,
                                       const std::function<void(std::u16string_view)>& made);

// Deletes a file, or a folder when it is empty. A final component that is a
// link is not deleted: it is kErrorStoppedOnLink.
[[nodiscard]] int remove_beneath(std::u16string_view root, std::u16string_view relative);

// What lies at `relative`, with links inside the folder followed; kNone
// also when the way there leaves the folder.
PathKind path_kind_beneath(std::u16string_view root, std::u16string_view relative);
std::optional<uint64_t> file_size_beneath(std::u16string_view root, std::u16string_view relative);

// Renames inside the folder; never replaces what is at `to`.
[[nodiscard]] int rename_beneath_no_replace(std::u16string_view root, std::u16string_view from,
                                            std::u16string_view to);

}  // namespace cx
