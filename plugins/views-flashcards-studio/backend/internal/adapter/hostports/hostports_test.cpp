// The host ports against the SDK's stand-in host: what each operation asks
// the host, and how its answers and refusals come back.
#include "views-flashcards-studio/backend/internal/adapter/hostports/hostports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::hostports {
namespace {

namespace host = plugin::sdk::host;
using base::testing::File;
using plugin::sdk::testing::fakehost::FakeHost;

// Both vaults hold decks/a.md with different text, so a call that reached the wrong vault shows in
// what it reads. The folder decks/sub is there for the refusal of paths that are no notes.
plugin::sdk::testing::fakehost::Options Vaults() {
  plugin::sdk::testing::fakehost::Options o;
  o.vaults = {{.id = "V1",
               .name = "One",
               .files = {File("decks/a.md", "---\ntype: deck\n---\n"), File("m/Words.md", "# Words\n"),
                         File("m/Bare.md", "x\n"), base::testing::Folder("decks/sub")}},
              {.id = "V2", .name = "Two", .files = {File("decks/a.md", "other\n")}}};
  return o;
}

class HostPorts : public ::testing::Test {
 protected:
  HostPorts() {
    auto client = host::NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
    auto store = host::NewStoreClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
    // The lambdas hold copies of the clients, and With binds a copy to the vault asked for, just
    // as HostVaults and HostStores require.
    vaults_ = [client](const note::VaultID& id) { return client.With(id); };
    stores_ = [store](const note::VaultID& id) { return store.With(id); };
  }
  size_t Calls(std::string_view procedure) const { return host_.Requests(procedure).size(); }

  // Declared first and so destroyed last: the clients held by the members below talk to this host.
  FakeHost host_{Vaults()};
  HostVaults vaults_;
  HostStores stores_;
  base::Context ctx_ = base::Context::Background();
  note::Vault v1_{note::VaultID("V1"), "One", ""};
  note::Vault v2_{note::VaultID("V2"), "Two", ""};
};

// Two readers are opened side by side on the same path, which proves that each keeps its own vault
// after Open.
TEST_F(HostPorts, ReadsAndStatsNameTheirVault) {
  Readers readers(vaults_);
  auto r1 = readers.Open(v1_);
  auto r2 = readers.Open(v2_);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(Calls(""), 0u) << "opening does no input or output";
  auto one = (*r1)->Read(ctx_, "decks/a.md");
  auto two = (*r2)->Read(ctx_, "decks/a.md");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, "---\ntype: deck\n---\n");
  EXPECT_EQ(*two, "other\n");
  auto stat = (*r1)->StatFile(ctx_, "decks/a.md");
  ASSERT_TRUE(stat) << stat.error().Message();
  // The stat's hash is the hash of the file's content, so it can be worked out here without asking
  // the host.
  EXPECT_EQ(stat->Hash, note::HashContent("---\ntype: deck\n---\n"));

  struct Case {
    std::string path;
    const base::Error* want;
  };
  // The wanted errors are held by address, which works because these functions return references.
  // A folder is refused as "not a note" and not as missing.
  for (const Case& c : {Case{"gone.md", &base::ErrNotExist()}, Case{"decks/sub", &host::domain::ErrNotNote()}}) {
    auto failed = (*r1)->StatFile(ctx_, c.path);
    ASSERT_FALSE(failed) << c.path;
    EXPECT_TRUE(base::Is(failed.error(), *c.want)) << c.path << ": " << failed.error().Message();
  }
  auto missing = (*r1)->Read(ctx_, "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
}

TEST_F(HostPorts, WritesAreRefusedInThePortsWords) {
  Readers readers(vaults_);
  Writers writers(vaults_);
  auto reader = readers.Open(v1_);
  auto writer = writers.Open(v1_);
  ASSERT_TRUE(reader && writer);
  auto made = (*writer)->Create(ctx_, "decks/a.md", "new\n");
  ASSERT_FALSE(made);
  EXPECT_TRUE(base::Is(made.error(), ports::ErrAlreadyThere())) << made.error().Message();

  // This stat is the baseline for both writes below. The first write changes the file, so the same
  // baseline is stale for the second.
  auto read = (*reader)->StatFile(ctx_, "decks/a.md");
  ASSERT_TRUE(read);
  auto written = (*writer)->Write(ctx_, "decks/a.md", "one\n", *read);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(written->Hash, note::HashContent("one\n"));
  auto stale = (*writer)->Write(ctx_, "decks/a.md", "two\n", *read);
  ASSERT_FALSE(stale);
  // ErrChanged is not among the errors ReadError maps, so the host's own error is expected here,
  // unlike the two port errors in this test.
  EXPECT_TRUE(base::Is(stale.error(), host::domain::ErrChanged())) << stale.error().Message();
  // The refused write must have left the text of the first one in place.
  EXPECT_EQ(*(*reader)->Read(ctx_, "decks/a.md"), "one\n");

  // Makes the host answer the read as if the file were locked, since no real lock is held in this
  // test.
  host_.Program("HostVaultService/ReadFile", {.code = v1::HOST_VAULT_ERROR_CODE_LOCKED});
  auto held = (*reader)->Read(ctx_, "decks/a.md");
  ASSERT_FALSE(held);
  EXPECT_TRUE(base::Is(held.error(), ports::ErrHeld())) << held.error().Message();
}

TEST_F(HostPorts, TheLockIsGivenBackAfterTheCallWasCancelled) {
  Writers writers(vaults_);
  // The lock is taken under a context that is cancelled before the release runs. If the release
  // used that context as it is, the unlock would fail and the vault would stay locked.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto release = writers.Lock(ctx, v1_);
  ASSERT_TRUE(release) << release.error().Message();
  EXPECT_EQ(host_.HeldLocks().size(), 1u);
  cancel();
  auto done = (*release)();
  EXPECT_TRUE(done) << done.error().Message();
  // Exactly one unlock reaches the host: the release neither skips the call nor repeats it.
  EXPECT_EQ(Calls("HostVaultService/UnlockVault"), 1u);
  EXPECT_TRUE(host_.HeldLocks().empty());
}

TEST_F(HostPorts, NoteQueries) {
  plugin::sdk::testing::fakehost::Lookups lookups;
  lookups.types = {{"m/Words.md", "card-model"}, {"m/Bare.md", "card-model"}, {"decks/a.md", "deck"}};
  v1::HostNoteRef words;
  words.set_path("m/Words.md");
  words.set_title("Words");
  lookups.notes = {{"m/Words.md", words}};
  host_.SetLookups("V1", lookups);
  Notes notes(vaults_);

  auto models = notes.GetCardModels(ctx_, v1_.ID);
  ASSERT_TRUE(models) << models.error().Message();
  ASSERT_EQ(models->size(), 2u);
  // Looks at the path of each model to choose the wanted title, so the test doesn't depend on the
  // host's order.
  for (const auto& m : *models) EXPECT_EQ(m.Title, m.Path == "m/Words.md" ? "Words" : "") << m.Path;

  const size_t before = Calls("");
  EXPECT_EQ(notes.GetTitle(ctx_, v1_.ID, ""), "");
  EXPECT_EQ(Calls(""), before) << "an empty path asks the host nothing";
  EXPECT_EQ(notes.GetTitle(ctx_, v1_.ID, "m/Words.md"), "Words");
  EXPECT_EQ(notes.GetTitle(ctx_, v1_.ID, "m/Bare.md"), "");
  // V9 is not among the host's vaults, so the call itself fails; the result looks the same as that
  // for the untitled note above.
  EXPECT_EQ(notes.GetTitle(ctx_, note::VaultID("V9"), "m/Words.md"), "") << "a failure is an empty title";

  auto has = notes.Has(ctx_, v1_.ID);
  ASSERT_TRUE(has);
  EXPECT_TRUE(*has);
  auto unknown = notes.Has(ctx_, note::VaultID("V9"));
  ASSERT_TRUE(unknown) << unknown.error().Message();
  EXPECT_FALSE(*unknown) << "a vault the host does not list is not indexed";
  // An answer without an index state is no indexed vault either.
  host_.Program("HostVaultService/EnsureVaultIndexed", {.bare = true});
  auto stateless = notes.Has(ctx_, v1_.ID);
  ASSERT_TRUE(stateless) << stateless.error().Message();
  EXPECT_FALSE(*stateless);
  // Drops the bare answer first, so that the next call meets the error programmed below and
  // nothing left over.
  host_.ClearPrograms();
  // "No vault" is a different error from "vault not listed": Has turns just the latter into false
  // and must hand this one back.
  host_.Program("HostVaultService/EnsureVaultIndexed", {.code = v1::HOST_VAULT_ERROR_CODE_NO_VAULT});
  auto failed = notes.Has(ctx_, v1_.ID);
  ASSERT_FALSE(failed) << "other failures are failures";
  EXPECT_TRUE(base::Is(failed.error(), host::domain::ErrNoVault())) << failed.error().Message();
}

TEST_F(HostPorts, LogsAreTheJsonlFilesOfTheStore) {
  host::StoreClient folder = stores_(v1_.ID);
  // Written straight to the store's folder, past the port, to place names there that AppendLog
  // could not produce.
  for (const char* name : {"a.jsonl", "b.txt", "c.JSONL"}) ASSERT_TRUE(folder.Append(ctx_, name, "x\n"));
  Logs logs(stores_);
  auto store = logs.Open(v1_);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->AppendLog(ctx_, "a", "yz\n"));
  auto list = (*store)->ListLogs(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  // The size counts both appends: "x\n" is 2 bytes and "yz\n" 3, so 5. The other two files are
  // missing from the list because their names don't end in ".jsonl".
  EXPECT_EQ(*list, (std::vector<ports::Entry>{{"a", 5}}));
  auto bytes = (*store)->ReadLog(ctx_, "a");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "x\nyz\n");
  // ReadLog adds the suffix, so the host is asked for "never.jsonl" and its "does not exist" comes
  // back unchanged.
  auto missing = (*store)->ReadLog(ctx_, "never");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist())) << missing.error().Message();
  auto other = logs.Open(v2_);
  ASSERT_TRUE(other);
  auto none = (*other)->ListLogs(ctx_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "each vault has its own store";
}

TEST_F(HostPorts, ScheduleStoresKeepOneEntryPerName) {
  Ports ports(vaults_, stores_);
  auto days = ports.NewSchedules("days");
  auto schedules = ports.NewSchedules("schedules");
  // Nothing has been written yet: the host answers without an entry, and Read has to turn that
  // into ErrNotExist.
  auto never = days->Read(ctx_, v1_.ID);
  ASSERT_FALSE(never);
  EXPECT_TRUE(base::Is(never.error(), base::ErrNotExist())) << never.error().Message();
  ASSERT_TRUE(days->Write(ctx_, v1_.ID, "{\"v\":1}"));
  auto read = days->Read(ctx_, v1_.ID);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "{\"v\":1}");
  // Only "days" of V1 was written. The other name and the other vault must still be empty, which
  // shows that an entry is found by name and vault together.
  EXPECT_FALSE(schedules->Read(ctx_, v1_.ID));
  EXPECT_FALSE(days->Read(ctx_, v2_.ID));
}

TEST_F(HostPorts, TheIndexUpdaterScansTheWrittenPaths) {
  auto update = NewIndexUpdater(vaults_);
  // Uses the second vault, so an updater stuck on the first one would be caught by the header
  // check below.
  ASSERT_TRUE(update(ctx_, v2_, {"decks/a.md"}));
  auto sent = host_.Sent<v1::ScanFilesRequest>("HostVaultService/ScanFiles");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].paths_size(), 1);
  EXPECT_EQ(sent[0].paths(0), "decks/a.md");
  // The vault travels in the request's header, not in the message, so it has to be checked apart
  // from the paths.
  EXPECT_EQ(host_.Requests("HostVaultService/ScanFiles")[0].header.Get("Quorl-Vault"), "V2");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::hostports
