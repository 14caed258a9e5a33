// Finding the plugins in an ordered list of plugin folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifestjson {

// A folder refused during discovery: a plugins folder that cannot be listed,
// or a plugin folder whose manifest, themes or id were refused.
struct DiscoveryProblem {
  std::string Dir;
  base::Error Err;
};

struct Discovery {
  std::vector<manifest::Discovered> Plugins;  // in the order found
  std::vector<DiscoveryProblem> Problems;     // in the order met
};

// Every direct sub-folder (not a link to one) of each folder that holds a
// "manifest.json" is a candidate; it is a plugin when its manifest reads
// cleanly, its theme files are sound and its id was not claimed earlier in
// this call. Folders in list order, sub-folders in byte order of their names;
// a folder listed twice is scanned once, empty entries are skipped. A fault
// in one folder never stops the scan.
Discovery Discover(const std::vector<std::string>& dirs);

// The path cleaned lexically and made absolute against the working folder
// (left cleaned when that fails).
std::string AbsolutePath(std::string_view path);

}  // namespace quorl::plugin::catalog::manifestjson
