/*
 * Drives the connection operations over fakes and a key store in memory, and compares both what
 * they return and what is left in the stores. A harness wires the fakes into one Operation, and
 * its Add goes through the real Create, so later steps start from state that Create produced. The
 * fakes have switches that make a write, a removal or a listing fail, which is how the undo paths
 * are reached. Many tests are one sequence: ids count up with each Add and revisions with each
 * successful update, so a step added in the middle shifts the ones after it.
 */
#include <gtest/gtest.h>

#include "core/kernel/port/keystore/testing/memory_key_store.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/usecase/connection/testing/fakes.h"

namespace quorl::core::kernel::usecase::connection {
namespace {

using nlohmann::json;
using port::keystore::testing::MemoryKeyStore;
using namespace testing;

const base::Context kCtx = base::Context::Background();

dc::ConnectionField Field(std::string key, std::string type) {
  dc::ConnectionField f;
  f.Key = std::move(key);
  f.Type = std::move(type);
  return f;
}

// One connection type with a field of each kind the tests need: an address, a required and an
// optional secret, a number with a default and a fixed value. The order of the fields matters, as
// tests reach apiKey as Fields[1].
dc::Type ApiType() {
  dc::Type t;
  t.PluginID = "openai";
  t.PluginName = "OpenAI";
  t.PluginVersion = "1.0.0";
  t.IsAvailable = true;
  t.Declaration.ID = "api";
  t.Declaration.Title = "Local model";
  // Grants are matched against these operations: one for "chat" covers connections of this type,
  // one for "embed" does not.
  t.Declaration.Operations = {"chat", "connections.detected"};
  auto url = Field("baseUrl", "string");
  // The only address field, so the fingerprint of a connection depends on its type and on this URL
  // alone.
  url.IsAddress = true;
  url.IsRequired = true;
  auto key = Field("apiKey", "secret");
  key.IsRequired = true;
  auto org = Field("org", "secret");
  auto parallel = Field("parallelRequests", "number");
  parallel.Min = 1;
  parallel.Step = 1;
  // The default is held as JSON text, here "2".
  parallel.Default = json(2).dump();
  auto version = Field("version", "string");
  // The value comes from the declaration: no request gives it, and it shows up only when a
  // connection is resolved.
  version.FixedValue = "v1";
  version.IsRequired = true;
  t.Declaration.Fields = {url, key, org, parallel, version};
  auto model = Field("model", "string");
  model.OptionsFrom = "models.list";
  t.Declaration.RowFields = {model};
  return t;
}

// The operation holds pointers to the other members, so a copied harness would still work on the
// stores of the first one.
struct Harness {
  Harness() {
    types.types = {ApiType()};
    op.repository = &repository;
    op.types = &types;
    op.keys = &keys;
    op.uses = &uses;
    op.detected = &detected;
    op.lists = &lists;
  }

  base::Result<Entry> Add(std::string name, std::string url = "https://api.example.com",
                          dc::Secrets secrets = {{"apiKey", "sk-1"}}) {
    // Gives c00000001, c00000002 and so on. An id is used up once it is drawn, even if the
    // creation then fails.
    return Create(op, [this] { return base::Result<std::string>(base::Sprintf("c%08d", ++next_id)); })
        .Execute(kCtx, {"openai/api", std::move(name), {{"baseUrl", url}}, std::move(secrets)});
  }
  std::map<std::string, std::string> Keys() { return keys.Items(); }
  // What a stored secret starts with, followed by a colon and the secret itself.
  std::string Fingerprint(const std::string& url) { return dc::GetFingerprint("openai/api", url); }

  FakeRepository repository;
  FakeTypes types;
  MemoryKeyStore keys;
  FakeUses uses;
  FakeDetected detected;
  FakeOptionLists lists;
  Operation op;
  int next_id = 0;
};

TEST(CreateTest, StoresTheConnectionAndItsSecretUnderTheEndpoint) {
  Harness h;
  const auto first = h.Add("");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Name, "Local model");
  EXPECT_EQ(first->Revision, 1);
  EXPECT_EQ(first->SecretKeysSet, std::vector<std::string>{"apiKey"});
  EXPECT_TRUE(first->IsComplete);
  // Neither the default of parallelRequests nor the fixed version is stored or listed; only what
  // was given appears.
  EXPECT_EQ(first->Fields, (std::map<std::string, json>{{"baseUrl", "https://api.example.com"}}));
  EXPECT_EQ(h.Keys().at("connection/c00000001/apiKey"), h.Fingerprint("https://api.example.com") + ":sk-1");
  // The title is taken by the first connection, so the made name gets a number instead of being
  // refused.
  EXPECT_EQ(h.Add("").value().Name, "Local model 2");
  ASSERT_EQ(h.repository.stored.size(), 2u);
  EXPECT_EQ(h.repository.stored[1].ID, "c00000002");
}

TEST(CreateTest, ChecksChangeNothing) {
  Harness h;
  // A detected connection is not stored, yet it holds its name: "ollama" is refused in spite of
  // the other letter case.
  h.detected.listed = {{"openai/api/Ollama", "openai/api", "Ollama", 0, {}, "/usr/bin/ollama"}};
  const struct {
    std::string name;
    std::string url;
    dc::Secrets secrets;
    std::string error;
  } cases[] = {
      {"ollama", "https://x.example.com", {{"apiKey", "k"}}, "the connection name is taken: ollama"},
      {"", "http://x.example.com", {{"apiKey", "k"}},
       "invalid connection field: a key is sent over http only to this computer; use https"},
      {"", "https://x.example.com", {{"apiKey", ""}}, "invalid connection field: \"apiKey\" is required"},
      {"", "https://x.example.com", {{"nope", "k"}}, "invalid connection field: the type has no secret field \"nope\""},
      {std::string(65, 'n'), "https://x.example.com", {{"apiKey", "k"}},
       "invalid connection field: the name is over 64 characters"},
  };
  // All cases share one harness, so the two checks after the loop show that none of them left
  // anything behind.
  for (const auto& c : cases) {
    const auto got = h.Add(c.name, c.url, c.secrets);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().Message(), c.error);
  }
  EXPECT_TRUE(h.repository.stored.empty());
  EXPECT_TRUE(h.Keys().empty());

  // Without a key nothing is sent, so plain http is fine; an empty optional
  // secret stores nothing.
  Harness open;
  auto type = ApiType();
  // Fields[1] is apiKey; as a required field its empty value would be refused before the address
  // is looked at.
  type.Declaration.Fields[1].IsRequired = false;
  open.types.types = {type};
  ASSERT_TRUE(open.Add("", "http://x.example.com", {{"apiKey", ""}, {"org", ""}}));
  EXPECT_TRUE(open.Keys().empty());
}

TEST(CreateTest, UndoesItsSecretsWhenTheConnectionCannotBeWritten) {
  Harness h;
  // The repository refuses the change after both secrets are in the key store, so undo has two
  // entries to remove.
  h.repository.fail_changes = 1;
  const auto got = h.Add("A", "https://a.example.com", {{"apiKey", "k"}, {"org", "o"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "quorl.json is locked");
  EXPECT_TRUE(h.Keys().empty());

  // The failed attempt above used up c00000001, so this one draws c00000002. Secrets are stored in
  // the declared order, so apiKey is already there when org fails and has to be removed again.
  h.keys.fail_set_of = "connection/c00000002/org";
  const auto set_failed = h.Add("A", "https://a.example.com", {{"apiKey", "k"}, {"org", "o"}});
  ASSERT_FALSE(set_failed);
  EXPECT_TRUE(base::Is(set_failed.error(), dc::ErrKeyStoreFailed()));
  EXPECT_TRUE(h.Keys().empty());
  EXPECT_TRUE(h.repository.stored.empty());

  Harness none;
  // The error comes from storing the first secret, which is before the repository is written, so
  // no connection without its key remains.
  none.op.keys = nullptr;
  const auto no_store = none.Add("A");
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().Message(), "the key store failed: store apiKey: this machine has no key store");
  EXPECT_TRUE(none.repository.stored.empty());
}

// Each successful update raises the revision by one, so the requests below carry 1, 2, 3, 4 and 5
// in turn.
TEST(UpdateTest, SecretsFollowTheAddressRules) {
  Harness h;
  ASSERT_TRUE(h.Add("A", "https://a.example.com", {{"apiKey", "k1"}, {"org", "o1"}}));
  Update update(h.op);
  // Same address, secrets left out: kept.
  auto kept = update.Execute(kCtx, {"c00000001", 1, "", {{"baseUrl", "https://a.example.com"}}, {}});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->first.Revision, 2);
  EXPECT_EQ(kept->first.Name, "A");
  EXPECT_EQ(kept->first.SecretKeysSet, (std::vector<std::string>{"apiKey", "org"}));
  EXPECT_EQ(h.lists.refreshed, std::vector<std::string>{"c00000001"});
  EXPECT_EQ(h.uses.refreshed, std::vector<std::string>{"c00000001"});

  // A new address without the secrets removes them.
  auto moved = update.Execute(kCtx, {"c00000001", 2, "", {{"baseUrl", "https://b.example.com"}}, {}});
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_TRUE(moved->first.SecretKeysSet.empty());
  // apiKey is required and has just been removed, so the connection stays stored but counts as
  // incomplete.
  EXPECT_FALSE(moved->first.IsComplete);
  EXPECT_TRUE(h.Keys().empty());

  // Given again, stored under the new fingerprint; an empty text clears.
  auto again = update.Execute(kCtx, {"c00000001", 3, "", {{"baseUrl", "https://b.example.com"}},
                                     {{"apiKey", "k2"}, {"org", ""}}});
  ASSERT_TRUE(again);
  EXPECT_EQ(h.Keys(), (std::map<std::string, std::string>{
                          {"connection/c00000001/apiKey", h.Fingerprint("https://b.example.com") + ":k2"}}));

  // Keeping a stored key over plain http to another computer is refused.
  const auto http = update.Execute(kCtx, {"c00000001", 4, "", {{"baseUrl", "https://b.example.com"}}, {}});
  ASSERT_TRUE(http);
  // The address differs from the stored one, so it is the key given in this request that makes
  // plain http unacceptable.
  const auto refused = update.Execute(kCtx, {"c00000001", 5, "", {{"baseUrl", "http://b.example.com"}}, {{"apiKey", "k"}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), dc::ErrInvalidField()));
}

TEST(UpdateTest, RevisionsNamesAndDetectedConnections) {
  Harness h;
  ASSERT_TRUE(h.Add("A"));
  ASSERT_TRUE(h.Add("B"));
  h.detected.listed = {{"openai/api/Found", "openai/api", "Found", 0, {}, ""}};
  Update update(h.op);
  const dc::Fields url{{"baseUrl", "https://api.example.com"}};
  // The stored revision is 1. The request also brings a new key, which must not reach the key
  // store when the revision is refused.
  const auto stale = update.Execute(kCtx, {"c00000001", 7, "X", url, {{"apiKey", "new"}}});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), dc::ErrStaleRevision()));
  EXPECT_EQ(stale.error().Message(), "the connection changed since it was read: c00000001");
  EXPECT_EQ(h.repository.stored[0].Name, "A");
  EXPECT_EQ(h.Keys().at("connection/c00000001/apiKey"), h.Fingerprint("https://api.example.com") + ":sk-1");

  // The name is compared without letter case, with the stored "B" here and with the detected
  // "Found" on the next line.
  EXPECT_TRUE(base::Is(update.Execute(kCtx, {"c00000001", 1, "b", url, {}}).error(), dc::ErrNameTaken()));
  EXPECT_TRUE(base::Is(update.Execute(kCtx, {"c00000001", 1, "FOUND", url, {}}).error(), dc::ErrNameTaken()));
  EXPECT_TRUE(base::Is(update.Execute(kCtx, {"openai/api/Found", 0, "", url, {}}).error(), dc::ErrNoSuchConnection()));
  // "a" differs from the connection's own "A" only in case, which is allowed because its own id is
  // left out of the comparison. Revision 1 still holds, as the refused updates stored nothing.
  const auto renamed = update.Execute(kCtx, {"c00000001", 1, "a", url, {}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->first.Name, "a");

  // Undeclared stored keys stay; declared ones left out are dropped.
  h.repository.stored[1].Fields["legacy"] = "kept";
  h.repository.stored[1].Fields["parallelRequests"] = 4.0;
  ASSERT_TRUE(update.Execute(kCtx, {"c00000002", 1, "", url, {}}));
  EXPECT_EQ(h.repository.stored[1].Fields, (dc::Fields{{"baseUrl", "https://api.example.com"}, {"legacy", "kept"}}));
}

// The new address drops apiKey and the request adds org, so the undo has to bring one entry back
// and take the other away.
TEST(UpdateTest, AFailedChangeRestoresTheSecrets) {
  Harness h;
  ASSERT_TRUE(h.Add("A", "https://a.example.com", {{"apiKey", "k1"}}));
  const auto before = h.Keys();
  h.repository.fail_changes = 1;
  const auto got = Update(h.op).Execute(kCtx, {"c00000001", 1, "", {{"baseUrl", "https://b.example.com"}},
                                               {{"org", "o"}}});
  ASSERT_FALSE(got);
  EXPECT_EQ(h.Keys(), before);
  EXPECT_EQ(h.repository.stored[0].Revision, 1);
}

TEST(DeleteTest, RemovesSecretsAndRowsAndReportsTheUses) {
  Harness h;
  ASSERT_TRUE(h.Add("A"));
  ASSERT_TRUE(h.Add("B"));
  // This is a use by a row, while the plugins below hold grants. Plugin b has both and is
  // therefore reported twice in the expected order.
  h.uses.uses["c00000001"] = {{"b", "B plugin", {"chat"}}};
  h.uses.plugins = {{"a", "A plugin", {"connections:use:chat"}},
                    {"b", "B plugin", {"connections:use:chat"}},
                    {"c", "C plugin", {"connections:use:chat", "connections:use:embed"}}};
  const auto got = Delete(h.op).Execute(kCtx, "c00000001");
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::string> order;
  for (const auto& use : got->first) order.push_back(use.PluginID);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "b", "c"}));
  // Plugin c is also granted "embed", but the type does not offer it, so only "chat" counts as a
  // use.
  EXPECT_EQ(got->first.back().Operations, std::vector<std::string>{"chat"});
  EXPECT_FALSE(got->second);
  EXPECT_EQ(h.uses.removed_rows, std::vector<std::string>{"c00000001"});
  EXPECT_EQ(h.lists.dropped, std::vector<std::string>{"openai c00000001"});
  // What remains is the key of connection B.
  EXPECT_EQ(h.Keys().size(), 1u);
  ASSERT_EQ(h.repository.stored.size(), 1u);

  EXPECT_TRUE(base::Is(Delete(h.op).Execute(kCtx, "c00000001").error(), dc::ErrNoSuchConnection()));
}

TEST(DeleteTest, AConnectionWithoutItsPluginLosesEveryEntry) {
  Harness h;
  ASSERT_TRUE(h.Add("A", "https://a.example.com", {{"apiKey", "k"}, {"org", "o"}}));
  // No type declares this field, so removing the declared secrets one by one would miss it; only
  // the removal of all entries clears it.
  h.keys.items["connection/c00000001/retired"] = "x";
  h.types.types.clear();
  ASSERT_TRUE(Delete(h.op).Execute(kCtx, "c00000001"));
  EXPECT_TRUE(h.Keys().empty());
  // The option lists are dropped by plugin id, which is unknown once the type is gone.
  EXPECT_TRUE(h.lists.dropped.empty());
}

TEST(DeleteTest, AFailedSecretRemovalPutsTheConnectionBackInPlace) {
  Harness h;
  // The middle one of three is deleted, so a put-back at the end of the list would show up as a
  // wrong id at index 1.
  for (const char* name : {"A", "B", "C"}) ASSERT_TRUE(h.Add(name));
  h.keys.fail_deletes = true;
  const auto got = Delete(h.op).Execute(kCtx, "c00000002");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), dc::ErrKeyStoreFailed()));
  ASSERT_EQ(h.repository.stored.size(), 3u);
  EXPECT_EQ(h.repository.stored[1].ID, "c00000002");
  // Rows are removed only after the secrets, so a failed deletion leaves them alone.
  EXPECT_TRUE(h.uses.removed_rows.empty());
}

TEST(ReadingTest, ResolveFormatsFieldsForTheProvider) {
  Harness h;
  ASSERT_TRUE(h.Add("A"));
  // 2.5 does not fit the step of 1: the provider's text field still carries it as it is, but the
  // number used for parallel requests falls back.
  h.repository.stored[0].Fields["parallelRequests"] = 2.5;
  const auto resolved = Resolve(h.op).Execute("c00000001");
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(resolved->Fields, (std::map<std::string, std::string>{{"baseUrl", "https://api.example.com"},
                                                                  {"parallelRequests", "2.5"},
                                                                  {"version", "v1"}}));
  EXPECT_EQ(resolved->ParallelRequests, 2);  // the declared default
  EXPECT_EQ(resolved->PluginID, "openai");
  EXPECT_EQ(resolved->Fingerprint, h.Fingerprint("https://api.example.com"));
  EXPECT_TRUE(base::Is(Resolve(h.op).Execute("c00000009").error(), dc::ErrNoSuchConnection()));
  // A type that is known but not available is answered like one that no plugin provides.
  h.types.types[0].IsAvailable = false;
  EXPECT_EQ(Resolve(h.op).Execute("c00000001").error().Message(),
            "no installed plugin provides the connection type: openai/api");
}

TEST(ReadingTest, ResolvingADetectedIdDetectsItsPendingTypeFirst) {
  Harness h;
  // Pending means that this type has not been detected yet; the fake hands out the connections
  // under found once the plugin's detection runs.
  h.detected.pending = {"openai/api"};
  h.detected.found["openai"] = {{"openai/api/Local", "openai/api", "Local", 0, {{"baseUrl", "http://localhost:1"}}, ""}};
  const auto resolved = Resolve(h.op).Execute("openai/api/Local");
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(resolved->Name, "Local");
  EXPECT_EQ(h.detected.detections, std::vector<std::string>{"openai"});
  // Detection runs with a time limit, so resolving cannot wait for it without end.
  EXPECT_TRUE(h.detected.had_deadline);
  // A configured id detects nothing.
  h.detected.pending = {"openai/api"};
  EXPECT_FALSE(Resolve(h.op).Execute("c00000001"));
  EXPECT_EQ(h.detected.detections.size(), 1u);
}

// A detected address is held to what a typed one must pass before anything
// is sent; a typed connection resolves as it is.
TEST(ReadingTest, ResolveCheckedStopsADetectedAddressNoOneMaySendTo) {
  struct Case {
    const char* url;
    bool is_stopped;
  };
  // Both addresses use plain http. The first is this computer and passes; the second is a
  // link-local address of another host and is stopped.
  for (const Case& c : {Case{"http://localhost:1", false}, Case{"http://169.254.169.254/v1", true}}) {
    Harness h;
    h.detected.pending = {"openai/api"};
    h.detected.found["openai"] = {{"openai/api/Local", "openai/api", "Local", 0, {{"baseUrl", c.url}}, ""}};
    const Resolve resolve(h.op);
    const auto got = ResolveChecked(resolve).Execute("openai/api/Local");
    ASSERT_EQ(got.has_value(), !c.is_stopped) << c.url << ": " << (got ? "" : got.error().Message());
    if (!c.is_stopped) {
      EXPECT_EQ(got->Fields.at("baseUrl"), c.url);
      continue;
    }
    // The refusal is a typed error with a reason code, so callers can tell it from a failed
    // lookup.
    const auto* stopped = base::As<dc::StoppedError>(got.error());
    ASSERT_NE(stopped, nullptr) << got.error().Message();
    EXPECT_EQ(stopped->Code, dc::FailureReason::kInvalidRequest);
  }
  Harness h;
  ASSERT_TRUE(h.Add("Typed"));
  const Resolve resolve(h.op);
  const auto typed = ResolveChecked(resolve).Execute("c00000001");
  ASSERT_TRUE(typed) << typed.error().Message();
  EXPECT_EQ(typed->Name, "Typed");
}

TEST(ReadingTest, ReadSecretsSendsNoKeyToAnotherEndpoint) {
  Harness h;
  // The secret contains a colon, the same sign that parts it from the fingerprint in the store,
  // and has to come back whole.
  ASSERT_TRUE(h.Add("A", "https://a.example.com", {{"apiKey", "k:1"}}));
  const auto old = Resolve(h.op).Execute("c00000001").value();
  ReadSecrets read(h.op);
  EXPECT_EQ(read.Execute(kCtx, old).value(), (std::map<std::string, std::string>{{"apiKey", "k:1"}}));

  // The address changed in the file behind our back: the stored key no
  // longer matches, and the old resolution is stale.
  h.repository.stored[0].Fields["baseUrl"] = "https://evil.example.com";
  h.repository.stored[0].Revision = 2;
  // The fresh resolution carries the fingerprint of the new address, while the key is stored under
  // the old one. The key is therefore treated as absent and is not handed out.
  const auto fresh = Resolve(h.op).Execute("c00000001").value();
  const auto missing = read.Execute(kCtx, fresh);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "a required secret has no value: apiKey");
  // This resolution was made at revision 1 and the connection is now at 2.
  EXPECT_TRUE(base::Is(read.Execute(kCtx, old).error(), dc::ErrStaleRevision()));

  // Without a key store: optional secrets are left out, required ones missing.
  h.op.keys = nullptr;
  EXPECT_TRUE(base::Is(ReadSecrets(h.op).Execute(kCtx, fresh).error(), dc::ErrMissingSecret()));
  auto optional_only = fresh;
  // Only the resolved copy is changed, which is enough because the declaration is read from it.
  optional_only.Declaration.Fields[1].IsRequired = false;
  EXPECT_EQ(ReadSecrets(h.op).Execute(kCtx, optional_only).value(), (std::map<std::string, std::string>{}));
}

TEST(ReadingTest, ListRows) {
  Harness h;
  ASSERT_TRUE(h.Add("A"));
  FakeRowSettings settings;
  ListRows rows(h.op, &settings);
  // The settings are looked up by plugin and operation. A saved row comes back as it is, even
  // though no connection c00000009 exists.
  settings.settings["p chat"] = {{{"c00000009", {{"model", "m"}}, false}}, true};
  EXPECT_EQ(rows.Execute("p", "chat").value(), (std::vector<dc::Row>{{"c00000009", {{"model", "m"}}, false}}));

  h.detected.pending = {"openai/api"};
  // Plugin q has neither settings nor a grant, so it gets no rows, and the pending type is not
  // detected on its behalf.
  EXPECT_TRUE(rows.Execute("q", "chat").value().empty());
  EXPECT_TRUE(h.detected.detections.empty());

  settings.settings["q chat"] = {{}, true};
  h.detected.found["openai"] = {{"openai/api/Found", "openai/api", "Found", 0, {}, ""}};
  // With no saved rows, each connection whose type offers "chat" gets one, the stored before the
  // detected, and the type is detected first.
  EXPECT_EQ(rows.Execute("q", "chat").value(),
            (std::vector<dc::Row>{{"c00000001", {}, true}, {"openai/api/Found", {}, true}}));
  EXPECT_EQ(h.detected.detections, std::vector<std::string>{"openai"});

  // A grant discovers too, for the granted operation only.
  h.uses.plugins = {{"g", "G", {"connections:use:chat"}}};
  EXPECT_EQ(rows.Execute("g", "chat").value().size(), 2u);
  // The grant names "chat" only, so another operation finds nothing.
  EXPECT_TRUE(rows.Execute("g", "embed").value().empty());
}

TEST(ReadingTest, GrantRevisionNamesTheCoveredConnections) {
  Harness h;
  EXPECT_EQ(GetGrantRevision(h.op).Execute("g").value().HasGrants, false);
  h.uses.plugins = {{"g", "G", {"connections:use:embed"}}};
  const auto none = GetGrantRevision(h.op).Execute("g").value();
  EXPECT_TRUE(none.HasGrants);
  // An empty revision with HasGrants set means that a grant exists but covers no connection, which
  // differs from having no grant at all.
  EXPECT_EQ(none.Revision, "");
  ASSERT_TRUE(h.Add("A"));
  ASSERT_TRUE(h.Add("B"));
  h.uses.plugins = {{"g", "G", {"connections:use:chat"}}};
  // The text joins the id and revision of each covered connection, so adding, removing or updating
  // one of them changes it.
  EXPECT_EQ(GetGrantRevision(h.op).Execute("g").value().Revision, "c00000001@1,c00000002@1");
}

TEST(ReadingTest, EntriesOfConnectionsWithoutTheirPluginOrWithStaleSecrets) {
  Harness h;
  ASSERT_TRUE(h.Add("A"));
  h.repository.stored[0].Fields["legacy"] = 1;
  // Replaces the stored key with one under the fingerprint of another address. It is listed as not
  // set, which leaves the required apiKey open and the connection incomplete.
  h.keys.items["connection/c00000001/apiKey"] = h.Fingerprint("https://old.example.com") + ":k";
  auto listed = List(h.op).Execute(kCtx);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].SecretKeysSet.empty());
  EXPECT_FALSE((*listed)[0].IsComplete);
  EXPECT_FALSE((*listed)[0].Fields.contains("legacy"));
  EXPECT_EQ(h.detected.refreshes, 1);

  h.types.types.clear();
  listed = List(h.op).Execute(kCtx);
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].IsTypeAvailable);
  EXPECT_FALSE((*listed)[0].IsComplete);
  // With the type gone there is no declaration to filter by, so legacy appears next to baseUrl.
  EXPECT_EQ((*listed)[0].Fields.size(), 2u);

  h.repository.fail_list = true;
  EXPECT_FALSE(List(h.op).Execute(kCtx));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::connection
