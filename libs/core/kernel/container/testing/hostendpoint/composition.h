// The host endpoint's vault access composed by hand, for the file tests and
// the endpoint's benchmark, which the programs' own window (the window road)
// does not serve: fixed callers of the test's choice (the benchmark's fifty
// running tokens), the locks' clock and the text plugins in the test's
// hands, and the window's write reports recorded. The vault access is lent
// over a real vault folder in a real SQLite index (with the real vault
// reader, writers and refresh) and a second plain folder, both registered
// in a real vault list, with the file use cases and the timed vault locks
// behind its ports; HOME and the XDG folders point into a temporary tree.
// The callers outlive the composition.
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
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "base/threads.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/inotify.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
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

using hostservices::FolderStores;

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

struct HostComposition {
  // The window as plugin calls see it: showing what the test says, and the
  // writes recorded.
  class Session final : public port::plugincalls::DefaultVault, public port::plugincalls::WriteReports {
   public:
    explicit Session(HostComposition& c) : c_(c) {}
    std::optional<Vault> GetDefaultVault() const override {
      std::lock_guard lock(c_.mu);
      return c_.showing;
    }
    void ReportWrites(const VaultID& id, const std::vector<base::Error>& errors) const override {
      std::lock_guard lock(c_.mu);
      for (const auto& err : errors) c_.reportedWrites.push_back(id.str() + " " + (err ? err.Message() : "ok"));
    }

   private:
    HostComposition& c_;
  };

  base::testing::TempTree tree;
  base::testing::ScopedEnv env;
  note::RealVault real{{}};
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry;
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
  std::shared_ptr<usecase::textversion::Texts> texts;  // its vault texts hold it
  std::unique_ptr<usecase::textversion::Versions> versions;
  internal::adapterlib::watchhub::Hub hub{std::make_shared<platform::watch::Inotify>()};
  base::Threads relays;  // one per move watch
  he::Lender lender;
  std::shared_ptr<he::Server> server;

  explicit HostComposition(const he::Identity& callers) {
    const auto root = std::filesystem::weakly_canonical(tree.Path());
    env.Set("HOME", (root / "home").string());
    env.Set("XDG_CONFIG_HOME", (root / "config").string());
    env.Set("XDG_CACHE_HOME", (root / "cache").string());
    env.Set("XDG_DATA_HOME", (root / "data").string());
    for (const char* dir : {"home", "config/quorl", "cache", "data", "vaults/other"}) {
      std::filesystem::create_directories(root / dir);
    }
    registry = std::make_shared<internal::adapter::appstate::VaultRegistry>((root / "config/quorl/vaults.json").string());
    shown = real.vault();
    shown.Name = "Shown Notes";
    other = Vault{VaultID("01J0000000000000000000OTHR"), "Other Notes", (root / "vaults/other").string()};
    EXPECT_TRUE(registry->Save(shown));
    EXPECT_TRUE(registry->Save(other));
    showing = shown;

    auto session = std::make_shared<const Session>(*this);

    // The vault access as the programs make it: the vaults on the list,
    // indexed once the index holds the vault, and the move watch over the
    // index database's folder through the shared hub; the test's clock runs
    // the locks and its recorder hears of the writes.
    auto readers = real.readers();
    auto writers = real.writers();
    auto made = hostservices::NewVaultAccess({
        .session = {.shown = session, .writes = session},
        .registry = registry,
        .indexed = real.queries(),
        .hub = &hub,
        .index_path = real.index().path(),
        .relays = &relays,
        .ports = {readers, writers, real.Updater(), clock},
    });
    EXPECT_FALSE(made.cache_error) << made.cache_error.Message();
    auto stores = std::make_shared<adapter::index::version::IndexVersions>(real.index().db().TextVersions());
    texts = std::make_shared<usecase::textversion::Texts>(usecase::textversion::TextsPorts{
        .stores = stores, .files = textFiles, .readers = readers, .clock = clock});
    versions = std::make_unique<usecase::textversion::Versions>(usecase::textversion::VersionsPorts{
        .stores = stores, .files = textFiles, .plugins = textPlugins, .clock = clock});
    lender.Update([&](he::Lent& lent) {
      lent.Vault = std::move(made.access);
      lent.Texts = he::TextAccess{.puts = versions.get(), .reads = texts.get()};
    });
    server = std::make_shared<he::Server>(he::EndpointOptions{}, he::Callers{&callers, &lender});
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
