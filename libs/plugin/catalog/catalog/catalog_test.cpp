/*
 * Tests the catalog service against in-memory sources: small parameter structs become manifests,
 * then entries, then fake sources, and a service made over those is asked to list, look up or
 * prepare an install. The expectations follow a listing through its stages: entries are merged by
 * id, incompatibility is decided on the survivors, and the sources' errors travel beside the
 * result. The order of the sources and of their entries matters, since versions that compare equal
 * or cannot be compared leave the entry met first in place. Each test builds its own sources and
 * service, so none depends on another.
 */
#include "plugin/catalog/catalog/catalog.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace quorl::plugin::catalog::catalog {
namespace {

// A source that gives fixed entries and error, and counts its calls.
class FakeSource final : public Source {
 public:
  // The default error is the empty one, which tests as false, so a source made with two arguments
  // succeeds.
  FakeSource(std::string name, std::vector<Entry> entries, base::Error err = {})
      : name_(std::move(name)), entries_(std::move(entries)), err_(std::move(err)) {}
  std::string Name() const override { return name_; }
  // Entries and error are returned together, which lets a test play a source that is only partly
  // readable. The context is ignored here, so a call count of zero under an ended context shows
  // that the service itself stopped.
  SourceListing List(const base::Context&) const override {
    ++calls;
    return {entries_, err_};
  }
  // Mutable because List is const, and public so that a test holding its own pointer to the source
  // can read it.
  mutable int calls = 0;

 private:
  std::string name_;
  std::vector<Entry> entries_;
  base::Error err_;
};

// The manifest fields that differ between cases. Cases fill it by position, so the order of the
// fields must stay: {"a", "1.0.0", {}, 2} means no targets and protocol 2. A protocol of 0 stands
// for one that is not stated.
struct P {
  std::string id, version;
  std::vector<std::string> targets = {};
  int64_t protocol = 0;
  std::vector<std::string> tab_kinds = {};
};

// Fills the name, category and warning with fixed values, so that the copy made by NewEntry can be
// checked without repeating them in every case.
manifest::Manifest M(const P& p) {
  manifest::Manifest m;
  m.ID = p.id;
  m.Name = "Name of " + p.id;
  m.Version = p.version;
  m.Targets = p.targets;
  m.Protocol = p.protocol;
  m.Contributes.Category = "tools";
  for (const auto& kind : p.tab_kinds) m.Contributes.TabKinds.push_back({kind, "T", "", "", {}, false});
  m.Warnings = {"unknown key \"x\""};
  return m;
}

Entry E(std::string source, State state, const P& p) { return NewEntry(std::move(source), std::move(state), M(p)); }

// The sources are shared pointers, so a test can keep its own handle to one and look at its call
// count after the service has used it.
Service Make(std::vector<std::shared_ptr<const Source>> sources, std::string target = "desktop.editor") {
  auto s = Service::New(Config{std::move(target), std::move(sources), "/install", "/cache"});
  EXPECT_TRUE(s);
  return std::move(*s);
}

std::vector<std::string> Ids(const Listing& l) {
  std::vector<std::string> out;
  for (const Entry& e : l.Entries) out.push_back(e.ID + "@" + e.Version + "/" + e.Source + "/" + e.State);
  return out;
}

TEST(CatalogTest, NewEntryCopiesTheManifest) {
  Entry e = E("local", kInstalled, {"a.b", "1.0.0", {"desktop.editor"}, 0, {"k"}});
  EXPECT_EQ(e.ID, "a.b");
  EXPECT_EQ(e.Name, "Name of a.b");
  EXPECT_EQ(e.Category, "tools");
  // The manifest was given protocol 0, and the entry requires 1: an unstated protocol is read as
  // the first one.
  EXPECT_EQ(e.Requirements.Protocol, 1);
  EXPECT_EQ(e.Requirements.Targets, std::optional<std::vector<std::string>>({"desktop.editor"}));
  EXPECT_EQ(e.Contributes.TabKinds.size(), 1u);
  EXPECT_EQ(e.Warnings, std::vector<std::string>{"unknown key \"x\""});
  // A new entry carries no verdict, even about its targets; the service fills this in when it
  // lists.
  EXPECT_FALSE(e.Incompatibility);
}

TEST(CatalogTest, MergeKeepsOneEntryPerId) {
  struct Case {
    const char* name;
    std::vector<Entry> local, index;
    std::vector<std::string> want;
  };
  // State is weighed before version: an entry on disk stays at 1.0.0 although 2.0.0 is available.
  // Between available ones the numbers count, so 1.10.0 beats 1.2.0 although it sorts lower as
  // text. Where "v1.2.3" meets "1.2.3" the first stays with its own spelling. "1.0" lacks a third
  // number and cannot be compared, so both orders are tried and the first wins each time. In the
  // last case "A" (65) comes before "a" (97) and "b" (98).
  const Case cases[] = {
      {"on disk beats a newer available", {E("local", kInstalled, {"p", "1.0.0"})},
       {E("index", kAvailable, {"p", "2.0.0"})}, {"p@1.0.0/local/installed"}},
      {"disabled on disk beats available too", {E("local", kDisabled, {"p", "1.0.0"})},
       {E("index", kAvailable, {"p", "2.0.0"})}, {"p@1.0.0/local/disabled"}},
      {"numeric precedence", {}, {E("index", kAvailable, {"p", "1.2.0"}), E("index", kAvailable, {"p", "1.10.0"})},
       {"p@1.10.0/index/available"}},
      {"build metadata does not count", {},
       {E("index", kAvailable, {"p", "1.0.0"}), E("index", kAvailable, {"p", "1.0.0+b7"})},
       {"p@1.0.0/index/available"}},
      {"a release beats its pre-release", {},
       {E("index", kAvailable, {"p", "1.0.0-rc.1"}), E("index", kAvailable, {"p", "1.0.0"})},
       {"p@1.0.0/index/available"}},
      {"a leading v is the same version", {},
       {E("index", kAvailable, {"p", "v1.2.3"}), E("index", kAvailable, {"p", "1.2.3"})},
       {"p@v1.2.3/index/available"}},
      {"an invalid version keeps the first (1.0 first)", {},
       {E("index", kAvailable, {"p", "1.0"}), E("index", kAvailable, {"p", "2.0.0"})}, {"p@1.0/index/available"}},
      {"an invalid version keeps the first (2.0.0 first)", {},
       {E("index", kAvailable, {"p", "2.0.0"}), E("index", kAvailable, {"p", "1.0"})},
       {"p@2.0.0/index/available"}},
      {"ids sorted by bytes", {E("local", kInstalled, {"b", "1.0.0"}), E("local", kInstalled, {"A", "1.0.0"})},
       {E("index", kAvailable, {"a", "1.0.0"})},
       {"A@1.0.0/local/installed", "a@1.0.0/index/available", "b@1.0.0/local/installed"}},
  };
  for (const Case& c : cases) {
    // The local source comes first, as the order decides which of two equal entries is met first.
    Service s = Make({std::make_shared<FakeSource>("local", c.local), std::make_shared<FakeSource>("index", c.index)});
    ListResult got = s.List(base::Context::Background());
    EXPECT_FALSE(got.Err) << c.name;
    EXPECT_EQ(Ids(got.Value), c.want) << c.name;
  }
}

TEST(CatalogTest, IncompatibilityIsDecidedAfterTheMerge) {
  // One entry for each outcome: "a" states nothing and fits, "b" has the wrong protocol, "c" has
  // both the wrong target and the wrong protocol, and "d" is on disk for another target while the
  // index offers a version without that limit.
  Service s = Make({std::make_shared<FakeSource>(
                        "local", std::vector<Entry>{E("local", kInstalled, {"a", "1.0.0", {}, 0}),
                                                    E("local", kInstalled, {"b", "1.0.0", {}, 2}),
                                                    E("local", kInstalled, {"c", "1.0.0", {"desktop.flashcards"}, 2}),
                                                    E("local", kInstalled, {"d", "1.0.0", {"desktop.flashcards"}})}),
                    std::make_shared<FakeSource>("index", std::vector<Entry>{E("index", kAvailable, {"d", "2.0.0"})})});
  ListResult got = s.List(base::Context::Background());
  // Stops the test on a wrong count, because the lines below index the entries by their sorted
  // position.
  ASSERT_EQ(got.Value.Entries.size(), 4u);
  EXPECT_FALSE(got.Value.Entries[0].Incompatibility);
  EXPECT_EQ(got.Value.Entries[0].Requirements.Protocol, 1);
  ASSERT_TRUE(got.Value.Entries[1].Incompatibility);
  EXPECT_EQ(got.Value.Entries[1].Incompatibility->Reason, "protocol");
  EXPECT_EQ(got.Value.Entries[1].Incompatibility->Detail, "uses protocol 2, the application uses 1");
  ASSERT_TRUE(got.Value.Entries[2].Incompatibility);
  // Entry "c" fails on protocol as well, yet only the target is reported: the target is checked
  // first and one reason is given.
  EXPECT_EQ(got.Value.Entries[2].Incompatibility->Reason, "target");
  EXPECT_EQ(got.Value.Entries[2].Incompatibility->Detail, "runs in [desktop.flashcards], not in \"desktop.editor\"");
  // The incompatible entry on disk still hides the available one.
  EXPECT_EQ(got.Value.Entries[3].Source, "local");
  // Were incompatible entries dropped before the merge, "d" would be the index's 2.0.0, which
  // names no targets and would fit.
  EXPECT_TRUE(got.Value.Entries[3].Incompatibility);
}

TEST(CatalogTest, SourceErrorsComeWithTheListing) {
  const base::Error local_err = base::NewError("local broke");
  const base::Error index_err = base::NewError("index broke");
  // Listed again under each of the two error setups below, so that the entry count can be compared
  // with the same three.
  std::vector<Entry> three = {E("local", kInstalled, {"a", "1.0.0"}), E("local", kInstalled, {"b", "1.0.0"}),
                              E("local", kInstalled, {"c", "1.0.0"})};
  {
    Service s = Make({std::make_shared<FakeSource>("local", three),
                      std::make_shared<FakeSource>("index", std::vector<Entry>{}, index_err)});
    ListResult got = s.List(base::Context::Background());
    EXPECT_EQ(got.Value.Entries.size(), 3u);
    // The healthy local source adds no error, so the one found here belongs to the index.
    ASSERT_EQ(got.Value.Errors.size(), 1u);
    EXPECT_EQ(got.Value.Errors[0]->Source, "index");
    EXPECT_EQ(got.Err.Message(), "catalog source index: index broke");
    // The source's name is wrapped around the original error, not put in its place, so a caller
    // can still test for the cause.
    EXPECT_TRUE(base::Is(got.Err, index_err));
  }
  {
    Service s = Make({std::make_shared<FakeSource>("local", three, local_err),
                      std::make_shared<FakeSource>("index", std::vector<Entry>{}, index_err)});
    ListResult got = s.List(base::Context::Background());
    EXPECT_EQ(got.Value.Entries.size(), 3u);  // entries given with an error are kept
    // The joined message has one line per failed source, in the order the sources were given to
    // the service.
    EXPECT_EQ(got.Err.Message(), "catalog source local: local broke\ncatalog source index: index broke");
    std::vector<const SourceError*> found;
    // Digs the typed source errors out of the joined one, so that a caller can tell which source
    // failed without parsing the message.
    CollectSourceErrors(got.Err, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->Source, "local");
    EXPECT_EQ(found[1]->Source, "index");

    // Get of a missing id: NotInCatalog joined with the source errors.
    Lookup missing = s.Get(base::Context::Background(), "zz");
    EXPECT_FALSE(missing.Value);
    EXPECT_TRUE(base::Is(missing.Err, ErrNotInCatalog()));
    EXPECT_TRUE(missing.Err.Message().starts_with("plugin \"zz\": not found in the catalog\n"));
    // Emptied so that the count below covers only the errors inside the failed lookup.
    found.clear();
    CollectSourceErrors(missing.Err, found);
    EXPECT_EQ(found.size(), 2u);
    // Get of a listed id: the entry with the joined source errors.
    Lookup listed = s.Get(base::Context::Background(), "b");
    ASSERT_TRUE(listed.Value);
    EXPECT_EQ(listed.Value->ID, "b");
    // A lookup can hold both a value and an error. Callers must look at the value to learn whether
    // the plugin was found, as an error alone may only mean that some source was incomplete.
    EXPECT_TRUE(base::Is(listed.Err, local_err));
  }
}

TEST(CatalogTest, AnEndedContextGivesItsErrorAndNoEntries) {
  auto local = std::make_shared<FakeSource>("local", std::vector<Entry>{E("local", kInstalled, {"a", "1.0.0"})});
  Service s = Make({local});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the first call, so every call below starts with a context that has already
  // ended.
  cancel();
  ListResult got = s.List(ctx);
  EXPECT_TRUE(got.Value.Entries.empty());
  // Equality, not base::Is: the context's error comes back as it is, without a source's name
  // around it.
  EXPECT_EQ(got.Err, base::ErrCanceled());
  // The context is checked before a source is asked, so not even the first source is read.
  EXPECT_EQ(local->calls, 0);
  EXPECT_EQ(s.Get(ctx, "a").Err, base::ErrCanceled());
  EXPECT_EQ(s.FindByTabKind(ctx, "k").Err, base::ErrCanceled());
  auto install = s.PrepareInstall(ctx, "a");
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), base::ErrCanceled());
}

TEST(CatalogTest, FindByTabKind) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;  // "" for not found
  };
  // Each case gives its entries in an order that would yield the wrong answer if the first match
  // were simply taken, or if ids were compared before states. Being on disk, enabled or not, comes
  // first; the lowest id then decides among equals. An incompatible entry is no candidate, even
  // when it is the only one.
  const Case cases[] = {
      {"installed beats an available with a lower id",
       {E("index", kAvailable, {"a.p", "1.0.0", {}, 0, {"k"}}), E("local", kInstalled, {"b.q", "1.0.0", {}, 0, {"k"}})},
       "b.q"},
      {"both installed: the lowest id",
       {E("local", kInstalled, {"b.q", "1.0.0", {}, 0, {"k"}}), E("local", kInstalled, {"a.p", "1.0.0", {}, 0, {"k"}})},
       "a.p"},
      {"a disabled plugin can be the answer",
       {E("index", kAvailable, {"a.p", "1.0.0", {}, 0, {"k"}}), E("local", kDisabled, {"b.q", "1.0.0", {}, 0, {"k"}})},
       "b.q"},
      {"only available ones: the lowest id",
       {E("index", kAvailable, {"b.q", "1.0.0", {}, 0, {"k"}}), E("index", kAvailable, {"a.p", "1.0.0", {}, 0, {"k"}})},
       "a.p"},
      {"an incompatible entry is passed over", {E("local", kInstalled, {"a.p", "1.0.0", {}, 2, {"k"}})}, ""},
      {"no entry has the kind", {E("local", kInstalled, {"a.p", "1.0.0", {}, 0, {"other"}})}, ""},
  };
  for (const Case& c : cases) {
    // A single source gives entries of both kinds, which works because each entry carries its own
    // source name and state.
    Service s = Make({std::make_shared<FakeSource>("local", c.entries)});
    Lookup got = s.FindByTabKind(base::Context::Background(), "k");
    // The not-found message names the kind that was asked for, and has no further lines because
    // the source reported no error.
    if (c.want.empty()) {
      EXPECT_FALSE(got.Value) << c.name;
      EXPECT_TRUE(base::Is(got.Err, ErrNotInCatalog())) << c.name;
      EXPECT_EQ(got.Err.Message(), "tab kind \"k\": not found in the catalog") << c.name;
    } else {
      ASSERT_TRUE(got.Value) << c.name;
      EXPECT_EQ(got.Value->ID, c.want) << c.name;
      EXPECT_FALSE(got.Err) << c.name;
    }
  }
}

TEST(CatalogTest, PrepareInstallOnlyChecks) {
  // The source also reports an error, so that the successful case below shows what a partly failed
  // listing does to an install.
  Service s = Make({std::make_shared<FakeSource>(
      "local", std::vector<Entry>{E("local", kDisabled, {"d", "1.0.0"}),
                                  E("index", kAvailable, {"f", "1.0.0", {"desktop.flashcards"}}),
                                  E("index", kAvailable, {"ok", "1.0.0"})},
      base::NewError("partly broken"))});
  auto disabled = s.PrepareInstall(base::Context::Background(), "d");
  ASSERT_FALSE(disabled);
  // Disabled still means present in a plugin folder, so installing is refused just as for an
  // enabled plugin.
  EXPECT_TRUE(base::Is(disabled.error(), ErrAlreadyOnDisk()));
  EXPECT_EQ(disabled.error().Message(), "plugin \"d\": plugin is already on disk");

  auto flash = s.PrepareInstall(base::Context::Background(), "f");
  ASSERT_FALSE(flash);
  // The same plugin would be listed, only marked; preparing an install turns that mark into an
  // error, with its reason and detail in the message.
  EXPECT_TRUE(base::Is(flash.error(), manifest::ErrIncompatible()));
  EXPECT_EQ(flash.error().Message(),
            "plugin \"f\": plugin is incompatible with the application: target: runs in [desktop.flashcards], not in "
            "\"desktop.editor\"");

  auto ok = s.PrepareInstall(base::Context::Background(), "ok");
  // Succeeds in spite of the source's error: once the entry is found and fits, trouble elsewhere
  // in the listing does not block it.
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->ID, "ok");

  auto missing = s.PrepareInstall(base::Context::Background(), "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotInCatalog()));
}

TEST(CatalogTest, TheTargetMustNotBeBlank) {
  // White space alone counts as blank too, so the check is for content and not merely for an empty
  // string.
  for (const char* blank : {"", "  \t"}) {
    auto s = Service::New(Config{blank, {}, "", ""});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), ErrNoCatalogTarget());
  }
  // Kept as given: a trailing blank makes every entry that names targets incompatible.
  Service s = Make({std::make_shared<FakeSource>(
                       "local", std::vector<Entry>{E("local", kInstalled, {"a", "1.0.0", {"desktop.editor"}}),
                                                   E("local", kInstalled, {"b", "1.0.0"})})},
                   "desktop.editor ");
  ListResult got = s.List(base::Context::Background());
  EXPECT_TRUE(got.Value.Entries[0].Incompatibility);
  // Entry "b" names no targets, so there is nothing to compare and it fits whatever the
  // application's target is.
  EXPECT_FALSE(got.Value.Entries[1].Incompatibility);
}

TEST(CatalogTest, EveryCallListsAfresh) {
  auto local = std::make_shared<FakeSource>("local", std::vector<Entry>{E("local", kInstalled, {"a", "1.0.0"})});
  Service s = Make({local});
  (void)s.List(base::Context::Background());
  (void)s.Get(base::Context::Background(), "a");
  // One call from List and one from Get. A listing kept between calls would leave this at 1, and a
  // plugin added on disk in the meantime would go unseen.
  EXPECT_EQ(local->calls, 2);
}

}  // namespace
}  // namespace quorl::plugin::catalog::catalog
