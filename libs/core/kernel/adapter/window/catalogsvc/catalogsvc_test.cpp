// The catalog service over the real catalog and the page handler on
// loopback HTTP; the catalog's sources are fixed lists, one of them broken.
#include "core/kernel/adapter/window/catalogsvc/catalogsvc.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::catalogsvc {
namespace {

namespace manifest = ::quorl::plugin::catalog::manifest;

const base::Context kCtx = base::Context::Background();

// Gives the same listing each time it is asked. Entries and an error can be set together, and the
// default error is empty, which stands for a readable source.
class FixedSource final : public catalog::Source {
 public:
  FixedSource(std::string name, std::vector<catalog::Entry> entries, base::Error err = {})
      : name_(std::move(name)), entries_(std::move(entries)), err_(std::move(err)) {}
  std::string Name() const override { return name_; }
  catalog::SourceListing List(const base::Context&) const override { return {entries_, err_}; }

 private:
  std::string name_;
  std::vector<catalog::Entry> entries_;
  base::Error err_;
};

// The manifest holds more than the page should get: a condition, a note editor flag and a command,
// so a test can see that these are left out. Protocol 0 makes a compatible entry, while the tests
// pass 99 to get an incompatible one.
catalog::Entry Plugin(const std::string& source, const std::string& state, const std::string& id, int64_t protocol = 0) {
  manifest::Manifest m;
  m.ID = id;
  m.Name = "Name of " + id;
  m.Version = "1.0.0";
  m.Protocol = protocol;
  m.Contributes.Category = "study";
  m.Contributes.Feature = "cards";
  m.Contributes.TabKinds.push_back({"deck", "Deck", "cards", "target.noteType == \"deck\"", {}, true});
  manifest::Command command;
  command.ID = "shuffle";
  m.Contributes.Commands.push_back(command);
  return catalog::NewEntry(source, state, m);
}

// Runs the handler behind the window's own routes and a loopback server, so requests pass through
// real HTTP. A test has to call Serve before it uses the client.
class CatalogServiceTest : public ::testing::Test {
 protected:
  // Builds the chain from the inside out: catalog, handler, routes, server, client. The order is
  // forced, since each step needs the one before, and the client needs the address of a running
  // server.
  void Serve(std::vector<std::shared_ptr<const catalog::Source>> sources) {
    auto made = catalog::Service::New(catalog::Config{"desktop.editor", std::move(sources), "/install", "/cache"});
    // A failed assertion leaves only this helper, not the test. The server pointer then stays
    // null, which TearDown allows for.
    ASSERT_TRUE(made);
    page::WindowServices services;
    // The handler keeps only a reference, so the catalog has to move out of the local result into
    // a member before the handler is made.
    catalog_ = std::make_unique<const catalog::Service>(std::move(*made));
    services.catalog = std::make_shared<Handler>(*catalog_);
    page::PageSet set;
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    server_ = page::testing::Serve(std::move(set));
    client_ = v1::quorlv1connect::NewCatalogServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }
  // Closes the server while the catalog and the gate still exist.
  void TearDown() override {
    if (server_) server_->Close();
  }

  // Declared before the server and so destroyed after it, because the handler behind the routes
  // refers to this object.
  std::unique_ptr<const catalog::Service> catalog_;
  std::shared_ptr<gate::Gate> gate_ = gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::CatalogServiceClient> client_;
};

TEST_F(CatalogServiceTest, AnUnreadableSourceIsListedBesideTheOthers) {
  // Three sources, the middle one broken, must give two entries and one source error. The broken
  // one stands between the others to show that reading goes on after it.
  Serve({std::make_shared<FixedSource>("disk", std::vector<catalog::Entry>{Plugin("disk", "installed", "acme.cards")}),
         std::make_shared<FixedSource>("mirror", std::vector<catalog::Entry>{}, base::NewError("mirror: connection refused")),
         std::make_shared<FixedSource>("index", std::vector<catalog::Entry>{Plugin("index", "available", "zed.cards", 99)})});
  auto listed = client_->ListCatalog(kCtx, {});
  ASSERT_TRUE(listed) << listed.error().Message();
  // The sizes are asserted, not just expected, because the checks below index into the lists.
  ASSERT_EQ(listed->msg().entries_size(), 2);
  ASSERT_EQ(listed->msg().source_errors_size(), 1);
  EXPECT_EQ(listed->msg().source_errors(0).source(), "mirror");
  EXPECT_EQ(listed->msg().source_errors(0).message(), "mirror: connection refused");

  // The checks by index rely on "acme.cards" coming before "zed.cards".
  const auto& installed = listed->msg().entries(0);
  EXPECT_EQ(installed.id(), "acme.cards");
  EXPECT_EQ(installed.state(), v1::CATALOG_STATE_INSTALLED);
  EXPECT_EQ(installed.incompatibility(), v1::CATALOG_INCOMPATIBILITY_UNSPECIFIED);
  const auto& contributes = installed.contributes();
  ASSERT_EQ(contributes.tab_kinds_size(), 1);
  EXPECT_EQ(contributes.tab_kinds(0).kind(), "deck");
  EXPECT_EQ(contributes.tab_kinds(0).icon(), "cards");
  EXPECT_EQ(contributes.tab_kinds(0).when(), "") << "conditions are not sent";
  EXPECT_FALSE(contributes.tab_kinds(0).is_note_editor());
  EXPECT_EQ(contributes.commands_size(), 0) << "only tab kinds, feature and category";
  EXPECT_EQ(contributes.feature(), "cards");
  EXPECT_EQ(contributes.category(), "study");

  // An entry with an unsupported protocol is still listed. The page learns the reason and a detail
  // text instead of missing the plugin.
  const auto& available = listed->msg().entries(1);
  EXPECT_EQ(available.state(), v1::CATALOG_STATE_AVAILABLE);
  EXPECT_EQ(available.incompatibility(), v1::CATALOG_INCOMPATIBILITY_PROTOCOL);
  EXPECT_FALSE(available.incompatibility_detail().empty());
}

TEST_F(CatalogServiceTest, LookupsAnswerTheInstalledEntryOrNotFound) {
  // Both plugins contribute "deck". The available one has the smaller id and comes from the first
  // source, so neither id order nor source order could give the expected answer by chance.
  Serve({std::make_shared<FixedSource>("index", std::vector<catalog::Entry>{Plugin("index", "available", "aaa.cards")}),
         std::make_shared<FixedSource>("disk", std::vector<catalog::Entry>{Plugin("disk", "installed", "zed.cards")})});
  connect::Request<v1::FindCatalogEntryByTabKindRequest> deck;
  deck.mutable_msg()->set_kind("deck");
  auto found = client_->FindCatalogEntryByTabKind(kCtx, deck);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->msg().error(), v1::CATALOG_ERROR_CODE_UNSPECIFIED);
  EXPECT_EQ(found->msg().entry().id(), "zed.cards") << "the installed one, whatever the ids";

  connect::Request<v1::FindCatalogEntryByTabKindRequest> none;
  // No plugin contributes this kind. The call itself succeeds, and the answer has the not found
  // code and no entry.
  none.mutable_msg()->set_kind("map");
  auto missing = client_->FindCatalogEntryByTabKind(kCtx, none);
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(missing->msg().error(), v1::CATALOG_ERROR_CODE_NOT_FOUND);
  EXPECT_FALSE(missing->msg().has_entry());

  connect::Request<v1::GetCatalogEntryRequest> get;
  // A lookup by id finds a plugin that is only available, not just an installed one.
  get.mutable_msg()->set_id("aaa.cards");
  EXPECT_EQ(client_->GetCatalogEntry(kCtx, get).value().msg().entry().state(), v1::CATALOG_STATE_AVAILABLE);
  get.mutable_msg()->set_id("nobody.here");
  EXPECT_EQ(client_->GetCatalogEntry(kCtx, get).value().msg().error(), v1::CATALOG_ERROR_CODE_NOT_FOUND);
}

// Calls the conversion directly, with no server, because a catalog might not produce these
// combinations by itself.
TEST(CatalogWireTest, StatesAndIncompatibilitiesByName) {
  const std::tuple<std::string, std::optional<std::string>, v1::CatalogState, v1::CatalogIncompatibility> cases[] = {
      {"installed", std::nullopt, v1::CATALOG_STATE_INSTALLED, v1::CATALOG_INCOMPATIBILITY_UNSPECIFIED},
      {"disabled", "target", v1::CATALOG_STATE_DISABLED, v1::CATALOG_INCOMPATIBILITY_TARGET},
      {"available", "protocol", v1::CATALOG_STATE_AVAILABLE, v1::CATALOG_INCOMPATIBILITY_PROTOCOL},
      {"broken", "moon phase", v1::CATALOG_STATE_UNSPECIFIED, v1::CATALOG_INCOMPATIBILITY_UNSPECIFIED},
  };
  // The last row joins an unknown state with an unknown reason: both codes become unspecified, but
  // the detail "needs moon phase" must survive.
  for (const auto& [state, reason, wire_state, wire_reason] : cases) {
    catalog::Entry entry = Plugin("disk", state, "acme.cards");
    // Set by hand over what NewEntry made. Rows without a reason keep the entry as built, with no
    // incompatibility.
    if (reason) entry.Incompatibility = manifest::IncompatibleError(*reason, "needs " + *reason);
    const v1::CatalogEntry wire = ToWire(entry);
    EXPECT_EQ(wire.state(), wire_state) << state;
    EXPECT_EQ(wire.incompatibility(), wire_reason) << state;
    EXPECT_EQ(wire.incompatibility_detail(), reason ? "needs " + *reason : "") << state;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::catalogsvc
