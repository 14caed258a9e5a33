// The host endpoint as the program composes it, for tests: the vault access
// is lent over a real vault folder in a real SQLite index (with the real
// vault reader, writers and refresh) and a second plain folder, both
// registered in a real vault list, with the file use cases and the timed
// vault locks behind its ports; HOME and the XDG folders point into a
// temporary tree. The identity of callers is the test's choice: the plugin
// host's own Activation (ActivationIdentity), or a fixed one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "base/threads.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/inotify.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaulthold/locks.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/vaults.h"
#include "core/kernel/usecase/notequery/filechanges.h"
#include "core/kernel/usecase/notequery/frontmatter.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

class ActivationIdentity final : public he::Identity {
 public:
  using Get = std::function<const internal::adapter::plugin::lifecycle::Activation*()>;
  // Asks get for the activation at each call: the test host may build it
  // after the endpoint it is given.
  explicit ActivationIdentity(Get get) : get_(std::move(get)) {}
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    return get_()->GetPluginIDByToken(token);
  }
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view permission) const override {
    return get_()->CheckPluginPermission(pluginID, permission);
  }

 private:
  Get get_;
};

// The file use cases behind the access's reader port.
class UseCaseFiles final : public he::vault::FileReader {
 public:
  UseCaseFiles(usecase::vaultfiles::HashFile stat, usecase::vaultfiles::ReadFile read, usecase::vaultfiles::Read range)
      : stat_(std::move(stat)), read_(std::move(read)), range_(std::move(range)) {}
  base::Result<FileStat> StatFile(const base::Context& ctx, const Vault& vault, std::string_view path) const override {
    return stat_.Execute(ctx, vault, path);
  }
  base::Result<he::vault::FileContent> Read(const base::Context& ctx, const Vault& vault,
                                            std::string_view path) const override {
    auto read = read_.Execute(ctx, vault, path);
    if (!read) return base::Fail(std::move(read).error());
    return he::vault::FileContent{std::move(read->Bytes), std::move(read->Stat)};
  }
  base::Result<he::vault::FileRange> ReadRange(const base::Context& ctx, const Vault& vault, std::string_view path,
                                               int64_t start, int64_t length) const override {
    auto range = range_.ExecuteFileRange(ctx, vault, path, start, length);
    if (!range) return base::Fail(std::move(range).error());
    return he::vault::FileRange{std::move(range->Text), range->Start, std::move(range->Stat)};
  }

 private:
  usecase::vaultfiles::HashFile stat_;
  usecase::vaultfiles::ReadFile read_;
  usecase::vaultfiles::Read range_;
};

class UseCaseWriter final : public he::vault::FileWriter {
 public:
  UseCaseWriter(usecase::vaultfiles::WriteFile write, usecase::vaultfiles::CreateFile create,
                usecase::vaultfiles::ScanFiles scan)
      : write_(std::move(write)), create_(std::move(create)), scan_(std::move(scan)) {}
  base::Result<he::vault::Written> WriteFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                             std::string_view bytes, const FileStat& baseline) const override {
    auto written = write_.Execute(ctx, vault, path, bytes, baseline);
    if (!written) return base::Fail(std::move(written).error());
    return he::vault::Written{std::move(written->Stat), std::move(written->IndexOutdated)};
  }
  base::Result<void> CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                std::string_view bytes) const override {
    return create_.Execute(ctx, vault, path, bytes);
  }
  base::Result<void> ScanFiles(const base::Context& ctx, const Vault& vault,
                               const std::vector<std::string>& paths) const override {
    return scan_.Execute(ctx, vault, paths);
  }

 private:
  usecase::vaultfiles::WriteFile write_;
  usecase::vaultfiles::CreateFile create_;
  usecase::vaultfiles::ScanFiles scan_;
};

class UseCaseLocks final : public he::vault::Locks {
 public:
  explicit UseCaseLocks(std::unique_ptr<usecase::vaulthold::Locks> locks) : locks_(std::move(locks)) {}
  base::Result<std::string> Execute(const base::Context& ctx, const std::string& holder, const Vault& vault) override {
    return locks_->Execute(ctx, holder, vault);
  }
  void Release(const std::string& holder, const std::string& name) override { locks_->Release(holder, name); }
  void ReleaseHolder(const std::string& holder) override { locks_->ReleaseHolder(holder); }

 private:
  std::unique_ptr<usecase::vaulthold::Locks> locks_;
};

// The plugin folders of the vaults' service areas behind the store port.
class FolderStores final : public he::vault::StoreOpener {
 public:
  base::Result<std::shared_ptr<const he::vault::PluginStore>> OpenStore(const Vault& vault, std::string_view plugin,
                                                                        bool writing) const override {
    if (writing) {
      auto folder = stores_.OpenWriter(vault, plugin);
      if (!folder) return base::Fail(std::move(folder).error());
      return std::shared_ptr<const he::vault::PluginStore>(std::make_shared<Store>(std::move(*folder)));
    }
    auto folder = stores_.Open(vault, plugin);
    if (!folder) return base::Fail(std::move(folder).error());
    return std::shared_ptr<const he::vault::PluginStore>(std::make_shared<Store>(std::move(*folder)));
  }

 private:
  using Folder = internal::adapter::filesystem::derivedfile::PluginFolder;
  class Store final : public he::vault::PluginStore {
   public:
    explicit Store(std::shared_ptr<const Folder> folder) : folder_(std::move(folder)) {}
    base::Result<std::vector<he::vault::StoreFile>> List(const base::Context& ctx) const override {
      auto listed = folder_->List(ctx);
      if (!listed) return base::Fail(std::move(listed).error());
      std::vector<he::vault::StoreFile> out;
      for (const auto& file : *listed) out.push_back({file.Name, file.Size});
      return out;
    }
    base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override {
      return folder_->Read(ctx, name);
    }
    base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string_view bytes) const override {
      return folder_->Write(ctx, name, bytes);
    }
    base::Result<void> Append(const base::Context& ctx, std::string_view name, std::string_view bytes) const override {
      return folder_->Append(ctx, name, bytes);
    }
    base::Result<void> Delete(const base::Context& ctx, std::string_view name) const override {
      return folder_->Delete(ctx, name);
    }
    base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const override {
      return folder_->Rename(ctx, from, to);
    }

   private:
    std::shared_ptr<const Folder> folder_;
  };
  internal::adapter::filesystem::derivedfile::PluginStores stores_;
};

// The text-version use cases behind the lent text port.
class UseCaseTexts final : public he::TextVersions {
 public:
  UseCaseTexts(std::shared_ptr<usecase::textversion::Versions> versions,
               std::shared_ptr<usecase::textversion::Texts> texts)
      : versions_(std::move(versions)), texts_(std::move(texts)) {}
  base::Result<shared::note::domain::TextVersion> PutVersion(const base::Context& ctx, const Vault& vault,
                                                             const std::string& pluginID,
                                                             const he::TextPut& put) const override {
    usecase::textversion::TextPut own{put.Path,
                                      put.Key,
                                      shared::note::domain::TextVersionID(put.Source),
                                      put.SourceProperty,
                                      shared::note::domain::TextKind(put.Kind),
                                      put.InputHash,
                                      put.File};
    return versions_->PutVersion(ctx, vault, pluginID, own);
  }
  base::Result<he::TextListing> ListVersions(const base::Context& ctx, const Vault& vault,
                                             std::string_view path) const override {
    auto listing = texts_->ListFileVersions(ctx, vault, path);
    if (!listing) return base::Fail(std::move(listing).error());
    return he::TextListing{std::move(listing->Versions), listing->Live.str()};
  }
  base::Result<he::TextPage> ReadText(const base::Context& ctx, const Vault& vault, std::string_view path,
                                      std::string_view versionID, std::string_view cursor) const override {
    auto page = texts_->GetTextPage(ctx, vault, path, shared::note::domain::TextVersionID(versionID), cursor);
    if (!page) return base::Fail(std::move(page).error());
    return he::TextPage{std::move(page->Segments), std::move(page->NextCursor)};
  }
  base::Result<he::TextRange> ReadTextRange(const base::Context& ctx, const Vault& vault, std::string_view path,
                                            std::string_view versionID, int64_t start, int64_t length) const override {
    auto range = texts_->GetTextRange(ctx, vault, path, shared::note::domain::TextVersionID(versionID), start, length);
    if (!range) return base::Fail(std::move(range).error());
    return he::TextRange{std::move(range->Segments), range->Start, range->Size};
  }

 private:
  std::shared_ptr<usecase::textversion::Versions> versions_;
  std::shared_ptr<usecase::textversion::Texts> texts_;
};

// Every plugin makes texts but those the test disables.
class TextPlugins final : public port::textversion::TextPlugins {
 public:
  bool IsEnabled(std::string_view id) const override {
    std::lock_guard lock(mu);
    return !disabled.contains(std::string(id));
  }
  mutable std::mutex mu;
  std::set<std::string> disabled;
};

// The plugin cache folder of the user's cache home behind the cache port.
class FolderCaches final : public he::vault::CacheStore {
 public:
  explicit FolderCaches(internal::adapter::appstate::PluginCaches caches) : caches_(std::move(caches)) {}
  base::Result<std::optional<std::string>> ReadCache(const base::Context& ctx, std::string_view plugin,
                                                     const VaultID& vault, std::string_view name) const override {
    return caches_.Read(ctx, plugin, vault.view(), name);
  }
  base::Result<void> WriteCache(const base::Context& ctx, std::string_view plugin, const VaultID& vault,
                                std::string_view name, std::string_view content) const override {
    return caches_.Write(ctx, plugin, vault.view(), name, content);
  }

 private:
  internal::adapter::appstate::PluginCaches caches_;
};

// The vault list's refusals as the host answers them; a folder a plugin may
// not add reads as unreadable.
inline std::vector<adapter::window::vaultssvc::CodedError> VaultRefusals() {
  using Code = adapter::window::vaultssvc::ErrorCode;
  return {
      {usecase::vaultmanage::ErrUnreadable(), Code::kUnreadable},
      {usecase::vaultmanage::ErrPluginFolder(), Code::kUnreadable},
      {usecase::vaultmanage::ErrCopy(), Code::kCopy},
      {shared::note::domain::ErrVaultOverlap(), Code::kOverlaps},
      {usecase::vaultmanage::ErrNameTaken(), Code::kNameTaken},
      {usecase::vaultmanage::ErrLastVault(), Code::kLastVault},
      {usecase::vaultmanage::ErrShown(), Code::kCurrent},
      {usecase::vaultregistry::ErrNotListed(), Code::kNotFound},
      {usecase::vaultregistry::ErrNoVaultNamed(), Code::kNotFound},
      {domain::window::ErrUnsavedPrompt(), Code::kUnsaved},
  };
}

struct HostComposition {
  struct Options {
    bool lendVault = true;
    std::chrono::milliseconds closeGrace{5000};
  };

  base::testing::TempTree tree;
  base::testing::ScopedEnv env;
  note::RealVault real{{}};
  std::unique_ptr<internal::adapter::appstate::VaultRegistry> registry;
  Vault shown;
  Vault other;
  std::mutex mu;
  std::optional<Vault> showing;              // what the window shows; starts with shown
  std::vector<std::string> reportedWrites;   // "<vault id> <error or ok>"
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<internal::adapter::filesystem::derivedfile::TextFileStores> textFiles =
      std::make_shared<internal::adapter::filesystem::derivedfile::TextFileStores>(
          internal::adapter::filesystem::derivedfile::Options{}, nullptr);
  std::shared_ptr<TextPlugins> textPlugins = std::make_shared<TextPlugins>();
  std::unique_ptr<UseCaseTexts> texts;
  std::unique_ptr<he::Identity> identity;
  internal::adapterlib::watchhub::Hub hub{std::make_shared<platform::watch::Inotify>()};
  base::Threads relays;  // one per move watch
  he::Lender lender;
  std::shared_ptr<he::Server> server;

  HostComposition(std::unique_ptr<he::Identity> callers, Options options) : identity(std::move(callers)) {
    const auto root = std::filesystem::weakly_canonical(tree.Path());
    env.Set("HOME", (root / "home").string());
    env.Set("XDG_CONFIG_HOME", (root / "config").string());
    env.Set("XDG_CACHE_HOME", (root / "cache").string());
    env.Set("XDG_DATA_HOME", (root / "data").string());
    for (const char* dir : {"home", "config/quorl", "cache", "data", "vaults/other"}) {
      std::filesystem::create_directories(root / dir);
    }
    registry = std::make_unique<internal::adapter::appstate::VaultRegistry>((root / "config/quorl/vaults.json").string());
    shown = real.vault();
    shown.Name = "Shown Notes";
    other = Vault{VaultID("01J0000000000000000000OTHR"), "Other Notes", (root / "vaults/other").string()};
    EXPECT_TRUE(registry->Save(shown));
    EXPECT_TRUE(registry->Save(other));
    showing = shown;

    he::vault::SessionFunctions session;
    session.Current = [this] {
      std::lock_guard lock(mu);
      return showing;
    };
    session.Vaults = [this]() -> base::Result<std::vector<Vault>> {
      auto listed = registry->List();
      if (!listed) return base::Fail(std::move(listed).error());
      return std::vector<Vault>(listed->begin(), listed->end());
    };
    session.Find = [this](std::string_view text) -> base::Result<Vault> {
      auto found = registry->FindVault(text);
      if (!found) return base::Fail(std::move(found).error());
      if (!*found) return base::Fail(base::Errorf("vault %q: %w", std::string(text), base::ErrNotExist()));
      return **found;
    };
    session.ReportWrites = [this](const VaultID& id, const std::vector<base::Error>& errors) {
      std::lock_guard lock(mu);
      for (const auto& err : errors) reportedWrites.push_back(id.str() + " " + (err ? err.Message() : "ok"));
    };

    // Indexed once the index holds the vault.
    session.IndexState = [state = usecase::notequery::GetIndexState(real.queries())](
                             const base::Context& ctx, const Vault& vault) -> base::Result<he::vault::IndexState> {
      auto got = state.Execute(ctx, vault);
      if (!got) return base::Fail(std::move(got).error());
      return he::vault::IndexState{static_cast<he::vault::IndexStatus>(static_cast<int>(got->Status)), got->Reason};
    };
    // The move watch: the index database's folder through the shared hub,
    // every change of the database or its companion files one signal.
    session.Moved = [this](const base::Context& ctx) -> base::Result<std::shared_ptr<he::vault::MoveSignals>> {
      const std::filesystem::path db = std::filesystem::absolute(real.index().path());
      platform::watch::EventQueue events(1024);
      auto stop = hub.Watch(db.parent_path().string(), false, events);
      if (!stop) return base::Fail(std::move(stop).error());
      auto signals = std::make_shared<he::vault::MoveSignals>(1);
      relays.Go([ctx, events, stop = *stop, signals, name = db.filename().string()](const base::Context&) {
        for (;;) {
          auto event = events.Pop(ctx);
          if (!event) break;
          if (std::filesystem::path(event->Path).filename().string().starts_with(name)) (void)signals->TryPush(true);
        }
        stop();
        signals->Close();
      });
      return signals;
    };

    auto readers = real.readers();
    auto writers = real.writers();
    he::vault::AccessPorts ports;
    ports.Files = std::make_shared<UseCaseFiles>(usecase::vaultfiles::HashFile(readers, writers),
                                                 usecase::vaultfiles::ReadFile(readers, writers),
                                                 usecase::vaultfiles::Read(readers));
    ports.Writer = std::make_shared<UseCaseWriter>(usecase::vaultfiles::WriteFile(writers, real.Updater()),
                                                   usecase::vaultfiles::CreateFile(writers, real.Updater()),
                                                   usecase::vaultfiles::ScanFiles(real.Updater()));
    ports.Stores = std::make_shared<FolderStores>();
    auto caches = internal::adapter::appstate::PluginCaches::Open();
    EXPECT_TRUE(caches) << caches.error().Message();
    if (caches) ports.Cache = std::make_shared<FolderCaches>(std::move(*caches));
    ports.Locks = std::make_shared<UseCaseLocks>(std::make_unique<usecase::vaulthold::Locks>(writers, clock));
    auto versionStores = std::make_shared<adapter::index::version::IndexVersions>(real.index().db().TextVersions());
    usecase::textversion::TextsPorts tp;
    tp.stores = versionStores;
    tp.files = textFiles;
    tp.readers = readers;
    tp.clock = clock;
    usecase::textversion::VersionsPorts vp;
    vp.stores = versionStores;
    vp.files = textFiles;
    vp.plugins = textPlugins;
    vp.clock = clock;
    texts = std::make_unique<UseCaseTexts>(std::make_shared<usecase::textversion::Versions>(vp),
                                           std::make_shared<usecase::textversion::Texts>(tp));
    if (options.lendVault) {
      lender.Update([&](he::Lent& lent) {
        lent.Vault = he::vault::NewAccess(std::move(session), std::move(ports));
        lent.Texts = texts.get();
      });
    }
    he::EndpointOptions endpoint;
    endpoint.CloseGrace = options.closeGrace;
    server = std::make_shared<he::Server>(
        endpoint, he::Callers{identity.get(), &lender, he::vault::UseCaseErrors{usecase::vaultfiles::ErrNotText(), usecase::textversion::ErrNoTextPlugin(),
                                                              usecase::textversion::ErrInvalidVersion(),
                                                              usecase::note::ErrNotAttempted(), usecase::note::ErrFolderNotNote(),
                                                              usecase::notequery::ErrInvalidFrontmatterQuery(),
                                                              usecase::notequery::ErrInvalidFileChangeQuery(),
                                                              VaultRefusals()}});
  }

  ~HostComposition() {
    (void)server->Close(base::Context::Background());
    relays.Close();
  }

  std::vector<std::string> ReportedWrites() {
    std::lock_guard lock(mu);
    return reportedWrites;
  }
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
