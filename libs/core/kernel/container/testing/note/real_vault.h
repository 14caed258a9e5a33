// A vault on disk taken into a real index, with the real vault reader and
// writers, the index's link and name queries, and the index update that the
// note use cases run: the vault refresh of the written paths. Every index
// update can be made to fail, and the paths asked for are kept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/locks.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"

namespace quorl::core::kernel::container::testing::note {

// Ties a temporary folder, a temporary index and the adapters over them into one fixture. Files
// changed through Put reach the index only when a refresh runs, so a test can look at disk and
// index separately. The object must stay in place while in use, because Updater and MakePorts hand
// out pointers to it or its members.
class RealVault {
 public:
  // The files of the vault, relative to its folder; the vault is indexed.
  explicit RealVault(const std::vector<base::testing::TreeEntry>& files)
      : tree_(Prefixed(files)),
        vault_{shared::note::domain::VaultID("01HV0000000000000000000001"), "notes", tree_.Path("vault").string()} {
    // An empty file list puts nothing under "vault/", so the folder is made here for indexing to
    // find.
    std::filesystem::create_directories(tree_.Path("vault"));
    // This first indexing does not go through Updater, so Updated() starts empty. EXPECT is used
    // because ASSERT returns from the function, which a constructor does not allow.
    auto indexed = adapter::index::testing::IndexVaultFolder(index_.db(), vault_.ID, tree_.Path("vault"));
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }

  const shared::note::domain::Vault& vault() const { return vault_; }
  adapter::index::testing::TempIndex& index() { return index_; }
  const base::testing::TempTree& tree() const { return tree_; }
  std::filesystem::path Path(const std::string& path) const { return tree_.Path("vault/" + path); }
  // Relative to the tree, not the vault: Path("a.md") is vault/a.md, while Outside("a.md") is its
  // neighbour beside the vault folder.
  std::filesystem::path Outside(const std::string& path) const { return tree_.Path(path); }

  std::string Read(const std::string& path) const { return tree_.Read("vault/" + path); }
  bool Exists(const std::string& path) const { return std::filesystem::exists(Path(path)); }
  // Replaces the whole file and makes missing parent folders, but leaves the index as it was.
  void Put(const std::string& path, const std::string& content) const {
    std::filesystem::create_directories(Path(path).parent_path());
    std::ofstream(Path(path), std::ios::binary | std::ios::trunc) << content;
  }

  std::shared_ptr<internal::adapter::filesystem::vaultreader::Readers> readers() const { return readers_; }
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> writers() const { return writers_; }
  std::shared_ptr<adapter::index::note::Queries> queries() const { return queries_; }
  std::shared_ptr<adapter::index::Sources> sources() const { return sources_; }
  // The refresh itself; it reads and saves every note it is given.
  std::shared_ptr<usecase::vault::refresh::Refresh> refresh() const { return refresh_; }

  // The vault refresh of the paths, as the note use cases' index update.
  shared::note::edit::IndexUpdater Updater() {
    // The function keeps this, so it must not be called after the RealVault is gone.
    return [this](const base::Context& ctx, const shared::note::domain::Vault& vault,
                  const std::vector<std::string>& paths) -> base::Result<void> {
      {
        // The paths are recorded before the failure is checked, so a refused update still shows in
        // Updated(). The lock ends with this block, so a running refresh does not hold up
        // FailUpdates or Updated().
        std::lock_guard lock(mu_);
        updated_.insert(updated_.end(), paths.begin(), paths.end());
        if (fail_) return base::Fail(fail_);
      }
      auto done = refresh_->Execute(ctx, vault, paths);
      if (done.Err) return base::Fail(done.Err);
      return base::Ok();
    };
  }
  // The error stays in force for every later update until another call replaces it. A refused
  // update never reaches the refresh, so the index keeps its earlier state.
  void FailUpdates(base::Error err) {
    std::lock_guard lock(mu_);
    fail_ = std::move(err);
  }
  // Returns a copy in the order of the calls, with repeats kept: updates of a.md and b.md, then of
  // a.md again, give a.md, b.md, a.md.
  std::vector<std::string> Updated() {
    std::lock_guard lock(mu_);
    return updated_;
  }

  // The readers and writers are lent as raw pointers, so the use case built on these ports must
  // not outlive this object.
  usecase::note::Ports MakePorts() {
    usecase::note::Ports p;
    p.readers = readers_.get();
    p.writers = writers_.get();
    p.index = Updater();
    return p;
  }

  // The paths the index holds at path and under it.
  std::vector<std::string> Indexed(const std::string& path = "") {
    auto got = sources_->GetSourcesUnder(base::Context::Background(), vault_.ID, path);
    // A failed read marks the test as failed, so the empty list returned then is not taken for an
    // empty index.
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    if (got) {
      for (const auto& s : *got) out.push_back(s.Path);
    }
    return out;
  }

 private:
  // Works on its own copy of the list, turning "a.md" into "vault/a.md". It is static because it
  // runs while tree_, the first member, is being constructed.
  static std::vector<base::testing::TreeEntry> Prefixed(std::vector<base::testing::TreeEntry> files) {
    for (auto& f : files) f.path = "vault/" + f.path;
    return files;
  }

  // Runs as the initializer of refresh_, so it may use only members declared above that one:
  // readers_, sources_ and index_. The one Sources object fills both the queries and the sources
  // port.
  std::shared_ptr<usecase::vault::refresh::Refresh> MakeRefresh() {
    usecase::vault::refresh::Ports p;
    p.readers = readers_;
    p.vaults = std::make_shared<adapter::index::vault::Repository>(index_.db().Vaults());
    p.notes = std::make_shared<adapter::index::note::Repository>(index_.db().Notes());
    p.queries = sources_;
    p.sources = sources_;
    p.clock = std::make_shared<base::RealClock>();
    return std::make_shared<usecase::vault::refresh::Refresh>(p, domain::chunking::CutNotes{}, nullptr, true);
  }

  // Declaration order is construction order: vault_ takes its path from tree_, and the queries,
  // sources and refresh are built from index_. Moving one of them above what it uses would read an
  // unconstructed member.
  base::testing::TempTree tree_;
  shared::note::domain::Vault vault_;
  adapter::index::testing::TempIndex index_;
  std::shared_ptr<internal::adapter::filesystem::vaultreader::Readers> readers_ =
      std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> writers_ =
      std::make_shared<internal::adapter::filesystem::vaultwriter::VaultWriters>(
          internal::adapter::filesystem::vaultwriter::Options{},
          std::make_shared<internal::adapter::filesystem::vaultwriter::Locks>());
  std::shared_ptr<adapter::index::note::Queries> queries_ =
      std::make_shared<adapter::index::note::Queries>(index_.db().NoteQueries());
  std::shared_ptr<adapter::index::Sources> sources_ =
      std::make_shared<adapter::index::Sources>(index_.db().Sources());
  std::shared_ptr<usecase::vault::refresh::Refresh> refresh_ = MakeRefresh();
  // Guards fail_ and updated_, which an update may touch on one thread while the test reads or
  // sets them on another.
  std::mutex mu_;
  base::Error fail_;
  std::vector<std::string> updated_;
};

}  // namespace quorl::core::kernel::container::testing::note
