// The connection service over the page handler on loopback HTTP and the
// real connection use cases, with the settings' connection list and the
// key store in memory: what the page may read never holds a secret.
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/port/keystore/testing/memory_key_store.h"
#include "core/kernel/usecase/connection/testing/fakes.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::connectionsvc {
namespace {

namespace uc = usecase::connection;
namespace manifest = ::quorl::plugin::catalog::manifest;

const base::Context kCtx = base::Context::Background();
// Distinctive enough that finding it in any output means the secret got there.
constexpr char kSecret[] = "sk-marker-1";

// Uses the key as the title and leaves the rest at its defaults, so each test field declares only
// what is set on it afterwards.
manifest::ConnectionField Field(std::string key, std::string type) {
  manifest::ConnectionField f;
  f.Key = std::move(key);
  f.Type = std::move(type);
  f.Title = f.Key;
  return f;
}

// Runs the real use cases over in-memory fakes and serves them through the handler over HTTP. The
// use cases hold pointers to the fakes, which are declared first and therefore destroyed last.
class ConnectionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc::Type chat;
    chat.PluginID = "acme.llm";
    chat.PluginName = "Acme";
    chat.IsAvailable = true;
    chat.Declaration.ID = "chat";
    chat.Declaration.Title = "Chat";
    chat.Declaration.Operations = {"chat"};
    // The fields cover different cases: a required address, a plain number, an enum with options
    // and a default, a number with bounds, and a secret.
    auto host = Field("host", "string");
    host.IsAddress = true;
    host.IsRequired = true;
    auto port = Field("port", "number");
    auto model = Field("model", "enum");
    // The first option has only a value and the second also has a title, one for each wire shape.
    model.Options = {{"small", "", "", {}, ""}, {"large", "Large", "", {}, ""}};
    // The inner quotes belong to the value: a default is JSON text, so a string has to be quoted.
    model.Default = "\"small\"";
    auto scale = Field("scale", "number");
    // An explicit zero, to show that a declared minimum of 0 is still written.
    scale.Min = 0;
    scale.Max = 2;
    chat.Declaration.Fields = {host, port, model, scale, Field("apiKey", "secret")};
    types_.types = {chat};

    // The use cases all get the same fakes, so a connection made by one is seen by the others.
    uc::Operation op{.repository = &repository_, .types = &types_, .keys = &keys_, .uses = &uses_};
    list_types_ = std::make_unique<uc::ListTypes>(op, nullptr);
    list_ = std::make_unique<uc::List>(op);
    // Ids count up from c00000001, which makes them predictable and distinct within a test.
    create_ = std::make_unique<uc::Create>(
        op, [this] { return base::Result<std::string>(base::Sprintf("c%08d", ++next_id_)); });
    update_ = std::make_unique<uc::Update>(op);
    remove_ = std::make_unique<uc::Delete>(op);
    page::WindowServices services;
    // The row option use case is left out on purpose; the last part of the types test relies on
    // the empty answer this gives.
    services.provider_connection = std::make_shared<Handler>(ConnectionUses{.list_types = list_types_.get(),
                                                                            .list = list_.get(),
                                                                            .create = create_.get(),
                                                                            .update = update_.get(),
                                                                            .remove = remove_.get()});
    page::PageSet set;
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    server_ = page::testing::Serve(std::move(set));
    client_ = v1::quorlv1connect::NewProviderConnectionServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }
  void TearDown() override { server_->Close(); }

  // Field values are given as JSON text, so "8080" is a number and "\"eighty\"" a string. If the
  // call itself fails, the test is marked failed and an empty response comes back, with neither a
  // connection nor an error code.
  v1::CreateProviderConnectionResponse Create(const std::string& name, std::map<std::string, std::string> json_fields,
                                              std::map<std::string, std::string> secrets = {}) {
    connect::Request<v1::CreateProviderConnectionRequest> request;
    request.mutable_msg()->set_type_id("acme.llm/chat");
    request.mutable_msg()->set_name(name);
    for (const auto& [key, text] : json_fields) {
      (*request.mutable_msg()->mutable_fields())[key] = ToValue(nlohmann::json::parse(text)).value();
    }
    request.mutable_msg()->mutable_secrets()->insert(secrets.begin(), secrets.end());
    auto answer = client_->CreateProviderConnection(kCtx, request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg() : v1::CreateProviderConnectionResponse();
  }

  uc::testing::FakeRepository repository_;
  uc::testing::FakeTypes types_;
  uc::testing::FakeUses uses_;
  port::keystore::testing::MemoryKeyStore keys_;
  int next_id_ = 0;
  std::unique_ptr<uc::ListTypes> list_types_;
  std::unique_ptr<uc::List> list_;
  std::unique_ptr<uc::Create> create_;
  std::unique_ptr<uc::Update> update_;
  std::unique_ptr<uc::Delete> remove_;
  std::shared_ptr<gate::Gate> gate_ = gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::ProviderConnectionServiceClient> client_;
};

TEST_F(ConnectionServiceTest, ASecretIsStoredAndNoAnswerCarriesIt) {
  auto created = Create("Local", {{"host", "\"http://localhost\""}, {"port", "8080"}}, {{"apiKey", kSecret}});
  ASSERT_TRUE(created.has_connection()) << created.detail();
  EXPECT_EQ(created.error(), v1::PROVIDER_CONNECTION_ERROR_CODE_UNSPECIFIED);
  const auto& c = created.connection();
  EXPECT_EQ(c.type_id(), "acme.llm/chat");
  EXPECT_EQ(c.fields().at("port").number_value(), 8080);
  // The secret's key must not appear among the fields, not even with a blank value; it shows only
  // in the list of keys that are set.
  EXPECT_EQ(c.fields().count("apiKey"), 0u);
  ASSERT_EQ(c.secret_keys_set_size(), 1);
  EXPECT_EQ(c.secret_keys_set(0), "apiKey");

  // Searches inside each stored value, so the test does not depend on how the store names its
  // items or on what surrounds the secret.
  bool stored = false;
  for (const auto& [name, value] : keys_.items) stored = stored || value.find(kSecret) != std::string::npos;
  EXPECT_TRUE(stored) << "the key store holds the secret";

  auto listed = client_->ListProviderConnections(kCtx, {});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->msg().connections_size(), 1);
  // Searches the serialized bytes, where protobuf keeps strings as they are, so the secret would
  // be found in whichever field it had ended up.
  for (const std::string& body : {created.SerializeAsString(), listed->msg().SerializeAsString(),
                                  client_->ListProviderConnectionTypes(kCtx, {})->msg().SerializeAsString()}) {
    EXPECT_EQ(body.find(kSecret), std::string::npos);
  }
  // The saved settings must not hold the secret either, only the key store.
  for (const auto& stored_connection : repository_.stored) {
    EXPECT_EQ(nlohmann::json(stored_connection.Fields).dump().find(kSecret), std::string::npos);
  }
}

// The steps build on one another: the connection made here is updated, sent a stale update and
// finally chosen for a deletion that fails.
TEST_F(ConnectionServiceTest, KnownFailuresAreCodedAnswersAndOthersInternal) {
  auto bad = Create("Local", {{"host", "\"http://localhost\""}, {"port", "\"eighty\""}});
  EXPECT_FALSE(bad.has_connection());
  EXPECT_EQ(bad.error(), v1::PROVIDER_CONNECTION_ERROR_CODE_INVALID_FIELD);
  // Only the specific text is left; the general wording of the failure has been cut from the
  // front.
  EXPECT_EQ(bad.detail(), "\"port\" is a number");

  // The name is free although the refused attempt above used it, so that attempt stored nothing.
  auto first = Create("Local", {{"host", "\"http://localhost\""}});
  ASSERT_TRUE(first.has_connection());
  EXPECT_EQ(Create("Local", {{"host", "\"http://other\""}}).error(), v1::PROVIDER_CONNECTION_ERROR_CODE_NAME_TAKEN);

  // Leaves the name empty, and the update is accepted all the same.
  connect::Request<v1::UpdateProviderConnectionRequest> update;
  update.mutable_msg()->set_id(first.connection().id());
  update.mutable_msg()->set_revision(first.connection().revision());
  (*update.mutable_msg()->mutable_fields())["host"].set_string_value("http://127.0.0.1");
  auto updated = client_->UpdateProviderConnection(kCtx, update);
  ASSERT_TRUE(updated);
  ASSERT_TRUE(updated->msg().has_connection()) << updated->msg().detail();
  // Sends the identical request again. Its revision was current for the first update, which moved
  // the connection on, so now it is stale.
  auto stale = client_->UpdateProviderConnection(kCtx, update);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->msg().error(), v1::PROVIDER_CONNECTION_ERROR_CODE_STALE_REVISION);

  connect::Request<v1::DeleteProviderConnectionRequest> del;
  // An id the counter above does not reach in this test.
  del.mutable_msg()->set_id("c99999999");
  EXPECT_EQ(client_->DeleteProviderConnection(kCtx, del).value().msg().error(),
            v1::PROVIDER_CONNECTION_ERROR_CODE_NOT_FOUND);

  repository_.fail_list = true;
  auto broken = client_->ListProviderConnections(kCtx, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(connect::CodeOf(broken.error()), connect::Code::kInternal);
  // Listing has to work again, so that the next failure comes from the change itself.
  repository_.fail_list = false;
  // Makes the repository refuse a change with an error outside FindCode's table, so the deletion
  // ends as an RPC error and not as a coded answer.
  repository_.fail_changes = 1;
  connect::Request<v1::DeleteProviderConnectionRequest> locked;
  locked.mutable_msg()->set_id(first.connection().id());
  auto unmapped = client_->DeleteProviderConnection(kCtx, locked);
  ASSERT_FALSE(unmapped) << "a failure of no known kind is no coded answer";
  EXPECT_EQ(connect::CodeOf(unmapped.error()), connect::Code::kInternal);

  // Checks the mapping directly, mainly for failures that the fakes are not made to produce above.
  const std::pair<base::Error, v1::ProviderConnectionErrorCode> table[] = {
      {dc::NewInvalidError("port must be a number"), v1::PROVIDER_CONNECTION_ERROR_CODE_INVALID_FIELD},
      {base::Errorf("%w: model", dc::ErrNoFieldOptions()), v1::PROVIDER_CONNECTION_ERROR_CODE_INVALID_FIELD},
      {base::Errorf("%w: acme.llm", dc::ErrProviderUnavailable()), v1::PROVIDER_CONNECTION_ERROR_CODE_PROVIDER_UNAVAILABLE},
      {base::Errorf("%w: locked", dc::ErrKeyStoreFailed()), v1::PROVIDER_CONNECTION_ERROR_CODE_KEY_STORE_FAILED},
      {base::Errorf("%w: x/y", dc::ErrTypeUnavailable()), v1::PROVIDER_CONNECTION_ERROR_CODE_TYPE_UNAVAILABLE},
  };
  for (const auto& [err, code] : table) {
    // One more layer of wrapping shows that the code is found anywhere in the chain, not just on
    // the outermost error.
    auto found = FindCode(base::Errorf("saving: %w", err));
    ASSERT_TRUE(found) << err.Message();
    EXPECT_EQ(found->first, code) << err.Message();
  }
  // The constructor puts the general failure text in front, and FindCode takes it off again,
  // leaving the text that was passed in.
  EXPECT_EQ(FindCode(dc::NewInvalidError("port must be a number"))->second, "port must be a number");
  EXPECT_FALSE(FindCode(base::NewError("disk full")));
}

TEST_F(ConnectionServiceTest, TypesWriteOptionsDefaultsAndBoundsOnlyWhenDeclared) {
  auto listed = client_->ListProviderConnectionTypes(kCtx, {});
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->msg().types_size(), 1);
  const auto& type = listed->msg().types(0);
  EXPECT_EQ(type.type_id(), "acme.llm/chat");
  // Indexed by key, so the checks do not depend on the order in which the fields are listed.
  std::map<std::string, v1::ManifestConnectionField> fields;
  for (const auto& f : type.fields()) fields[f.key()] = f;
  EXPECT_FALSE(fields["host"].has_default_());
  // Absent, whereas the scale field's minimum of 0 is present below: the two must stay
  // distinguishable.
  EXPECT_FALSE(fields["host"].has_min());
  EXPECT_FALSE(fields["host"].has_options());
  EXPECT_EQ(fields["model"].default_().string_value(), "small");
  ASSERT_EQ(fields["model"].options().values_size(), 2);
  EXPECT_EQ(fields["model"].options().values(0).string_value(), "small") << "a bare value is a text";
  const auto& large = fields["model"].options().values(1).struct_value().fields();
  EXPECT_EQ(large.at("title").string_value(), "Large");
  // Looking up a missing key would fail here, so the empty text proves that the key itself was
  // written.
  EXPECT_EQ(large.at("detail").string_value(), "") << "all three keys, empty ones too";
  EXPECT_TRUE(fields["scale"].has_min());
  EXPECT_EQ(fields["scale"].max(), 2);
  EXPECT_FALSE(fields["scale"].has_step());

  // Without row options the page gets an empty answer.
  auto rows = client_->ListRowOptions(kCtx, {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->msg().options_size(), 0);
  // No error code either: a missing use case looks like a field with no options.
  EXPECT_EQ(rows->msg().error(), v1::PROVIDER_CONNECTION_ERROR_CODE_UNSPECIFIED);
}

// The samples include a nested null and an empty array, which are easily confused on the wire. The
// integers return as floating point and still compare equal.
TEST(ConnectionValueTest, JsonRoundTripsAndDeepNestingIsRefused) {
  for (const std::string text : {"null", "true", "1.5", "\"x\"", "[1,[2,{\"a\":null}]]", "{\"k\":{\"v\":[]}}"}) {
    auto value = ToValue(nlohmann::json::parse(text));
    ASSERT_TRUE(value) << text;
    auto back = FromValue(*value);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, nlohmann::json::parse(text)) << text;
  }
  google::protobuf::Value deep;
  google::protobuf::Value* at = &deep;
  // Builds 66 lists, one inside the other, with the scalar at depth 66. FromValue gives up at
  // depth 65 and never reaches it.
  for (int i = 0; i < kMaxDepth + 2; ++i) at = at->mutable_list_value()->add_values();
  at->set_bool_value(true);
  EXPECT_FALSE(FromValue(deep));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::connectionsvc
