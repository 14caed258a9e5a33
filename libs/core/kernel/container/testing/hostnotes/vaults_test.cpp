/*
 * Calls the host endpoint's vault service with plugin tokens and checks both the answers and the
 * registry file on disk. VaultHost builds one window with two vaults and wraps each request, so a
 * test states just ids, names and folders. Refusals come back in two ways: a failed call fills
 * code, while a refusal by the list arrives in a normal answer, with code empty and msg.error()
 * set. Tests read the registry before and after refused calls, since equal text shows that nothing
 * was written.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;
namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::Vault;

// The window's vault list as plugins change it: the shown vault and one
// more on the list.
struct VaultHost {
  // The empty first argument gives the shown vault no files. The single listed vault is what
  // other() finds at index 0.
  PluginWindowRoad w{{}, {.vault_name = "Shown Notes", .listed = {"Other Notes"}}};

  const Vault& shown() { return w.road().vault().vault(); }
  const Vault& other() { return w.road().listed().at(0); }
  // Canonical because a test compares a path the service answers with one built from this root as
  // plain text, where a symlink in the temporary folder's path would make equal folders differ.
  std::filesystem::path Root() { return std::filesystem::weakly_canonical(w.road().HomeRoot()); }
  // Reads the file afresh on each call, byte for byte, so two results can be compared across a
  // request. A file that cannot be opened reads as empty text.
  std::string Registry() {
    std::ifstream in(w.road().RegistryPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Res has to be named by the caller, since no argument carries it; Req is deduced. The default
  // plugin p.write holds vault:manage, so a test about permissions passes another one.
  template <typename Res, typename Req>
  Answered<Res> Do(const std::string& method, const Req& request, const std::string& plugin = "p.write") {
    return w.DoVault<Res>(method, request, plugin);
  }

  Answered<v1::HostVaultServiceAddVaultResponse> Add(const std::string& root, const std::string& name = "") {
    v1::HostVaultServiceAddVaultRequest request;
    request.set_root(root);
    request.set_name(name);
    return Do<v1::HostVaultServiceAddVaultResponse>("AddVault", request);
  }
  Answered<v1::HostVaultServiceRemoveVaultResponse> Remove(const std::string& id) {
    v1::HostVaultServiceRemoveVaultRequest request;
    request.set_id(id);
    return Do<v1::HostVaultServiceRemoveVaultResponse>("RemoveVault", request);
  }
  Answered<v1::HostVaultServiceOpenVaultResponse> Open(const std::string& id) {
    v1::HostVaultServiceOpenVaultRequest request;
    request.set_id(id);
    return Do<v1::HostVaultServiceOpenVaultResponse>("OpenVault", request);
  }
  Answered<v1::HostVaultServiceRenameVaultResponse> Rename(const std::string& id, const std::string& name) {
    v1::HostVaultServiceRenameVaultRequest request;
    request.set_id(id);
    request.set_name(name);
    return Do<v1::HostVaultServiceRenameVaultResponse>("RenameVault", request);
  }
};

// p.edit may read and write the vault and p.read may only read it, and neither holds vault:manage.
// The id is that of a listed vault that is not shown, which p.write could remove, so the
// permission alone decides.
TEST(HostVaultsTest, ChangingTheListNeedsVaultManage) {
  VaultHost v;
  const std::string before = v.Registry();
  for (const char* plugin : {"p.edit", "p.read"}) {
    v1::HostVaultServiceRemoveVaultRequest request;
    request.set_id(v.other().ID.str());
    auto refused = v.Do<v1::HostVaultServiceRemoveVaultResponse>("RemoveVault", request, plugin);
    EXPECT_EQ(refused.code, "permission_denied") << plugin << ": " << refused.body;
  }
  EXPECT_EQ(v.Registry(), before);
}

// The order of steps matters: the refusals run while both vaults are listed, then the other vault
// is removed for good, and only then can the shown one be the last on the list.
TEST(HostVaultsTest, RefusalsOfTheListAnswerTheirCodeAndText) {
  VaultHost v;
  const std::string shown = v.shown().ID.str();
  const std::string other = v.other().ID.str();
  const std::string before = v.Registry();

  // A folder inside the shown vault, made first so that it exists when the plugin asks to add it.
  // The detail must name the vault it collides with.
  std::filesystem::create_directories(v.w.road().vault().Path("inner"));
  auto overlap = v.Add(v.w.road().vault().Path("inner").string());
  EXPECT_EQ(overlap.msg.error(), v1::VAULTS_ERROR_CODE_OVERLAPS) << overlap.body;
  EXPECT_NE(overlap.msg.detail().find("Shown Notes"), std::string::npos) << overlap.body;

  auto taken = v.Rename(other, "Shown Notes");
  EXPECT_EQ(taken.msg.error(), v1::VAULTS_ERROR_CODE_NAME_TAKEN) << taken.body;
  // Renaming reaches the list, which knows no such vault.
  auto unknownRename = v.Rename("01J0000000000000000000NONE", "X");
  EXPECT_EQ(unknownRename.msg.error(), v1::VAULTS_ERROR_CODE_NOT_FOUND) << unknownRename.body;

  auto unknown = v.Remove("01J0000000000000000000NONE");
  EXPECT_EQ(unknown.msg.error(), v1::VAULTS_ERROR_CODE_NOT_FOUND) << unknown.body;
  EXPECT_EQ(unknown.msg.detail(), "the vault 01J0000000000000000000NONE is not on the list");

  // The shown vault cannot be removed while the window shows it, even with another vault on the
  // list.
  auto current = v.Remove(shown);
  EXPECT_EQ(current.msg.error(), v1::VAULTS_ERROR_CODE_CURRENT) << current.body;

  // The scripted page now answers flush requests with unsaved changes, from its own thread, which
  // is why the flag is atomic. It is cleared again below so that later steps meet a page that
  // writes its edits.
  v.w.prompting = true;
  auto unsaved = v.Open(other);
  EXPECT_EQ(unsaved.msg.error(), v1::VAULTS_ERROR_CODE_UNSAVED) << unsaved.body;
  EXPECT_EQ(unsaved.msg.detail(),
            "the window has unsaved changes and is prompting the user; retry after the prompt closes");
  v.w.prompting = false;
  // None of the six refused calls above has touched the file.
  EXPECT_EQ(v.Registry(), before);

  // Success is an empty code together with an unspecified error. Removing takes the vault off the
  // list only: its folder stays on disk, and its id is gone from the registry text.
  auto removed = v.Remove(other);
  EXPECT_EQ(removed.code, "") << removed.body;
  EXPECT_EQ(removed.msg.error(), v1::VAULTS_ERROR_CODE_UNSPECIFIED) << removed.body;
  EXPECT_EQ(removed.msg.path(), v.other().Path);
  EXPECT_TRUE(std::filesystem::is_directory(v.other().Path));
  EXPECT_EQ(v.Registry().find(other), std::string::npos) << v.Registry();

  // With the vault still shown, the removal would answer CURRENT as it did above. Showing none
  // lets the request get as far as the rule that the list keeps its last vault.
  v.w.ShowNoVault();
  auto last = v.Remove(shown);
  EXPECT_EQ(last.msg.error(), v1::VAULTS_ERROR_CODE_LAST_VAULT) << last.body;
}

TEST(HostVaultsTest, APluginAddsNoFolderOfTheUsersOrTheProgramsOwn) {
  VaultHost v;
  const auto root = v.Root();
  // A second name for the home folder. Refusing it takes a check of the folder behind the link,
  // not of the text of the path.
  std::filesystem::create_symlink(root / "home", root / "to-home");
  const std::string before = v.Registry();
  // The file system root is on the list as a folder that contains the home folder, not one that
  // lies in it.
  for (const std::filesystem::path& folder : {std::filesystem::path("/"), root / "home", root / "to-home",
                                              root / "config", root / "data", root / "cache"}) {
    auto refused = v.Add(folder.string());
    EXPECT_EQ(refused.code, "") << folder << ": " << refused.body;
    EXPECT_EQ(refused.msg.error(), v1::VAULTS_ERROR_CODE_UNREADABLE) << folder << ": " << refused.body;
    EXPECT_NE(refused.msg.detail().find("a plugin cannot add this folder as a vault"), std::string::npos)
        << refused.body;
  }
  EXPECT_EQ(v.Registry(), before);

  // A sibling of the refused folders below the same root, so its acceptance shows that the check
  // singles out folders and does not refuse the whole tree.
  std::filesystem::create_directories(root / "fresh");
  auto added = v.Add((root / "fresh").string(), "Fresh");
  EXPECT_EQ(added.msg.error(), v1::VAULTS_ERROR_CODE_UNSPECIFIED) << added.body;
  EXPECT_EQ(added.msg.vault().name(), "Fresh");
  EXPECT_EQ(added.msg.vault().path(), (root / "fresh").string());
  EXPECT_NE(v.Registry().find(added.msg.vault().id()), std::string::npos);

  auto opened = v.Open(added.msg.vault().id());
  EXPECT_EQ(opened.code, "") << opened.body;
  EXPECT_EQ(opened.msg.error(), v1::VAULTS_ERROR_CODE_UNSPECIFIED) << opened.body;
  // The request names no vault and is answered for the shown one, so the name Fresh proves that
  // opening really switched the window.
  v1::GetHostVaultRequest which;
  EXPECT_EQ(v.Do<v1::GetHostVaultResponse>("GetHostVault", which).msg.name(), "Fresh");
}

TEST(HostVaultsTest, WithoutAListToChangeTheCallIsUnavailable) {
  // Built without VaultHost, whose options are fixed: the lent hook takes the vault list out of
  // what the window lends to the endpoint.
  PluginWindowRoad host({}, {.listed = {"Other Notes"}, .lent = [](he::Lent& lent) { lent.VaultList = nullptr; }});
  v1::HostVaultServiceOpenVaultRequest request;
  // The id of a vault that is listed, so the refusal cannot be about an unknown vault. It fails
  // the call itself, hence the check of code and body.
  request.set_id(host.road().listed().at(0).ID.str());
  auto refused = host.DoVault<v1::HostVaultServiceOpenVaultResponse>("OpenVault", request);
  EXPECT_EQ(refused.code, "unavailable") << refused.body;
  EXPECT_NE(refused.body.find("this host has no list of vaults to change"), std::string::npos);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
