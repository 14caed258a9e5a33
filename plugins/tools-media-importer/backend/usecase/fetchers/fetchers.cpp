/*
 * Turns the host's text settings into typed values and holds them with a downloader opened from
 * them. UpdateConfig parses over the held values and then opens anew, under the exclusive lock;
 * the getters copy under the shared one.
 */
#include "tools-media-importer/backend/usecase/fetchers/fetchers.h"

#include <charconv>
#include <limits>
#include <mutex>

namespace quorl::plugins::tools_media_importer::backend::usecase::fetchers {

namespace fetch = domain::fetch;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

fetch::Tool ToolFrom(const std::string& value) {
  fetch::Tool tool;
  if (!value.empty()) tool.Command = {value};
  return tool;
}

// A decimal whole number with an optional sign; nothing else.
std::optional<int64_t> ParseWhole(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a minus itself, so without this check "--5" would come back as 5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // On overflow from_chars still moves end past the digits, so reaching the end of the text means
  // it was all digits. A negative overflow falls through to nullopt.
  if (ec == std::errc::result_out_of_range && !negative && end == text.data() + text.size()) {
    return std::numeric_limits<int64_t>::max();  // a huge limit is as good as the largest
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -n : n;
}

}  // namespace

std::vector<std::string> GetLanguages(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = text.find(',');
    std::string_view piece = Trim(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

Values ParseValues(const SettingsMap& map, Values current) {
  auto find = [&](const char* key) -> const std::string* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  // A missing key keeps the current value, while a key with empty text resets it.
  if (auto* v = find("ytDlp")) current.Programs.Video = ToolFrom(*v);
  if (auto* v = find("ffmpeg")) current.Programs.Sound = ToolFrom(*v);
  if (auto* v = find("captions")) current.Fetch.Captions = GetLanguages(*v);
  // Unknown text means true here but false for the next key.
  if (auto* v = find("automaticCaptions")) current.Fetch.IsAutomatic = *v != "false";
  if (auto* v = find("downloadCaptionsAutomatically")) current.Fetch.IsTextDownloadAutomatic = *v == "true";
  if (auto* v = find("copyMaxSizeMb")) {
    if (auto mb = ParseWhole(*v); mb && *mb >= 0) {
      // Compared before multiplying, because signed overflow is undefined; larger limits become
      // the largest value.
      constexpr int64_t kMaxMb = std::numeric_limits<int64_t>::max() / fetch::kMiB;
      current.Fetch.CopyMaxSize = *mb > kMaxMb ? std::numeric_limits<int64_t>::max() : *mb * fetch::kMiB;
    }
  }
  return current;
}

// Members are initialised in the order of their declaration, so open_ and values_ are ready when
// current_ needs them.
Holder::Holder(Open open) : open_(std::move(open)), current_(open_(values_)) {}

std::shared_ptr<const ports::Fetcher> Holder::GetFetcher() const {
  std::shared_lock lock(mu_);
  return current_;
}

fetch::Settings Holder::GetSettings() const {
  std::shared_lock lock(mu_);
  return values_.Fetch;
}

Values Holder::GetValues() const {
  std::shared_lock lock(mu_);
  return values_;
}

void Holder::UpdateConfig(const SettingsMap& map) {
  // open_ runs with this lock held, so it must not call back into the Holder.
  std::unique_lock lock(mu_);
  values_ = ParseValues(map, values_);
  current_ = open_(values_);
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::fetchers
