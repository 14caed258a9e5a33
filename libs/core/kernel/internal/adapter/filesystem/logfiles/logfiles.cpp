#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/json.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::logfiles {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr size_t kMaxLineBytes = 1u << 20;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::tm UtcOf(base::Time time) {
  std::time_t seconds = static_cast<std::time_t>(FloorDiv(time.UnixNanos(), kNanosPerSecond));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::string DayOf(base::Time time) {
  std::tm tm = UtcOf(time);
  return base::Sprintf("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

base::Error SysFail(std::string_view what) { return base::Errorf("%s: %s", what, std::strerror(errno)); }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

fs::path Files::DirBesideIndex(const fs::path& index_path) {
  if (index_path.empty()) return fs::path();
  return index_path.parent_path() / "logs";
}

std::string DayFileName(base::Time time) { return "quorl-" + DayOf(time) + ".jsonl"; }

std::optional<base::Time> ParseDayFileName(std::string_view name) {
  if (!name.starts_with("quorl-") || !name.ends_with(".jsonl")) return std::nullopt;
  std::string_view date = name.substr(6, name.size() - 6 - 6);
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  if (!AllDigits(date.substr(0, 4)) || !AllDigits(date.substr(5, 2)) || !AllDigits(date.substr(8, 2))) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = std::stoi(std::string(date.substr(0, 4))) - 1900;
  tm.tm_mon = std::stoi(std::string(date.substr(5, 2))) - 1;
  tm.tm_mday = std::stoi(std::string(date.substr(8, 2)));
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  return base::Time::FromUnixSeconds(timegm(&tm));
}

std::string EncodeLine(const Entry& entry) {
  std::string out = "{\"time\":";
  base::AppendJsonString(out, entry.Time.ToRFC3339());
  out += ",\"level\":";
  base::AppendJsonString(out, domain::logs::LevelName(entry.Level));
  out += ",\"source\":";
  base::AppendJsonString(out, entry.Source);
  out += ",\"message\":";
  base::AppendJsonString(out, entry.Message);
  std::string properties;
  for (const auto& [key, value] : entry.Properties) {  // a std::map: ascending byte order
    std::string encoded;
    if (auto compact = base::CompactJson(value)) {
      encoded = std::move(*compact);
    } else {
      encoded = base::JsonString(value);
    }
    properties += properties.empty() ? "{" : ",";
    base::AppendJsonString(properties, key);
    properties += ":" + encoded;
  }
  if (!properties.empty()) out += ",\"properties\":" + properties + "}";
  out += "}\n";
  return out;
}

std::vector<Entry> DecodeLines(std::string_view content) {
  std::vector<Entry> out;
  while (!content.empty()) {
    const auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (line.size() > kMaxLineBytes) break;
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    Entry entry;
    std::optional<std::string> time_text, level_text;
    bool has_source = false, has_message = false, bad = false;
    auto parsed = base::ForEachJsonMember(line, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
      auto text = [&]() -> std::optional<std::string> {
        if (value.empty() || value.front() != '"') return std::nullopt;
        return domain::logs::Unquote(value);
      };
      if (key == "time") {
        time_text = text();
      } else if (key == "level") {
        level_text = text();
      } else if (key == "source") {
        auto s = text();
        if (!s) bad = true;
        entry.Source = s.value_or("");
        has_source = true;
      } else if (key == "message") {
        auto s = text();
        if (!s) bad = true;
        entry.Message = s.value_or("");
        has_message = true;
      } else if (key == "properties") {
        auto members = base::ForEachJsonMember(value, 0, [&](std::string k, std::string_view v) -> base::Result<void> {
          entry.Properties[std::move(k)] = std::string(v);
          return base::Ok();
        });
        if (!members) bad = true;
      }
      return base::Ok();
    });
    if (!parsed || bad || !time_text || !has_source || !has_message) continue;
    if (base::SkipJsonSpace(line, *parsed) != line.size()) continue;
    auto time = base::ParseRFC3339(*time_text);
    if (!time) continue;
    entry.Time = *time;
    entry.Level = domain::logs::ParseLevel(level_text.value_or("")).value_or(domain::logs::Level::kInfo);
    out.push_back(std::move(entry));
  }
  return out;
}

base::Result<void> Files::WriteEntry(const Entry& entry) {
  if (dir_.empty()) return base::Ok();
  const std::string day = DayOf(entry.Time);
  const std::string line = EncodeLine(entry);
  std::lock_guard lock(mu_);
  std::error_code ec;
  if (!fs::is_directory(dir_, ec)) {
    fs::create_directories(dir_, ec);
    if (ec) {
      return base::Fail(base::Errorf("create log directory %s: %w", dir_.string(),
                                     platform::MakeSysError("mkdir", dir_.string(), ec.value())));
    }
    owner_only_ = false;
  }
  // Owner-only also when someone else made it, or made it open, before us.
  if (!owner_only_) {
    if (::chmod(dir_.c_str(), 0700) != 0) {
      return base::Fail(base::Errorf("make log directory %s owner-only: %w", dir_.string(),
                                     platform::MakeSysError("chmod", dir_.string(), errno)));
    }
    owner_only_ = true;
  }
  if (day != pruned_) {
    // Midnight (UTC) of the day 30 days before the entry's: older day files go.
    const int64_t entry_day = FloorDiv(entry.Time.UnixNanos(), kNanosPerSecond * kSecondsPerDay);
    const base::Time limit = base::Time::FromUnixSeconds((entry_day - kKeptDays) * kSecondsPerDay);
    for (const auto& item : fs::directory_iterator(dir_, ec)) {
      std::error_code item_ec;
      if (item.is_directory(item_ec)) continue;
      auto date = ParseDayFileName(item.path().filename().string());
      if (date && *date < limit) fs::remove(item.path(), item_ec);
    }
    pruned_ = day;
  }
  const fs::path path = dir_ / ("quorl-" + day + ".jsonl");
  if (auto size = fs::file_size(path, ec); !ec && static_cast<int64_t>(size + line.size()) > kMaxDayFileBytes) {
    return base::Ok();  // a full day file takes no more entries
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::Errorf("open log file %s: %w", path.string(), SysFail("open")));
  base::Error write_err;
  const ssize_t n = ::write(fd, line.data(), line.size());
  if (n < 0) {
    write_err = SysFail("write");
  } else if (static_cast<size_t>(n) != line.size()) {
    write_err = base::NewError("write: short write");
  }
  base::Error close_err;
  if (::close(fd) != 0) close_err = SysFail("close");
  if (write_err || close_err) return base::Fail(base::Join({write_err, close_err}));
  return base::Ok();
}

base::Result<std::vector<Entry>> Files::ReadRecent(base::Time now, int count) {
  if (dir_.empty() || count <= 0) return std::vector<Entry>();
  const fs::path path = dir_ / DayFileName(now);
  std::string content;
  {
    std::lock_guard lock(mu_);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::error_code ec;
      if (!fs::exists(path, ec)) return std::vector<Entry>();
      return base::Fail(base::Errorf("read log file %s: %s", path.string(), std::strerror(errno)));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
  }
  auto entries = DecodeLines(content);
  if (entries.size() > static_cast<size_t>(count)) entries.erase(entries.begin(), entries.end() - count);
  return entries;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::logfiles
