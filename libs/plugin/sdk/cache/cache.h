// A cache of values computed per string key, for lookups that are slow or
// costly and change rarely (the models an agent program offers, the options
// of a model service).
//
//   cache::Cache<std::vector<Model>> models("models", {.ttl = 10min, .failure_backoff = 1min, .async = true});
//   auto got = models.Get(ctx, agent, [&](const base::Context& ctx) { return ListModels(ctx, agent); });
//
// Each value is fresh for `ttl` after it was fetched (an entry exactly that
// old is stale). A missing or stale key is loaded with the loader given to
// Get; callers asking for a key while it loads share that one load. A failed
// load is remembered, and for `failure_backoff` the key is not loaded again:
// Get answers the stale value, or nothing, without an error. In
// asynchronous mode Get answers at once with what it has and loads in the
// background. A named cache that is asynchronous, or has `disk` or a
// folder, keeps its values in one JSON file, so that a value fetched in an
// earlier run is there at once after a restart. Entries are never evicted.
//
// Values need a JSON form (nlohmann's to_json and from_json for the type) and
// are written to the file only when worth keeping: a list or table with at
// least one element, any other value when it is not its type's empty value.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "base/time.h"
#include "plugin/sdk/cache/file.h"
#include "plugin/sdk/cache/folders.h"
#include "plugin/sdk/clock/clock.h"

namespace quorl::plugin::sdk::cache {

struct Options {
  // Folder of the cache file; empty: the plugin's cache folder the host
  // granted (QUORL_PLUGIN_CACHE_DIR), looked up at each write.
  std::string dir;
  // How long a value stays fresh; zero or less: for good.
  std::chrono::nanoseconds ttl{0};
  // How long a failed key is not loaded again; zero or less: no back-off.
  std::chrono::nanoseconds failure_backoff{0};
  // Limit of each load; zero or less: none.
  std::chrono::nanoseconds timeout{0};
  // Answer at once and load in the background.
  bool async = false;
  // Keep values in the cache file.
  bool disk = false;
  // Lent, must outlive the cache; null: the system clock.
  base::Clock* clock = nullptr;
  // Receives the failures no caller sees: background loads, file writes, a
  // file that does not parse. Lent, must outlive the cache; null: none. It
  // must not call back into the same cache.
  const ErrorSink* on_error = nullptr;
};

// "cache loader is nil": a synchronous Get without a loader.
const base::Error& ErrNoLoader();

template <typename T>
concept Cacheable = std::copyable<T> && std::default_initializable<T> && requires(const T& value, nlohmann::json j) {
  { nlohmann::json(value) };
  { j.get<T>() } -> std::same_as<T>;
};

// Whether a value is worth writing to the file, or taking from it.
template <typename T>
bool IsPersistable(const T& value) {
  if constexpr (requires { value.empty(); }) {
    return !value.empty();
  } else if constexpr (std::equality_comparable<T>) {
    return !(value == T{});
  } else {
    return true;
  }
}

template <Cacheable T>
class Cache {
 public:
  // Runs with the caller's context (synchronous loads) or the cache's own
  // (background loads), limited by `timeout` either way. In asynchronous
  // mode it is copied and may run after Get returned, up to the cache's end.
  using Loader = std::function<base::Result<T>(const base::Context& ctx)>;

  explicit Cache(std::string name, Options options = {})
      : name_(std::move(name)),
        options_(std::move(options)),
        clock_(options_.clock ? options_.clock : &clock::System()),
        uses_file_(!name_.empty() && (options_.async || options_.disk || !options_.dir.empty())),
        file_(name_, options_.dir, options_.on_error) {}

  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  // Ends the background loads' context and waits for them.
  ~Cache() { threads_.Close(); }

  // The key's value, or nullopt when there is none to give yet. Errors come
  // only from a synchronous load (the loader's, or the caller's context
  // ending while it waited for a shared load); in asynchronous mode and
  // during back-off there are none.
  base::Result<std::optional<T>> Get(const base::Context& ctx, std::string_view key, const Loader& loader) {
    std::unique_lock lock(mu_);
    const base::Time now = clock_->Now();
    auto it = entries_.find(key);
    if (it != entries_.end() && IsFresh(it->second, now)) return std::optional<T>(it->second.value);
    if (IsBackingOff(key, now)) {
      if (it != entries_.end()) return std::optional<T>(it->second.value);
      return std::optional<T>();
    }
    if (options_.async) return GetAsync(lock, std::string(key), loader);
    return GetSync(lock, ctx, std::string(key), loader);
  }

  // Stores the value as fetched now. A load of the key under way is left
  // alone, and its result replaces this value when it ends.
  void Put(std::string key, T value) {
    const base::Time now = Now();
    {
      std::lock_guard lock(mu_);
      entries_.insert_or_assign(key, Entry{value, now});
      failed_at_.erase(key);
    }
    if (uses_file_) WriteFile(key, value, now);
  }

  // Whether the key's last load failed (with no success or Put since), also
  // once its back-off is over.
  bool HasFailed(std::string_view key) const {
    std::lock_guard lock(mu_);
    return failed_at_.contains(key);
  }

  // Every value held, fresh or stale; the file is not read.
  std::map<std::string, T> Values() const {
    std::lock_guard lock(mu_);
    std::map<std::string, T> out;
    for (const auto& [key, entry] : entries_) out.emplace(key, entry.value);
    return out;
  }

 private:
  struct Entry {
    T value;
    base::Time fetched_at;
  };
  // One load under way; its outcome is set before ready fires. Shared by
  // the map of loads and every waiter, which may outlive its map entry.
  struct Call {
    base::Signal ready;
    std::optional<T> value;
    base::Error err;
  };
  using Lock = std::unique_lock<std::mutex>;

  base::Time Now() const {
    // The clock is fixed at construction, so it needs no lock to be read.
    return clock_->Now();
  }

  bool IsFresh(const Entry& entry, base::Time now) const {
    return options_.ttl <= std::chrono::nanoseconds(0) || now.Sub(entry.fetched_at) < options_.ttl;
  }

  bool IsBackingOff(std::string_view key, base::Time now) const {
    if (options_.failure_backoff <= std::chrono::nanoseconds(0)) return false;
    auto it = failed_at_.find(key);
    return it != failed_at_.end() && now.Sub(it->second) < options_.failure_backoff;
  }

  base::Result<std::optional<T>> GetSync(Lock& lock, const base::Context& ctx, std::string key,
                                         const Loader& loader) {
    if (auto call = FindCall(key)) {
      lock.unlock();
      return Wait(ctx, *call);
    }
    if (!entries_.contains(key) && uses_file_) {
      lock.unlock();
      std::optional<Entry> stored = ReadFile(key);
      lock.lock();
      if (stored && !entries_.contains(key)) entries_.emplace(key, std::move(*stored));
      auto it = entries_.find(key);
      if (it != entries_.end() && IsFresh(it->second, clock_->Now())) return std::optional<T>(it->second.value);
      if (auto call = FindCall(key)) {
        lock.unlock();
        return Wait(ctx, *call);
      }
    }
    auto call = std::make_shared<Call>();
    in_flight_.emplace(key, call);
    lock.unlock();
    base::Result<T> loaded = Execute(ctx, loader);
    return Finish(ctx, key, *call, std::move(loaded));
  }

  std::optional<T> GetAsync(Lock& lock, std::string key, const Loader& loader) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      Enqueue(key, loader);
      return it->second.value;
    }
    if (in_flight_.contains(key)) return std::nullopt;
    if (uses_file_) {
      lock.unlock();
      std::optional<Entry> stored = ReadFile(key);
      lock.lock();
      // A load of this run that ended meanwhile is newer than the file.
      if (auto it = entries_.find(key); it != entries_.end()) {
        if (!IsFresh(it->second, clock_->Now())) Enqueue(key, loader);
        return it->second.value;
      }
      if (stored) {
        // Without a time to live the file's value is served but refreshed
        // once, since nothing else would ever replace it.
        const bool fresh = options_.ttl > std::chrono::nanoseconds(0) && IsFresh(*stored, clock_->Now());
        entries_.emplace(key, *stored);
        if (!fresh) Enqueue(key, loader);
        return stored->value;
      }
    }
    Enqueue(key, loader);
    return std::nullopt;
  }

  std::shared_ptr<Call> FindCall(const std::string& key) const {
    auto it = in_flight_.find(key);
    return it == in_flight_.end() ? nullptr : it->second;
  }

  // Starts a background load of the key unless one runs; mu_ held.
  void Enqueue(const std::string& key, const Loader& loader) {
    if (!loader || in_flight_.contains(key)) return;
    auto call = std::make_shared<Call>();
    in_flight_.emplace(key, call);
    const bool started = threads_.Go([this, key, loader, call](const base::Context& ctx) {
      base::Result<T> loaded = Execute(ctx, loader);
      const base::Error err = base::ErrorOf(loaded);
      (void)Finish(ctx, key, *call, std::move(loaded));  // the outcome is in the map, the failure reported below
      if (err && options_.on_error != nullptr) options_.on_error->Report(base::Errorf("load %q: %w", key, err));
    });
    if (!started) {  // the cache is going away
      in_flight_.erase(key);
      call->ready.Fire();
    }
  }

  base::Result<T> Execute(const base::Context& ctx, const Loader& loader) const {
    if (!loader) return base::Fail(ErrNoLoader());
    if (options_.timeout <= std::chrono::nanoseconds(0)) return loader(ctx);
    auto [limited, release] = base::WithTimeout(ctx, options_.timeout);
    base::Result<T> loaded = loader(limited);
    release();
    return loaded;
  }

  // Records the outcome of a load started with ctx and releases its waiters,
  // after the file write, so that a waiter that reads the file finds it.
  base::Result<std::optional<T>> Finish(const base::Context& ctx, const std::string& key, Call& call,
                                        base::Result<T> loaded) {
    const base::Time now = Now();
    if (loaded && uses_file_) WriteFile(key, *loaded, now);
    std::lock_guard lock(mu_);
    in_flight_.erase(key);
    if (!loaded) {
      // The caller's own cancellation is no failure of the key; a load that
      // ran out of its timeout is (the caller's context is still live).
      if (!ctx.Done()) failed_at_.insert_or_assign(key, now);
      call.err = loaded.error();
      call.ready.Fire();
      return base::Fail(loaded.error());
    }
    entries_.insert_or_assign(key, Entry{*loaded, now});
    failed_at_.erase(key);
    call.value = *loaded;
    call.ready.Fire();
    return std::optional<T>(std::move(*loaded));
  }

  // Every waiter gets the starter's outcome, its cancellation included; a
  // waiter whose own context ends first leaves the load running.
  static base::Result<std::optional<T>> Wait(const base::Context& ctx, const Call& call) {
    if (auto waited = call.ready.Wait(ctx); !waited) return base::Fail(waited.error());
    if (call.err) return base::Fail(call.err);
    return call.value;
  }

  void WriteFile(const std::string& key, const T& value, base::Time at) {
    if (!IsPersistable(value)) return;
    nlohmann::json encoded;
    try {
      encoded = nlohmann::json(value);
    } catch (const nlohmann::json::exception& e) {
      file_.Report(base::Errorf("write cache entry %q: encode: %s", key, e.what()));
      return;
    }
    file_.Write(key, encoded, at);
  }

  std::optional<Entry> ReadFile(const std::string& key) const {
    std::optional<CacheFile::Member> member = file_.Read(key);
    if (!member) return std::nullopt;
    try {
      T value = member->value.template get<T>();
      if (!IsPersistable(value)) return std::nullopt;
      return Entry{std::move(value), member->fetched_at};
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;  // a value of another shape: as if absent
    }
  }

  const std::string name_;
  const Options options_;
  base::Clock* const clock_;
  const bool uses_file_;
  CacheFile file_;

  // Guards the maps; never held while a loader runs, the file is read or
  // written, or the error handler runs.
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
  // Keys whose last load failed, and when.
  std::map<std::string, base::Time, std::less<>> failed_at_;
  // At most one load per key.
  std::map<std::string, std::shared_ptr<Call>, std::less<>> in_flight_;

  base::Threads threads_;  // last: closed before what its tasks use goes
};

}  // namespace quorl::plugin::sdk::cache
