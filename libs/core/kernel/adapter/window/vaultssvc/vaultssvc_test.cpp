// The vaults service end to end: the page handler on loopback HTTP, the real
// vault list in a temporary configuration folder, the real index, the real
// window session with a page on the window service, and the desktop trash
// in a temporary data folder. Only the folder dialog is a fake.
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <set>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/container/pageservices/pageservices.h"
#include "core/kernel/container/window/testing/quit_page.h"
#include "core/kernel/container/window/testing/session_rig.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/trash/trash.h"
#include "core/kernel/port/vault/testing/folder_dialog.h"
#include "core/kernel/usecase/vaultlist/vaultlist.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::vaultssvc {
namespace {

namespace fs = std::filesystem;
namespace rig = container::window::testing;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
namespace vaultlist = usecase::vaultlist;
namespace vaultmanage = usecase::vaultmanage;
using base::testing::Eventually;
using base::testing::Folder;
using base::testing::TempTree;

// Drives the vaults handler through a real client over loopback HTTP and checks both the answer on
// the wire and what is left on the list and on disk. The fixture builds the use cases over one
// registry, lends them to the handler as plain pointers, and serves that handler next to the
// window service. The session rig tells the handler which vault is shown and carries out a switch.
// Cases list their folders first and then show one, because what is shown decides which refusal a
// removal gets. Opening a vault and choosing a folder wait for a page or a dialog, so those calls
// run on a second thread while the test plays the other side.
const base::Context kCtx = base::Context::Background();

// Asks the runtime on each call instead of keeping a vault, so a switch in the middle of a test is
// seen by the next request. It holds a reference, so no request may reach it once the rig is gone.
class Shown final : public page::PageSession {
 public:
  explicit Shown(rig::SessionRig& rig) : rig_(rig) {}
  Vault GetCurrentVault() override { return rig_.runtime->GetCurrentVault(); }

 private:
  rig::SessionRig& rig_;
};

// Lets the open use case switch the rig's window as a user would. A refused switch comes back as
// this call's own failure, which is how the unsaved answer reaches the handler.
class Shower final : public port::vault::VaultShower {
 public:
  explicit Shower(rig::SessionRig& rig) : rig_(rig) {}
  base::Result<void> ShowVault(const base::Context& ctx, const Vault& vault) const override {
    return rig_.w.user->ShowVault(ctx, vault);
  }

 private:
  rig::SessionRig& rig_;
};

using Page = rig::QuitPage;

// The fixture owns every use case and the handler only points at them, so they are declared before
// the handler and the server and are destroyed after them.
class VaultsServiceTest : public ::testing::Test {
 protected:
  // The desktop trash follows the data folder, which is read once per
  // process: every case (and every repetition) shares one.
  static TempTree& Home() {
    // The lambda runs once, on the first call, and the tree then lives until the process ends. The
    // last argument of setenv makes it replace a value inherited from the shell, so the user's
    // real trash and settings stay out of the tests.
    static TempTree home = [] {
      TempTree tree({Folder("data"), Folder("config")});
      ::setenv("XDG_DATA_HOME", tree.Path("data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", tree.Path("config").c_str(), 1);
      return tree;
    }();
    return home;
  }
  // Runs before the first SetUp, so the variables are set before any recycle bin is made.
  static void SetUpTestSuite() { Home(); }

  void SetUp() override {
    // A fatal failure here leaves SetUp early and the test body is skipped, but TearDown still
    // runs. That is why TearDown checks the server pointer first.
    ASSERT_TRUE(index_);
    registry_ = std::make_shared<internal::adapter::appstate::VaultRegistry>(tree_.Path("vaults.json").string());
    rig_ = std::make_unique<rig::SessionRig>(index_.shared(), rig::SessionRigOptions{.clock = clock_});

    usecase::vaultregistry::FolderCheck check(std::make_shared<vaultreader::Readers>());
    usecase::vaultregistry::Find find(registry_);
    repository_ = std::make_unique<adapter::index::vault::Repository>(index_.db().Vaults());
    // The registry is passed twice because it fills two of the roles this use case asks for. The
    // erase step below borrows this object, so it has to be made first.
    auto unregister = std::make_unique<vaultmanage::Unregister>(*registry_, *registry_, *repository_);
    auto erase = std::make_unique<vaultmanage::Erase>(
        identity_, std::make_unique<internal::adapter::trash::RecycleBin>(), *unregister);
    list_ = std::make_unique<vaultlist::ListVaults>(usecase::vaultregistry::List(registry_), check);
    // Adding has its own clock, apart from the one the session rig runs on.
    add_ = std::make_unique<vaultlist::AddVault>(
        std::make_shared<vaultmanage::Add>(identity_, *registry_, *registry_, *registry_, add_clock_), check);
    rename_ = std::make_unique<vaultlist::RenameVault>(
        find, std::make_shared<vaultmanage::Rename>(*registry_, *registry_, *repository_), check);
    shower_ = std::make_unique<Shower>(*rig_);
    open_ = std::make_unique<vaultlist::OpenVault>(find, *shower_);
    // Erase holds on to the unregister object by address. Moving the unique_ptr hands over
    // ownership but leaves the object where it is, so that address stays valid, and Remove then
    // owns both.
    remove_ = std::make_unique<vaultmanage::Remove>(find, std::move(unregister), std::move(erase));

    // No folder chooser is set here, so choosing a folder is not offered until a test installs
    // one.
    HandlerParts parts;
    parts.window = std::make_shared<Shown>(*rig_);
    parts.list = list_.get();
    parts.add = add_.get();
    parts.rename = rename_.get();
    parts.remove = remove_.get();
    parts.open = open_.get();
    parts.codes = container::pageservices::VaultsErrorCodes();
    handler_ = std::make_shared<Handler>(std::move(parts));

    // The window service runs on the same server as the vaults service, so a test page can answer
    // a flush while an OpenVault call is still in flight.
    page::WindowServices services;
    services.vaults = handler_;
    services.window = rig_->core.window;
    page::PageSet set;
    set.session = std::make_shared<Shown>(*rig_);
    set.gate = rig_->core.gate;
    set.routes = page::MountWindowServices(*rig_->core.gate, std::move(services));
    server_ = page::testing::Serve(std::move(set));
    auto http = connect::NewCurlClient();
    client_ = v1::quorlv1connect::NewVaultsServiceClient(http, server_->BaseUrl());
    window_ = v1::quorlv1connect::NewWindowServiceClient(http, server_->BaseUrl());
  }

  // The server closes first so that no request can reach the rig through the adapters that refer
  // to it. Only then is the rig let go, ahead of the other members.
  void TearDown() override {
    if (server_) server_->Close();
    rig_.reset();
  }

  // A vault folder with its identity, on the list.
  Vault Listed(const std::string& id, const std::string& name) {
    // Saves straight to the registry, past the checks of AddVault, so a case can set up its list
    // without depending on the code that adds vaults.
    Vault vault = rig::MakeVaultFolder(tree_.Path(name).string(), id, name, 1);
    EXPECT_TRUE(registry_->Save(vault));
    return vault;
  }
  // Waits for the runtime to report ready, so the case starts from a settled session. A failed
  // assertion leaves only this helper, not the test that called it.
  void Show(const Vault& vault) {
    rig_->w.start->Execute(kCtx, vault);
    ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  }

  // A refusal travels as an error field inside a successful reply, so the check here covers only
  // the call itself. If the call fails, the failure is recorded and an empty reply returned, so
  // the caller can go on. The error text is read only when the check fails.
  v1::RemoveVaultResponse Remove(const std::string& id, bool trash) {
    connect::Request<v1::RemoveVaultRequest> request;
    request.mutable_msg()->set_id(id);
    request.mutable_msg()->set_trash(trash);
    auto answer = client_->RemoveVault(kCtx, request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg() : v1::RemoveVaultResponse();
  }
  v1::AddVaultResponse Add(const std::string& path, const std::string& name = "") {
    connect::Request<v1::AddVaultRequest> request;
    request.mutable_msg()->set_path(path);
    request.mutable_msg()->set_name(name);
    auto answer = client_->AddVault(kCtx, request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg() : v1::AddVaultResponse();
  }
  // Puts name and missing flag into one string, so a single comparison covers the members, their
  // order and their flags.
  std::vector<std::string> Names() {
    auto listed = client_->ListVaults(kCtx, {});
    EXPECT_TRUE(listed) << listed.error().Message();
    std::vector<std::string> out;
    if (listed) {
      for (const auto& v : listed->msg().vaults()) out.push_back(v.name() + (v.is_missing() ? " (missing)" : ""));
    }
    return out;
  }

  TempTree tree_;
  adapter::index::testing::TempIndex index_;
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry_;
  // What the vault use cases below borrow.
  const vaultreader::Identity identity_;
  base::testing::FakeClock add_clock_;
  std::unique_ptr<adapter::index::vault::Repository> repository_;
  std::unique_ptr<rig::SessionRig> rig_;
  std::unique_ptr<vaultlist::ListVaults> list_;
  std::unique_ptr<vaultlist::AddVault> add_;
  std::unique_ptr<vaultlist::RenameVault> rename_;
  std::unique_ptr<Shower> shower_;
  std::unique_ptr<vaultlist::OpenVault> open_;
  std::unique_ptr<vaultmanage::Remove> remove_;
  std::shared_ptr<Handler> handler_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::VaultsServiceClient> client_;
  std::unique_ptr<v1::quorlv1connect::WindowServiceClient> window_;
};

// Goes through the refusals in an order that separates them: first the last vault with nothing
// shown, then the shown vault, then names that match nothing. A removal that is allowed comes at
// the end.
TEST_F(VaultsServiceTest, RemovalKeepsTheShownAndTheLastVaultAndNamesUnknownOnes) {
  const Vault alpha = Listed("01HZX00000000000000000000A", "alpha");
  // Nothing shown: the only vault can be neither dropped nor erased.
  for (bool trash : {false, true}) {
    auto answer = Remove(alpha.ID.str(), trash);
    EXPECT_EQ(answer.error(), v1::VAULTS_ERROR_CODE_LAST_VAULT) << trash;
  }
  EXPECT_TRUE(fs::exists(alpha.Path));

  // Shown, even as the only one: the shown vault is refused first.
  Show(alpha);
  EXPECT_EQ(Remove("alpha", false).error(), v1::VAULTS_ERROR_CODE_CURRENT);
  const Vault beta = Listed("01HZX00000000000000000000B", "beta");
  // The vault is named by its path here, by its name above and by its identity before that, and
  // all three find it. With beta listed, alpha is no longer the last vault, so being shown is the
  // one reason left to refuse.
  EXPECT_EQ(Remove(alpha.Path, true).error(), v1::VAULTS_ERROR_CODE_CURRENT);

  // An empty id, an unknown name and a well-formed identity that is not on the list must give the
  // same answer from remove, rename and open alike.
  for (const std::string id : {"", "gamma", "01HZX00000000000000000000C"}) {
    EXPECT_EQ(Remove(id, false).error(), v1::VAULTS_ERROR_CODE_NOT_FOUND) << id;
    connect::Request<v1::RenameVaultRequest> rename;
    rename.mutable_msg()->set_id(id);
    rename.mutable_msg()->set_name("delta");
    EXPECT_EQ(client_->RenameVault(kCtx, rename).value().msg().error(), v1::VAULTS_ERROR_CODE_NOT_FOUND) << id;
    connect::Request<v1::OpenVaultRequest> open;
    open.mutable_msg()->set_id(id);
    EXPECT_EQ(client_->OpenVault(kCtx, open).value().msg().error(), v1::VAULTS_ERROR_CODE_NOT_FOUND) << id;
  }
  // None of the refused calls may have changed the list: no vault is gone and none is called
  // delta.
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));

  auto dropped = Remove("beta", false);
  // Success is an absent error field, not a field holding a zero code.
  EXPECT_FALSE(dropped.has_error());
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha"}));
  EXPECT_TRUE(fs::exists(beta.Path)) << "dropping from the list leaves the folder";
}

// Alpha is shown and stays listed, so beta is neither the current nor the last vault and the erase
// can go through.
TEST_F(VaultsServiceTest, ErasingMovesTheFolderToTheTrash) {
  const Vault alpha = Listed("01HZX00000000000000000000A", "alpha");
  const Vault beta = Listed("01HZX00000000000000000000B", "beta");
  Show(alpha);
  const fs::path bin = Home().Path("data/Trash/files");
  // The bin does not exist until something has been trashed, and iterating over a missing folder
  // would throw, so that state counts as empty.
  auto entries = [&] {
    std::set<fs::path> out;
    if (fs::exists(bin)) {
      for (const auto& e : fs::directory_iterator(bin)) out.insert(e.path());
    }
    return out;
  };
  // The bin is shared by every case and repetition in the process, so it may already hold an older
  // beta. Comparing before and after finds the new entry without assuming what the trash called
  // it.
  const auto before = entries();
  auto erased = Remove(beta.ID.str(), true);
  EXPECT_FALSE(erased.has_error()) << erased.error();
  EXPECT_FALSE(fs::exists(beta.Path));
  std::vector<fs::path> added;
  for (const auto& e : entries()) {
    if (!before.contains(e)) added.push_back(e);
  }
  // Must be fatal, since the next line reads the first element.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(fs::exists(added[0] / "f0/n0.md")) << "the notes went to the trash whole";
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha"}));
}

// A vault on a mount the desktop trash does not serve (a system mount such
// as /dev/shm): erasing it answers NO_TRASH and keeps both folder and entry.
TEST_F(VaultsServiceTest, ErasingWhereNoTrashServesAnswersNoTrashAndKeepsTheVault) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "this machine has no /dev/shm";
  const Vault alpha = Listed("01HZX00000000000000000000A", "alpha");
  // This folder needs its own tree because Listed builds under the fixture's tree, which may lie
  // on a mount that the trash does serve.
  TempTree shm({}, {.under = "/dev/shm"});
  const Vault beta = rig::MakeVaultFolder(shm.Path("beta").string(), "01HZX00000000000000000000B", "beta", 1);
  ASSERT_TRUE(registry_->Save(beta));
  // With alpha shown and two vaults listed, neither the current nor the last vault rule applies,
  // so the missing trash is what refuses the erase.
  Show(alpha);
  auto erased = Remove(beta.ID.str(), true);
  EXPECT_EQ(erased.error(), v1::VAULTS_ERROR_CODE_NO_TRASH);
  // Looks for a note inside the folder, so a folder that was kept but emptied would fail too.
  EXPECT_TRUE(fs::exists(fs::path(beta.Path) / "f0/n0.md"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(VaultsServiceTest, AddingRefusesCopiesAndNestedFoldersAndFlagsMissingOnes) {
  const Vault alpha = Listed("01HZX00000000000000000000A", "alpha");
  // A recursive copy takes alpha's identity along. The original is still in place, so the second
  // folder counts as a copy and not as a vault that moved.
  fs::copy(alpha.Path, tree_.Path("copy"), fs::copy_options::recursive);
  fs::create_directories(tree_.Path("alpha/inner"));
  fs::create_directories(tree_.Path("fresh"));
  struct Case {
    std::string path;
    v1::VaultsErrorCode error;  // unspecified: added
  };
  // Overlap is tried both ways: alpha/inner lies inside a listed vault, and the empty path gives
  // the root of the tree, which contains one. Only the last folder is free of both problems.
  const Case cases[] = {
      {tree_.Path("copy").string(), v1::VAULTS_ERROR_CODE_COPY},
      {tree_.Path("alpha/inner").string(), v1::VAULTS_ERROR_CODE_OVERLAPS},
      {tree_.Path("").string(), v1::VAULTS_ERROR_CODE_OVERLAPS},
      {tree_.Path("fresh").string(), v1::VAULTS_ERROR_CODE_UNSPECIFIED},
  };
  for (const auto& c : cases) {
    auto answer = Add(c.path);
    if (c.error == v1::VAULTS_ERROR_CODE_UNSPECIFIED) {
      ASSERT_TRUE(answer.has_vault()) << c.path << ": " << answer.error();
      EXPECT_FALSE(answer.has_error());
      // No name was sent, so the vault takes the name of its folder.
      EXPECT_EQ(answer.vault().name(), "fresh");
      EXPECT_FALSE(answer.vault().is_missing());
      EXPECT_FALSE(answer.vault().id().empty());
      continue;
    }
    EXPECT_FALSE(answer.has_vault()) << c.path;
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }

  // The folder is deleted behind the service's back. Its entry stays on the list, and the next
  // listing has to notice that the folder is gone.
  fs::remove_all(tree_.Path("fresh"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "fresh (missing)"}));
}

TEST_F(VaultsServiceTest, OpeningWhileThePageKeepsUnsavedEditsAnswersUnsaved) {
  const Vault alpha = Listed("01HZX00000000000000000000A", "alpha");
  Listed("01HZX00000000000000000000B", "beta");
  Show(alpha);
  // The page plays the browser's side: it waits for the request to flush its edits and reports the
  // outcome. OpenVault does not return before that report.
  Page page(*window_);
  connect::Request<v1::OpenVaultRequest> request;
  request.mutable_msg()->set_id("beta");
  // Runs on another thread because the test thread has to answer the flush that this call waits
  // for. The request is captured by reference and is not changed while a call is using it.
  auto opened = std::async(std::launch::async, [&] { return client_->OpenVault(kCtx, request); });
  ASSERT_TRUE(page.AwaitFlush());
  page.Report(v1::FLUSH_RESULT_UNSAVED);
  auto answer = opened.get();
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->msg().error(), v1::VAULTS_ERROR_CODE_UNSAVED);
  // Unsaved edits must stop the switch before it starts, so alpha is still the vault on show.
  EXPECT_EQ(rig_->runtime->GetCurrentVault(), alpha);

  // Without unsaved edits the switch goes through.
  auto next = std::async(std::launch::async, [&] { return client_->OpenVault(kCtx, request); });
  ASSERT_TRUE(page.AwaitFlush());
  page.Report(v1::FLUSH_RESULT_NOTHING);
  auto switched = next.get();
  ASSERT_TRUE(switched) << switched.error().Message();
  EXPECT_FALSE(switched->msg().has_error()) << switched->msg().error();
  EXPECT_EQ(rig_->runtime->GetCurrentVault().Name, "beta");
}

TEST_F(VaultsServiceTest, TheFolderDialogIsOneAtATimeAndEndsWithItsCaller) {
  connect::Request<v1::ChooseFolderRequest> request;
  request.mutable_msg()->set_title("Pick");
  request.mutable_msg()->set_starting_at("/tmp");
  // A missing dialog is an error of the call itself, unlike the vault refusals, which come inside
  // a reply.
  auto absent = client_->ChooseFolder(kCtx, request);
  ASSERT_FALSE(absent);
  EXPECT_EQ(connect::CodeOf(absent.error()), connect::Code::kUnimplemented);
  EXPECT_EQ(connect::MessageOf(absent.error()), "this build has no folder dialog");

  auto dialog = std::make_shared<port::vault::testing::FakeFolderDialog>();
  // The chooser is installed while the server is running. It takes effect because the server
  // shares this same handler object.
  handler_->SetFolderChooser(std::make_shared<vaultlist::ChooseFolder>(dialog));
  auto first = std::async(std::launch::async, [&] { return client_->ChooseFolder(kCtx, request); });
  // Without this wait the second call could reach the dialog first and block the test thread, with
  // nobody left to answer it.
  ASSERT_TRUE(Eventually([&] { return dialog->IsOpen(); }));
  // Made on the test thread on purpose: it has to be refused at once instead of queueing behind
  // the open dialog.
  auto second = client_->ChooseFolder(kCtx, request);
  ASSERT_FALSE(second);
  EXPECT_EQ(connect::CodeOf(second.error()), connect::Code::kUnavailable);
  EXPECT_EQ(connect::MessageOf(second.error()), "a folder picker is already open");
  dialog->Answer(port::vault::ChosenFolder{"/home/me/notes", true});
  auto chosen = first.get();
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(chosen->msg().path(), "/home/me/notes");
  EXPECT_TRUE(chosen->msg().is_chosen());
  // The title and the starting folder must reach the dialog as the page sent them.
  EXPECT_EQ(dialog->asked().front(), (port::vault::testing::FakeFolderDialog::Asked{"Pick", "/tmp"}));

  // The page goes away while the dialog is open (the window closes): the
  // call ends, the dialog closes, and nothing waits for the user.
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // The init capture gives the lambda a context of its own, since not every compiler lets a lambda
  // capture a structured binding directly.
  auto dropped = std::async(std::launch::async, [&, ctx = ctx] { return client_->ChooseFolder(ctx, request); });
  // Cancelling before the dialog is open would test only a call that never got that far.
  ASSERT_TRUE(Eventually([&] { return dialog->IsOpen(); }));
  cancel();
  auto ended = dropped.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(connect::CodeOf(ended.error()), connect::Code::kCanceled);
  // The client sees its own cancellation at once, while the server closes the dialog a moment
  // later, so this has to be polled.
  EXPECT_TRUE(Eventually([&] { return !dialog->IsOpen(); }));

  // The answer is set before the call because the call runs on this thread and nothing could
  // answer it afterwards.
  dialog->Answer(base::Fail(port::vault::ErrNoPicker()));
  auto none = client_->ChooseFolder(kCtx, request);
  ASSERT_FALSE(none);
  // The same code as for a dialog that is already open, so the code alone does not tell the two
  // apart.
  EXPECT_EQ(connect::CodeOf(none.error()), connect::Code::kUnavailable);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::vaultssvc
