// Text versions in memory for the tests of the indexing pipeline: versions
// are added whole with their segments, content hashes are taken from the
// vault's files through a reader (or set by hand), and each call can be made
// to fail.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::port::text::testing {

using shared::note::domain::TextSegment;
using shared::note::domain::TextVersion;

// Answers text lookups in two steps: a search copies one Entry out under mu_, then Text takes mu_
// again to check broken_ and build the result. A version is live when its InputHash equals the
// content hash passed in, so changing a file's bytes or its set hash changes which version is
// found without touching versions_.
class FakeVaultTexts : public VaultTexts {
 public:
  // Hashes come from the files that files reads, unless set by SetHash.
  explicit FakeVaultTexts(std::shared_ptr<const vaultport::VaultReader> files = nullptr)
      : files_(std::move(files)) {}

  // A version of v.Path made from the file content v.InputHash.
  void AddVersion(TextVersion v, std::vector<TextSegment> segments) {
    std::lock_guard lock(mu_);
    // The path is read as the key before v is moved from, because the object expression of a call
    // is sequenced before its arguments. Versions are appended even when the id is already there.
    versions_[v.Path].push_back({std::move(v), std::move(segments)});
  }
  void RemoveVersions(const std::string& path) {
    std::lock_guard lock(mu_);
    // Marks in broken_ and hashes in hashes_ stay, so a version added again under a broken id
    // still fails.
    versions_.erase(path);
  }
  // A version whose segments cannot be read: any lookup of its text fails
  // with err.
  void BreakVersion(const std::string& path, const TextVersionID& id, base::Error err) {
    std::lock_guard lock(mu_);
    // The newline keeps pairs apart: path "a" with id "bc" and path "ab" with id "c" would
    // otherwise share a key. Text must build the key the same way.
    broken_[path + "\n" + id.str()] = std::move(err);
  }
  void SetHash(const std::string& path, std::string hash) {
    std::lock_guard lock(mu_);
    hashes_[path] = std::move(hash);
  }
  // Neither failure is guarded by mu_, so set them before other threads call the fake. An empty
  // error turns the failure off.
  void FailIsTextSource(base::Error err) { is_text_source_failure_ = std::move(err); }
  void FailHash(base::Error err) { hash_failure_ = std::move(err); }

  int HashCalls() const { return hash_calls_.load(); }
  int IsTextSourceCalls() const { return is_text_source_calls_.load(); }
  int VersionTextCalls() const { return version_text_calls_.load(); }

  base::Result<bool> IsTextSource(const base::Context&, std::string_view path) override {
    // Counted before the failure check, so failed calls count too.
    ++is_text_source_calls_;
    if (is_text_source_failure_) return base::Fail(is_text_source_failure_);
    std::lock_guard lock(mu_);
    auto it = versions_.find(std::string(path));
    return it != versions_.end() && !it->second.empty();
  }

  base::Result<std::string> GetContentHash(const base::Context& ctx, std::string_view path) override {
    ++hash_calls_;
    if (hash_failure_) return base::Fail(hash_failure_);
    {
      // The lock ends with this block, so the file read below runs without holding up other calls.
      // A set hash wins over the file's bytes.
      std::lock_guard lock(mu_);
      auto it = hashes_.find(std::string(path));
      if (it != hashes_.end()) return it->second;
    }
    if (!files_) return base::Fail(base::Errorf("%s: %w", std::string(path), base::ErrNotExist()));
    QUORL_ASSIGN_OR_RETURN(std::string bytes, files_->Read(ctx, path));
    return shared::note::domain::HashContent(bytes);
  }

  base::Result<VersionText> GetLiveText(const base::Context& ctx, std::string_view path,
                                        std::string_view content_hash) override {
    QUORL_ASSIGN_OR_RETURN(Entry e, Live(path, content_hash));
    // Live has released mu_ by now; Text locks it again, and std::mutex must not be locked twice
    // by one thread.
    return Text(ctx, path, e);
  }

  base::Result<TextVersionID> FindLiveVersion(const base::Context&, std::string_view path,
                                              std::string_view content_hash) override {
    QUORL_ASSIGN_OR_RETURN(Entry e, Live(path, content_hash));
    // broken_ is not consulted, so a broken version's id is still found here while GetLiveText
    // fails for it.
    return e.version.GetID();
  }

  base::Result<VersionText> GetVersionText(const base::Context& ctx, std::string_view path,
                                           const TextVersionID& version) override {
    ++version_text_calls_;
    std::optional<Entry> found;
    {
      std::lock_guard lock(mu_);
      auto it = versions_.find(std::string(path));
      if (it != versions_.end()) {
        for (const Entry& e : it->second) {
          // No hash is compared, so versions that are not live are found too. With a repeated id
          // the last one added wins.
          if (e.version.GetID() == version) found = e;
        }
      }
    }
    if (!found) {
      return base::Fail(base::Errorf("%w: version %s of %s", ErrNoSuchText(), version.str(), std::string(path)));
    }
    return Text(ctx, path, *found);
  }

 private:
  struct Entry {
    TextVersion version;
    std::vector<TextSegment> segments;
  };

  base::Result<Entry> Live(std::string_view path, std::string_view content_hash) {
    std::lock_guard lock(mu_);
    auto it = versions_.find(std::string(path));
    if (it != versions_.end()) {
      const Entry* best = nullptr;
      for (const Entry& e : it->second) {
        if (e.version.InputHash != content_hash) continue;
        // Negating the less-than lets a later entry win a tie: with create times 5, 9, 9 the third
        // is chosen.
        if (!best || !(e.version.CreateTime < best->version.CreateTime)) best = &e;
      }
      // Returned as a copy, since best points into a vector that another thread may change once
      // the lock is gone.
      if (best) return *best;
    }
    return base::Fail(base::Errorf("%w: %s has no live version", ErrNoSuchText(), std::string(path)));
  }

  base::Result<VersionText> Text(const base::Context&, std::string_view path, const Entry& e) {
    std::lock_guard lock(mu_);
    auto broken = broken_.find(std::string(path) + "\n" + e.version.GetID().str());
    if (broken != broken_.end()) return base::Fail(broken->second);
    return VersionText(e.version, e.segments);
  }

  std::shared_ptr<const vaultport::VaultReader> files_;
  // Guards the three maps; the counters are atomic because they are raised outside it.
  std::mutex mu_;
  std::map<std::string, std::vector<Entry>> versions_;
  std::map<std::string, base::Error> broken_;
  std::map<std::string, std::string> hashes_;
  base::Error is_text_source_failure_;
  base::Error hash_failure_;
  std::atomic<int> hash_calls_{0};
  std::atomic<int> is_text_source_calls_{0};
  std::atomic<int> version_text_calls_{0};
};

// Opens the one fake for every vault.
class FakeReaders : public Readers {
 public:
  explicit FakeReaders(std::shared_ptr<VaultTexts> texts) : texts_(std::move(texts)) {}
  base::Result<std::shared_ptr<VaultTexts>> Open(const Vault&) const override {
    // Checked on each call, so a failure set later affects only later opens. Vaults share one
    // object, and with it its versions and counters.
    if (failure_) return base::Fail(failure_);
    return texts_;
  }
  void Fail(base::Error err) { failure_ = std::move(err); }

 private:
  std::shared_ptr<VaultTexts> texts_;
  base::Error failure_;
};

}  // namespace quorl::core::kernel::port::text::testing
