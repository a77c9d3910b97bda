// Files of one torrent that would land on the same path on disk (named
// alike in the torrent, or alike once made safe for the file system) would
// write over each other and fail every hash check that spans them.
#pragma once

#include <vector>

#include "engine/metainfo.h"

namespace cx {

// Renames, in place, every path that an earlier file or any file's folder
// already takes: a counter goes before the extension ("a.txt" becomes
// "a.1.txt", then "a.2.txt"). The first file keeps its name, so the result
// depends only on the list.
void make_file_paths_unique(std::vector<MetainfoFile>& files);

}  // namespace cx
