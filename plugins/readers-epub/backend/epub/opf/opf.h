// The package document of an EPUB: title, spine, layout, direction, the
// navigation files and the steps a fragment identifier takes into the spine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "readers-epub/backend/epub/archive/archive.h"

namespace quorl::plugins::readers_epub::backend::epub::opf {

// "epub: no package document"
const base::Error& ErrNoPackageDocument();

inline constexpr std::string_view kReflowable = "reflowable";
inline constexpr std::string_view kPrePaginated = "pre-paginated";

struct SpineItem {
  std::string Path;       // empty when the itemref names no manifest item
  std::string MediaType;
  bool IsLinear = true;
  std::string Layout;     // "reflowable" or "pre-paginated"
  int64_t Step = 0;       // this itemref's step inside the spine element

  friend bool operator==(const SpineItem&, const SpineItem&) = default;
};

struct Package {
  std::string Title;
  std::string Base;        // the package document's folder, "." at the root
  std::vector<SpineItem> Spine;
  int64_t SpineStep = 0;   // the spine element's step inside the package
  std::string NCXPath;
  std::string NavPath;
  std::string Layout = std::string(kReflowable);
  std::string Direction;   // "ltr", "rtl" or empty
  // Every manifest item's media type by its cleaned path.
  std::map<std::string, std::string, std::less<>> MediaTypes;
};

base::Result<Package> Read(const archive::Index& files, std::string_view path);

// Value parsers, exposed for their tests.
std::string ParseLayout(std::string_view value, std::string_view current);
std::string ParseItemLayout(std::string_view properties, std::string_view fallback);
std::string ParseDirection(std::string_view value);

}  // namespace quorl::plugins::readers_epub::backend::epub::opf
