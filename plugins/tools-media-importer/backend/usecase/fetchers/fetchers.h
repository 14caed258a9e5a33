// The importer's settings as the host sends them, and the downloader made
// from them. Every Configure replaces both under one write lock, so a
// reader sees the old pair or the new one, never a mixture; work that took
// a downloader keeps it until it ends (hence the shared ownership).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools-media-importer/backend/domain/fetch/fetch.h"
#include "tools-media-importer/backend/ports/ports.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::fetchers {

struct Values {
  domain::fetch::Config Programs;
  domain::fetch::Settings Fetch;
  friend bool operator==(const Values&, const Values&) = default;
};

// Makes a downloader from the program settings (and the copy limit, which
// the video program's runs are held to as well).
using Open = std::function<std::unique_ptr<ports::Fetcher>(const Values&)>;

using SettingsMap = std::map<std::string, std::string>;

// The values after the keys of map that it holds; the others stay.
Values ParseValues(const SettingsMap& map, Values current);

// The language codes of a comma-separated text, trimmed, empty ones dropped.
std::vector<std::string> GetLanguages(std::string_view text);

class Holder {
 public:
  // The default values and a downloader opened with no explicit programs.
  explicit Holder(Open open);

  std::shared_ptr<const ports::Fetcher> GetFetcher() const;
  domain::fetch::Settings GetSettings() const;
  Values GetValues() const;
  // Applies the map over the current values and opens a new downloader,
  // also when the programs did not change.
  void UpdateConfig(const SettingsMap& map);

 private:
  mutable std::shared_mutex mu_;
  Open open_;
  Values values_;
  std::shared_ptr<const ports::Fetcher> current_;
};

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::fetchers
