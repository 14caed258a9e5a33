/*
 * Keeps one named cache in a single JSON file that is read whole and rewritten whole. Reading and
 * storing both derive the location from Path and share ParseObject; the mutex keeps this object's
 * threads from interleaving their file access. Store merges the new member into what is on disk,
 * makes the folder if needed and then writes, while Write turns its failure into a report, so a
 * caller of Write never learns of it.
 */
#include "plugin/sdk/cache/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/json.h"
#include "plugin/sdk/cache/folders.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::plugin::sdk::cache {

namespace {

// The folder and its missing parents, each made owner-only.
base::Result<void> MakeFolder(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(base::Errorf("create cache folder %s: not a folder", dir));
  }
  // Parents come first: for "/a/b/c" with only "/a" present, the call for "/a/b" finds "/a", makes
  // "/a/b", and then "/a/b/c" is made. The test for slash > 0 stops "/a" from recursing into an
  // empty path.
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) QUORL_RETURN_IF_ERROR(MakeFolder(dir.substr(0, slash)));
  // EEXIST counts as success because another thread or process can make the folder between the
  // stat above and this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Errorf("create cache folder %s: %s", dir, std::strerror(errno)));
  }
  return base::Ok();
}

// Values nest a few levels; a file nested deeper than the reader takes is
// not one the cache wrote.
std::optional<nlohmann::json> ParseObject(const std::string& text, std::string* problem) {
  auto parsed = base::ParseJson(text);
  if (!parsed) {
    if (problem) *problem = parsed.error().Message();
    return std::nullopt;
  }
  if (parsed->is_object()) return std::move(*parsed);
  if (problem) *problem = "not a JSON object";
  return std::nullopt;
}

}  // namespace

base::Result<std::string> CacheFile::Path() const {
  if (name_.empty()) return base::Fail(base::NewError("cache name is empty"));
  // A NUL would cut the path short once it is passed on as a C string, so it is refused along with
  // separators and the two dot names.
  if (name_ == "." || name_ == ".." || name_.find('/') != std::string::npos ||
      name_.find('\0') != std::string::npos) {
    return base::Fail(base::Errorf("cache name %q is not a file name", name_));
  }
  std::string dir = dir_;
  if (dir.empty()) {
    QUORL_ASSIGN_OR_RETURN(dir, GetGrantedDir(kPluginCacheDirVar));
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A dir of "/c/" has been trimmed to "/c" and gives "/c/models.json" for the name "models"; the
  // root alone becomes empty here, giving "/models.json" instead of "//models.json".
  return (dir == "/" ? std::string() : dir) + "/" + name_ + ".json";
}

std::optional<CacheFile::Member> CacheFile::Read(std::string_view key) const {
  auto path = Path();
  if (!path) return std::nullopt;
  base::Result<std::string> text;
  {
    std::lock_guard lock(mu_);
    text = ReadWholeFile(*path, kMaxFileBytes);
  }
  if (!text) return std::nullopt;
  std::optional<nlohmann::json> object = ParseObject(*text, nullptr);
  if (!object) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_object()) return std::nullopt;
  auto value = it->find("value");
  auto fetched = it->find("fetchedAt");
  if (value == it->end() || fetched == it->end() || !fetched->is_string()) return std::nullopt;
  std::optional<base::Time> at = base::ParseRFC3339(fetched->get_ref<const std::string&>());
  if (!at) return std::nullopt;
  return Member{*value, *at};
}

void CacheFile::Write(std::string_view key, const nlohmann::json& value, base::Time fetched_at) {
  if (auto stored = Store(key, value, fetched_at); !stored) {
    Report(base::Errorf("write cache entry %q: %w", key, stored.error()));
  }
}

base::Result<void> CacheFile::Store(std::string_view key, const nlohmann::json& value, base::Time fetched_at) {
  QUORL_ASSIGN_OR_RETURN(const std::string path, Path());
  std::lock_guard lock(mu_);
  nlohmann::json object = nlohmann::json::object();
  if (auto text = ReadWholeFile(path, kMaxFileBytes)) {
    std::string problem;
    if (auto parsed = ParseObject(*text, &problem)) {
      object = std::move(*parsed);
    } else {
      // Reported with the file lock held: the handler must not call back
      // into this cache.
      Report(base::Errorf("read cache file %s: %w", path, base::NewError(base::ErrorCode::kDataLoss, problem)));
    }
  }
  // Assigning replaces an earlier member of the same key and leaves the others as they were read.
  object[std::string(key)] = nlohmann::json{{"value", value}, {"fetchedAt", fetched_at.ToRFC3339()}};
  std::string encoded;
  try {
    // Invalid UTF-8 in a value is written as U+FFFD rather than failing.
    encoded = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("encode: %s", e.what()));
  }
  // Path puts a slash before the name, so one is found; at index 0 the file lies in the root,
  // where substr would yield an empty folder.
  const size_t slash = path.find_last_of('/');
  QUORL_RETURN_IF_ERROR(MakeFolder(slash == 0 ? std::string("/") : path.substr(0, slash)));
  return shared::atomicfile::WriteFile(path, encoded, 0600);
}

}  // namespace quorl::plugin::sdk::cache
