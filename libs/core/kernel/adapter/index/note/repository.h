// Saving and removing notes in the index: the only writer of a note's rows
// (source, note, title and heading names, headings, links, problems, chunks
// and the feed entries that tell followers about it), and the in-process
// news of which notes' stored frontmatter changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/port/vault/note_repository.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note {

using shared::note::domain::NoteChunks;
using shared::note::domain::VaultID;

// Tells watchers of a vault which notes' stored frontmatter a committed save
// or removal changed. One per opened index, owned by a shared pointer.
class FrontmatterChanges {
 public:
  using Report = std::function<void(std::vector<std::string> paths)>;

  // report hears of the vault's changed paths for as long as the returned
  // listening lives.
  base::Listening Watch(const VaultID& vault, Report report);

  // Hands each watcher of vault its own copy of paths; nothing for none.
  // Called by the note repository after its commit, outside every lock.
  void Publish(const VaultID& vault, const std::vector<std::string>& paths);

 private:
  struct Changed {
    VaultID vault;
    std::vector<std::string> paths;
  };
  // Room for many: each publication is handed on before its publisher goes on.
  base::Topic<Changed> watchers_{{.capacity = 1024}};
};

// Writes through the write pool, one transaction a call. After each commit
// it publishes the vault on the feed, then the changed frontmatter paths.
class Repository final : public port::vault::NoteRepository {
 public:
  Repository(platform::sqlite::DB write, std::shared_ptr<FrontmatterChanges> changes,
             std::shared_ptr<changefeed::Changes> feed)
      : db_(std::move(write)), changes_(std::move(changes)), feed_(std::move(feed)) {}

  // Saves every note in list order, all or none; no notes: nothing happens.
  // A vault the index does not hold fails with ErrVaultNotInIndex.
  base::Result<void> Save(const base::Context& ctx, const VaultID& vault,
                          const std::vector<NoteChunks>& notes) override;
  // Removes the notes at the paths; a path that holds no note is skipped.
  base::Result<void> Remove(const base::Context& ctx, const VaultID& vault,
                            const std::vector<std::string>& paths) override;

  Repository ReportingTo(std::shared_ptr<FrontmatterChanges> changes) const {
    return Repository(db_, std::move(changes), feed_);
  }
  Repository ReportingFeedTo(std::shared_ptr<changefeed::Changes> feed) const {
    return Repository(db_, changes_, std::move(feed));
  }

 private:
  void Publish(const VaultID& vault, const std::vector<std::string>& changed) const;

  platform::sqlite::DB db_;
  std::shared_ptr<FrontmatterChanges> changes_;
  std::shared_ptr<changefeed::Changes> feed_;
};

// The paths written while recording, in the order first written, each once.
// A new Writes records from the start. Safe for concurrent use.
class Writes {
 public:
  void StartRecording();
  void Record(const std::string& path);
  // Hands back what was recorded and records nothing until the next start.
  std::vector<std::string> StopRecording();

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::unordered_set<std::string> recorded_;
  bool isOver_ = false;
};

// A note repository that records the paths it is asked to write, so that
// the vault opener can write them again after a full scan.
class Buffered final : public port::vault::NoteRepository, public port::vault::WriteRecorder {
 public:
  explicit Buffered(std::shared_ptr<port::vault::NoteRepository> inner) : inner_(std::move(inner)) {}

  // Records each path, even when the call then fails, and passes the call on.
  base::Result<void> Save(const base::Context& ctx, const VaultID& vault,
                          const std::vector<NoteChunks>& notes) override;
  base::Result<void> Remove(const base::Context& ctx, const VaultID& vault,
                            const std::vector<std::string>& paths) override;

  void StartRecording() override { writes_.StartRecording(); }
  void Record(const std::string& path) { writes_.Record(path); }
  std::vector<std::string> StopRecording() override { return writes_.StopRecording(); }

 private:
  std::shared_ptr<port::vault::NoteRepository> inner_;
  Writes writes_;
};

}  // namespace quorl::core::kernel::adapter::index::note
