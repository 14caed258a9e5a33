/*
 * Checks link finding and address resolution against a resolver backed by a fixed table. The Found
 * and Resolved helpers flatten a response into strings, so each case can state its expected links
 * and answers as plain lists, order included. Further tests cover an empty request, a failing
 * resolver and the text shown for a link.
 */
#include <gtest/gtest.h>

#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/port/notequery/testing/links.h"

namespace quorl::core::kernel::adapter::window::wire {
namespace {

namespace v1 = quorl::v1;
namespace note = shared::note::domain;
using port::notequery::testing::TableLinks;

// Requests are made from this vault; a link into kOther must come back as crossed.
const note::VaultID kShown("01HV0000000000000000000001");
const note::VaultID kOther("01HV0000000000000000000002");

// A target built without a vault is expected to be reported under the shown vault.
note::ResolvedLink To(std::string path, note::VaultID vault = {}, bool ambiguous = false) {
  note::ResolvedLink link;
  link.To = std::move(path);
  link.ToVault = std::move(vault);
  link.IsAmbiguous = ambiguous;
  return link;
}

std::vector<std::string> Found(const v1::ResolveAddressesResponse& r) {
  std::vector<std::string> out;
  for (const auto& f : r.found()) out.push_back(f.raw() + " " + f.address() + " " + f.text());
  return out;
}

// The words crossed and ambiguous are added only when their flags are set, so a flag set by
// mistake fails the comparison too.
std::vector<std::string> Resolved(const v1::ResolveAddressesResponse& r) {
  std::vector<std::string> out;
  for (const auto& a : r.resolved())
    out.push_back(a.written() + " " + a.path() + " " + a.vault() + (a.is_crossed() ? " crossed" : "") +
                  (a.is_ambiguous() ? " ambiguous" : ""));
  return out;
}

TEST(AddressesTest, TextLinksAndResolution) {
  // asked is what must reach the resolver, repeats included. found and resolved are the two halves
  // of the response, and they differ when an address is repeated or unknown.
  struct Case {
    std::string name;
    std::vector<std::string> written;
    std::string text;
    std::vector<std::string> asked;
    std::vector<std::string> found;
    std::vector<std::string> resolved;
  };
  const std::string s = kShown.str(), o = kOther.str();
  // In the case with written addresses, Alpha is asked twice, once as written and once from the
  // text, but is resolved once, after Beta, because the written order decides.
  const Case cases[] = {
      {"a wikilink twice gives one found link and one address",
       {},
       "[[Alpha]] and [[Alpha]]",
       {"name://Alpha"},
       {"[[Alpha]] name://Alpha Alpha"},
       {"name://Alpha alpha.md " + s}},
      {"a label gives a second found link but one address",
       {},
       "[[Alpha]] then [[Alpha| the first ]]",
       {"name://Alpha"},
       {"[[Alpha]] name://Alpha Alpha", "[[Alpha| the first ]] name://Alpha the first"},
       {"name://Alpha alpha.md " + s}},
      {"links in code are neither found nor resolved",
       {},
       "```\n[[Alpha]]\n```\nsee `[[Beta]]` here",
       {},
       {},
       {}},
      {"a written address the text holds is answered once, at the written place",
       {"name://Beta", "name://Alpha"},
       "[[Alpha]]",
       {"name://Beta", "name://Alpha", "name://Alpha"},
       {"[[Alpha]] name://Alpha Alpha"},
       {"name://Beta beta.md " + s, "name://Alpha alpha.md " + s}},
      {"another vault is crossed, this vault named is not",
       {"name://Far", "name://Near"},
       "",
       {"name://Far", "name://Near"},
       {},
       {"name://Far far.md " + o + " crossed", "name://Near near.md " + s}},
      {"an unresolved address is found but not resolved",
       {},
       "[[Nowhere]] [[Twin]]",
       {"name://Nowhere", "name://Twin"},
       {"[[Nowhere]] name://Nowhere Nowhere", "[[Twin]] name://Twin Twin"},
       {"name://Twin twin/a.md " + s + " ambiguous"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableLinks resolver({{"name://Alpha", To("alpha.md")},
                         {"name://Beta", To("beta.md")},
                         {"name://Far", To("far.md", kOther)},
                         {"name://Near", To("near.md", kShown)},
                         {"name://Twin", To("twin/a.md", {}, true)}});
    v1::ResolveAddressesRequest request;
    request.set_from("from.md");
    for (const auto& w : c.written) request.add_written(w);
    request.set_text(c.text);
    auto got = ResolveAddresses(base::Context::Background(), resolver, kShown, request);
    ASSERT_TRUE(got) << got.error().Message();
    // Checks the resolver's input as well as the response, since a wrong order or a lost repeat
    // there might not show in the result.
    EXPECT_EQ(resolver.asked(), c.asked);
    EXPECT_EQ(Found(*got), c.found);
    EXPECT_EQ(Resolved(*got), c.resolved);
  }
}

TEST(AddressesTest, AnEmptyRequestStillAsksAndTheResolversFailureIsTheCalls) {
  TableLinks resolver;
  auto empty = ResolveAddresses(base::Context::Background(), resolver, kShown, {});
  ASSERT_TRUE(empty);
  // The resolver is called once even with nothing to resolve; there is no shortcut for an empty
  // request.
  EXPECT_EQ(resolver.calls(), 1);
  EXPECT_TRUE(resolver.asked().empty());

  TableLinks failing;
  failing.FailWith(base::NewError("index gone"));
  v1::ResolveAddressesRequest request;
  request.set_text("[[Alpha]]");
  auto failed = ResolveAddresses(base::Context::Background(), failing, kShown, request);
  ASSERT_FALSE(failed);
  // The resolver's error must arrive with its message unchanged, and no partial response is given
  // although the link in the text was found.
  EXPECT_EQ(failed.error().Message(), "index gone");
}

// Covers a link without a bar, one with two bars, where the second stays part of the text, and one
// with nothing after the bar.
TEST(AddressesTest, WikilinkText) {
  EXPECT_EQ(GetWikilinkText(" Alpha "), "Alpha");
  EXPECT_EQ(GetWikilinkText("Alpha#Part| shown | rest"), "shown | rest");
  EXPECT_EQ(GetWikilinkText("Alpha|"), "");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::wire
