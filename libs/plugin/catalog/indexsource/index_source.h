// The catalog's source of the plugins a plugin index names: the first
// "plugins-index.json" that exists among the index files, each of its
// manifests "available". Without any index file, the plugins found in the
// folders to scan are listed instead (development builds).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plugin/catalog/catalog/catalog.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::indexsource {

// The largest index file read, in bytes.
inline constexpr size_t kMaxIndexBytes = 32 << 20;
// The most plugins taken from one index, and the most refused ones reported
// one by one: an index is outside input, and each entry costs far more
// memory than its text.
inline constexpr size_t kMaxIndexPlugins = 10000;
inline constexpr size_t kMaxReportedRefusals = 100;

class Source final : public catalog::Source {
 public:
  Source(std::vector<std::string> index_paths, std::vector<std::string> manifest_dirs)
      : index_paths_(std::move(index_paths)), manifest_dirs_(std::move(manifest_dirs)) {}

  std::string Name() const override { return "index"; }
  catalog::SourceListing List(const base::Context& ctx) const override;

  // The manifests the index names, with the errors of those refused.
  using Manifests = base::Partial<std::vector<manifest::Manifest>>;
  Manifests ReadManifests() const;

 private:
  std::vector<std::string> index_paths_;
  std::vector<std::string> manifest_dirs_;
};

// The manifests of an index file's content; path names it in errors.
Source::Manifests DecodeIndex(const std::string& path, std::string_view content);

// Whether QUORL_DEV asks for a development build: exactly "1" or "true".
bool IsDevMode();

// The index source the program uses over its plugin folders: the index file
// "plugins-index.json" in each, in order, and the relative folder "plugins"
// to scan in a development build.
Source NewForPluginDirs(const std::vector<std::string>& plugin_dirs);

}  // namespace quorl::plugin::catalog::indexsource
