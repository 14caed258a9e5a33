// The window's installation parts as the program composes them: the session
// adapter with and without a desktop frame, and the plugin window and vault
// list over a real window session, a real vault list and real vault folders.
#include "core/kernel/container/window/installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/container/window/testing/session_rig.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/vault/testing/registry.h"

namespace quorl::core::kernel::container::window {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using domain::window::DetachedTab;
using domain::window::Tab;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

const base::Context kBackground = base::Context::Background();

// Takes the place of the desktop frame and writes each call into seen as a short line, so a test
// can compare the calls and their order in one vector. The layout and the window size are not
// written down, and DetachTab always succeeds.
class Frame final : public port::window::Frame {
 public:
  base::Result<void> DetachTab(const base::Context&, const DetachedTab& tab) override {
    seen.push_back("detach " + tab.Tab.ID);
    return base::Ok();
  }
  void ShowOpenTabs(const std::vector<Tab>& tabs, const std::string& active, const std::string&) override {
    // Two tabs with t2 active give "show 2 t2"; no tabs and no active ID give "show 0 " with its
    // trailing space.
    seen.push_back("show " + std::to_string(tabs.size()) + " " + active);
  }
  std::vector<std::string> seen;
};

TEST(SessionTest, WithoutAFrameTabsAreStillRecordedButOpenNoWindow) {
  auto runtime = std::make_shared<windowsession::Runtime>();
  auto reports = std::make_shared<windowsession::TabReports>();
  Session session(runtime, reports, nullptr);
  // Before a vault is set the runtime answers with an empty Vault, which GetShownVault turns into
  // no value.
  EXPECT_EQ(session.GetCurrentVault(), Vault{});
  EXPECT_FALSE(session.GetShownVault());
  EXPECT_EQ(session.GetOpenTabs(), domain::window::OpenTabs{});

  session.ReportOpenTabs({Tab{.ID = "t1"}}, "t1", "{}");
  EXPECT_EQ(session.GetOpenTabs(), (domain::window::OpenTabs{.Tabs = {Tab{.ID = "t1"}}, .ActiveID = "t1", .Layout = "{}"}));
  EXPECT_FALSE(session.CanOpenTabWindow());
  auto opened = session.OpenTabWindow(kBackground, DetachedTab{.Tab = Tab{.ID = "t1"}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "the application has no window to open");

  // An ID and a name are not enough: with an empty path the vault does not count as shown.
  runtime->SetVault(Vault{VaultID("V"), "Notes", ""});
  EXPECT_FALSE(session.GetShownVault());
  runtime->SetVault(Vault{VaultID("V"), "Notes", "/notes"});
  ASSERT_TRUE(session.GetShownVault());
  EXPECT_EQ(session.GetVaultState().vault.Name, "Notes");
}

TEST(SessionTest, AFrameShowsReportedTabsAndOpensTornOffOnes) {
  auto frame = std::make_shared<Frame>();
  Session session(std::make_shared<windowsession::Runtime>(), std::make_shared<windowsession::TabReports>(), frame);
  session.ReportOpenTabs({Tab{.ID = "t1"}, Tab{.ID = "t2"}}, "t2", "");
  // Reaches the frame only. It adds "show 0 " to seen, while the last check of the test still
  // finds t2 active in the records.
  session.ShowOpenTabs({}, "", "");
  ASSERT_TRUE(session.CanOpenTabWindow());
  ASSERT_TRUE(session.OpenTabWindow(kBackground, DetachedTab{.Tab = Tab{.ID = "t2"}, .Width = 800, .Height = 600}));
  EXPECT_EQ(frame->seen, (std::vector<std::string>{"show 2 t2", "show 0 ", "detach t2"}));
  EXPECT_EQ(session.GetOpenTabs().ActiveID, "t2");
}

// A window over two real vaults on the list, with a home folder that holds
// one of them.
class PluginWindowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running, so no test works on an index
    // that could not be made.
    ASSERT_TRUE(index_);
    rig_ = std::make_unique<testing::SessionRig>(index_.shared());
    alpha_ = testing::MakeVaultFolder(tree_.Path("home/alpha").string(), "01HZX00000000000000000000A", "alpha", 2);
    beta_ = testing::MakeVaultFolder(tree_.Path("home/beta").string(), "01HZX00000000000000000000B", "beta", 1);
    ASSERT_TRUE(registry_->Save(alpha_));
    ASSERT_TRUE(registry_->Save(beta_));

    vault_index_ = std::make_unique<adapter::index::vault::Repository>(index_.db().Vaults());
    auto find = std::make_shared<usecase::vaultregistry::Find>(registry_);
    auto unregister = std::make_unique<usecase::vaultmanage::Unregister>(*registry_, *registry_, *vault_index_);
    // Erase is given the Unregister object before its owning pointer is moved into Remove below.
    // The move passes on ownership and leaves the object where it is; after it, unregister is null
    // here and can no longer be dereferenced.
    auto erase = std::make_unique<usecase::vaultmanage::Erase>(identity_, nullptr, *unregister);
    PluginWindowParts parts;
    parts.session = &rig_->w;
    parts.notices = &rig_->notices;
    parts.reports = reports_;
    parts.pages = rig_->core.window.get();
    parts.vaults.add =
        std::make_shared<usecase::vaultmanage::Add>(identity_, *registry_, *registry_, *registry_, add_clock_);
    // The private folders are written out by hand, not taken from NewPrivateFolders, so the
    // refusals depend on the temporary tree and not on the machine's own home folder.
    parts.vaults.check = std::make_shared<usecase::vaultmanage::CheckPluginFolder>(
        identity_, usecase::vaultmanage::PrivateFolders{.Home = tree_.Path("home").string(),
                                                       .Program = {tree_.Path("home/.config/quorl").string()}});
    parts.vaults.rename = std::make_shared<usecase::vaultmanage::Rename>(*registry_, *registry_, *vault_index_);
    parts.vaults.remove = std::make_shared<usecase::vaultmanage::Remove>(*find, std::move(unregister), std::move(erase));
    parts.vaults.find = std::make_shared<usecase::vaultregistry::Find>(registry_);
    parts.vaults.missing = std::make_shared<usecase::vaultregistry::FolderCheck>(
        std::make_shared<internal::adapter::filesystem::vaultreader::Readers>());
    // Adding vaults has its own add_clock_, so the timers pending on clock_ come from the plugin
    // windowing alone.
    parts.clock = clock_;
    parts.view = NewView(rig_->notices);
    // Uses the same view that the windowing gets, so file focus is published through one object.
    // It has to be built before parts is moved away; parts.note stays null, which is allowed.
    parts.files = std::make_shared<usecase::vaultfiles::FocusFile>(
        std::make_shared<internal::adapter::filesystem::vaultreader::Readers>(), parts.view);
    plugins_ = NewPluginWindowing(std::move(parts));
  }

  // home serves as the private home folder and home/.config/quorl as the program's.
  // elsewhere/notes lies outside both, so a plugin may add it.
  base::testing::TempTree tree_{{base::testing::Folder("home/.config/quorl"), base::testing::Folder("home/garden"),
                                 base::testing::Folder("elsewhere/notes")}};
  adapter::index::testing::TempIndex index_;
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::unique_ptr<testing::SessionRig> rig_;
  // What the vault use cases of the plugins' windowing borrow.
  const internal::adapter::filesystem::vaultreader::Identity identity_;
  base::testing::FakeClock add_clock_;
  std::unique_ptr<adapter::index::vault::Repository> vault_index_;
  // Shared because Find takes a shared pointer; the managing use cases are given references to the
  // same registry, so a change made by one is seen by the others.
  std::shared_ptr<port::vault::testing::MemoryRegistry> registry_ =
      std::make_shared<port::vault::testing::MemoryRegistry>();
  std::shared_ptr<windowsession::TabReports> reports_ = std::make_shared<windowsession::TabReports>();
  Vault alpha_;
  Vault beta_;
  // Declared last and so destroyed first, while the session, registry, index and clocks that its
  // use cases refer to are still alive.
  PluginWindowing plugins_;
};

TEST_F(PluginWindowingTest, APluginOpensAVaultAndThePagesReload) {
  rig_->w.start->Execute(kBackground, alpha_);
  // Subscribed before the switch, so that the change it publishes finds a subscriber.
  auto changes = rig_->notices.SubscribeChanges();
  // The vault list passes this to the opener it borrows from plugins_.open, which was built on the
  // session's guard and switch; the runtime therefore holds beta_ right after.
  ASSERT_TRUE(plugins_.vaults->OpenVault(kBackground, beta_.ID.str()));
  EXPECT_EQ(rig_->runtime->GetCurrentVault().ID, beta_.ID);
  auto change = changes.Next(kBackground);
  // Two layers are checked: that the call succeeded, and that it brought a change. The other Next
  // calls in these tests are read the same way.
  ASSERT_TRUE(change && *change);
  EXPECT_TRUE((*change)->ShouldReload);

  // A vault the list does not hold is a refusal of the list, which plugins
  // hear as such.
  auto unknown = plugins_.vaults->OpenVault(kBackground, "01HZX0000000000000000000ZZ");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), usecase::vaultregistry::ErrNotListed())) << unknown.error().Message();
}

TEST_F(PluginWindowingTest, APluginTakesVaultsOffTheListButNeverTheShownOne) {
  rig_->w.start->Execute(kBackground, alpha_);
  // alpha_ is the vault just started, so its removal is refused, while beta_ is only listed and
  // can go.
  auto shown = plugins_.vaults->RemoveVault(kBackground, alpha_.ID.str());
  ASSERT_FALSE(shown);
  EXPECT_TRUE(base::Is(shown.error(), usecase::vaultmanage::ErrShown())) << shown.error().Message();
  ASSERT_TRUE(plugins_.vaults->RemoveVault(kBackground, beta_.ID.str()));
  // One comparison covers both outcomes: the refused removal left alpha_ in place, and the
  // accepted one took beta_ out.
  EXPECT_EQ(registry_->vaults(), port::vault::Vaults{alpha_});
  // Only off the list: the folder stays.
  EXPECT_TRUE(fs::exists(beta_.Path));
}

TEST_F(PluginWindowingTest, APluginCannotAddTheHomeFolderOrTheProgramsButAnOrdinaryFolder) {
  // "home" and "home/.config/quorl" are private folders themselves. "home/.config" and ".", the
  // root of the tree, are not named as private but contain a private folder, so comparing for
  // equal paths alone would let them in.
  for (const std::string rel : {"home", "home/.config", "home/.config/quorl", "."}) {
    auto added = plugins_.vaults->AddVault(kBackground, tree_.Path(rel).string(), "");
    ASSERT_FALSE(added) << rel;
    EXPECT_EQ(added.error().Message(), "a plugin cannot add this folder as a vault") << rel;
  }
  // The four refusals added nothing: alpha_ and beta_ are still the only entries.
  EXPECT_EQ(registry_->vaults().size(), 2u);
  auto added = plugins_.vaults->AddVault(kBackground, tree_.Path("elsewhere/notes").string(), "Notes");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Name, "Notes");
  EXPECT_EQ(registry_->vaults().size(), 3u);
  EXPECT_FALSE(plugins_.vaults->IsMissing(*added));
  // The same Vault value is asked about before and after its folder is deleted, so the answer has
  // to come from the disk and not from the list.
  fs::remove_all(added->Path);
  EXPECT_TRUE(plugins_.vaults->IsMissing(*added));
}

TEST_F(PluginWindowingTest, APluginFocusesAPassageOfAFileOfTheShownVault) {
  // Subscribed before the first call, so that a place published by any of the refused calls would
  // be caught too; the Waiting check at the end relies on this.
  auto places = rig_->notices.SubscribePlaces();
  // No vault has been started yet, so there is nothing to focus in, and the plugin hears
  // ErrNoHostWindow.
  auto none = plugins_.window->FocusFile(kBackground, "f0/n0.md", {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), domain::window::ErrNoHostWindow()));

  rig_->w.start->Execute(kBackground, alpha_);
  const std::vector<shared::note::domain::ByteRange> passage = {{.Start = 2, .End = 7}};
  ASSERT_TRUE(plugins_.window->FocusFile(kBackground, "f0/n1.md", passage));
  auto place = places.Next(kBackground);
  ASSERT_TRUE(place && *place);
  EXPECT_EQ(**place, (shared::note::domain::Place{.Path = "f0/n1.md", .Ranges = passage}));

  auto missing = plugins_.window->FocusFile(kBackground, "f0/gone.md", passage);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist())) << missing.error().Message();
  // Start and End are both 3, so the passage is empty and is refused although the file exists.
  auto empty = plugins_.window->FocusFile(kBackground, "f0/n1.md", {{.Start = 3, .End = 3}});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(base::Is(empty.error(), domain::plugin::ErrInvalidFocusTarget())) << empty.error().Message();
  // The one place published was read above, so zero waiting shows that the three refused calls
  // published nothing.
  EXPECT_EQ(places.Waiting(), 0u);
}

TEST_F(PluginWindowingTest, TabActivationReachesTheTabFrontAndWaitsForThePage) {
  rig_->w.start->Execute(kBackground, alpha_);
  auto front = rig_->notices.SubscribeTabIDs();
  // t2 is an open tab but not the active one, so activating it asks for a real change.
  reports_->ReportOpenTabs({Tab{.ID = "t1"}, Tab{.ID = "t2"}}, "t1", "");
  // ActivateTab blocks while it waits for the page, so it needs a thread of its own. With a
  // deferred launch it would start only at get(), and front.Next would wait for an ID that had not
  // been published.
  auto activated = std::async(std::launch::async, [&] { return plugins_.window->ActivateTab(kBackground, "t2"); });
  auto fronted = front.Next(kBackground);
  ASSERT_TRUE(fronted && *fronted);
  EXPECT_EQ(**fronted, "t2");
  // The clock may move only once the activation has set its timer. Advanced earlier, the two
  // seconds would be spent before the timer existed, and it would not come due, as nothing moves
  // the clock again.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  // No report with t2 active ever follows, so two seconds are enough to end the wait with
  // ErrTabNotShown.
  clock_->Advance(std::chrono::seconds(2));
  auto got = activated.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), domain::window::ErrTabNotShown()));
}

}  // namespace
}  // namespace quorl::core::kernel::container::window
