// The file of one named cache: a JSON object whose members are the cache's
// keys, each {"value": <the value's JSON>, "fetchedAt": <RFC 3339 time>},
// written compactly with the members in key order, through the atomic file
// writer with mode 0600 in a folder made with mode 0700.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/time.h"

namespace quorl::plugin::sdk::cache {

// Receives the failures that no caller sees. Called from the cache's own
// tasks as well as the callers'.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void Report(const base::Error& err) const = 0;
};

// A cache file larger than this counts as unreadable: a cache holds model
// lists and the like, never this much.
inline constexpr size_t kMaxFileBytes = 64u << 20;

class CacheFile {
 public:
  struct Member {
    nlohmann::json value;
    base::Time fetched_at;
  };

  // dir empty: the plugin's cache folder the host granted, looked up at each
  // use. name empty: every write fails with "cache name is empty".
  // on_error is lent (it outlives the file) and may be null.
  CacheFile(std::string name, std::string dir, const ErrorSink* on_error)
      : name_(std::move(name)), dir_(std::move(dir)), on_error_(on_error) {}

  // "<dir>/<name>.json"; the name must be a plain file name, so that no
  // cache writes outside its folder.
  base::Result<std::string> Path() const;

  // The key's member; nullopt when the file is missing, unreadable, does not
  // parse, or holds no well-formed member of the key. Reported to nobody.
  std::optional<Member> Read(std::string_view key) const;

  // Sets the key's member and rewrites the file; a file that does not parse
  // is reported and replaced by one holding only this member. Every failure
  // goes to the error handler as "write cache entry <key quoted>: <cause>".
  void Write(std::string_view key, const nlohmann::json& value, base::Time fetched_at);

  // Reports err to the handler, when there is one.
  void Report(const base::Error& err) const {
    if (on_error_ != nullptr) on_error_->Report(err);
  }

 private:
  base::Result<void> Store(std::string_view key, const nlohmann::json& value, base::Time fetched_at);

  const std::string name_;
  const std::string dir_;
  const ErrorSink* const on_error_;
  // One read-modify-write at a time; a read holds it only around reading
  // the bytes.
  mutable std::mutex mu_;
};

}  // namespace quorl::plugin::sdk::cache
