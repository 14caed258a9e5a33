/*
 * Tests the splitting of documents into entries, then the layering of user files over a shipped
 * set. The second part needs a concrete set, so a small Profiles class derives from Set and
 * supplies the Layer and kEntries that WithUserProfiles calls for each file. Its entries are plain
 * JSON strings, which keeps the decoding out of the way.
 */
#include "plugin/engines/profiles/profiles.h"

#include <gtest/gtest.h>

namespace quorl::plugin::engines::profiles {
namespace {

// Has just the fields that Set reads: id, aliases and tier.
struct P {
  std::string id;
  std::vector<std::string> aliases;
  std::string tier;
};

TEST(EntriesTest, AnArrayIsItsElementsAnyOtherValueItself) {
  const struct {
    std::string_view doc;
    EntriesOptions options;
    std::vector<std::string_view> want;
    // empty: accepted; "?": refused with whatever message the JSON scanner gives
    std::string error;
  } cases[] = {
      {R"( {"id":"a"} )", {}, {R"({"id":"a"})"}, ""},
      {R"([ {"id":"a"} , {"id":"b"} ])", {}, {R"({"id":"a"})", R"({"id":"b"})"}, ""},
      {" [ ] ", {}, {}, ""},
      {R"([{"id":"a"}] x)", {}, {}, "json: invalid profile document"},
      // what follows an empty array: read on, or the end
      {"[] [1]", {.IsEmptyArrayFinal = true}, {}, ""},
      {"[] [1]", {}, {}, "?"},
  };
  for (const auto& c : cases) {
    auto got = Entries(c.doc, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.doc << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.doc;
    } else {
      ASSERT_FALSE(got) << c.doc;
      if (c.error != "?") {
        EXPECT_EQ(got.error().Message(), c.error) << c.doc;
      }
    }
  }
}

// An entry "id" adds or renames, "!" fails.
class Profiles final : public Set<P, Profiles> {
 public:
  // Put is protected in Set, so a set can be filled only from within a derived class.
  static Profiles Of(const std::vector<P>& ps) {
    Profiles out;
    for (const P& p : ps) out.Put(p);
    return out;
  }
  base::Result<P> GetLocal(std::string_view name) const { return Select(name, name); }
  const P* Named(std::string_view name) const { return Find(name); }

 private:
  // Lets the base class reach the private kEntries and Layer.
  friend Set;
  static constexpr EntriesOptions kEntries{};
  static base::Result<P> Layer(const Profiles& into, std::string_view entry) {
    if (entry == "\"!\"") return base::Fail(base::NewError("bad entry"));
    // Drops the quotes by position and undoes no escapes, so an entry must be a quoted string: "c"
    // in quotes gives c.
    std::string id(entry.substr(1, entry.size() - 2));
    // Find also knows aliases and ignores case, so the entry "A" reaches Org/Model-A through its
    // alias a. The result keeps that identity, and Put then replaces the profile in its place.
    if (const P* over = into.Find(id)) return P{over->id, {"again"}, over->tier};
    return P{id, {}, ""};
  }
};

TEST(SetTest, FilesLayerWholeOrNotAtAllAndNamesSelectInAnyCase) {
  const Profiles shipped = Profiles::Of({{"Org/Model-A", {"a"}, "default"}, {"org/b", {}, ""}});
  std::vector<std::string> reported;
  Report report = [&](const std::string& path, const base::Error& err) {
    reported.push_back(path + ": " + err.Message());
  };
  // one.json adds c and gives Org/Model-A the alias again. two.json puts d into its trial copy,
  // but the failing "!" discards that copy. three.json never closes its array, so it fails before
  // any entry is layered.
  const Profiles set = shipped.WithUserProfiles(
      "/home/p", {{"one.json", R"(["c", "A"])"}, {"two.json", R"(["d", "!"])"}, {"three.json", "[1"}}, report);
  EXPECT_EQ(set.Order(), (std::vector<std::string>{"Org/Model-A", "org/b", "c"}));
  ASSERT_NE(set.Named("AGAIN"), nullptr);
  EXPECT_EQ(set.Named("again")->id, "Org/Model-A");
  EXPECT_EQ(set.Named("d"), nullptr) << "a file that fails adds none of its entries";
  EXPECT_EQ(set.Named(" a"), nullptr) << "the caller trims";
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], "two.json: bad entry");
  EXPECT_TRUE(reported[1].starts_with("three.json: ")) << reported[1];
  // Only Org/Model-A has a tier, and Layer carried it over when the profile was replaced.
  EXPECT_EQ(set.GetCurated().size(), 1u);
  EXPECT_EQ(shipped.Order().size(), 2u) << "the set layered over is unchanged";

  auto missing = set.GetLocal(" zz ");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNoProfile()));
  EXPECT_EQ(missing.error().Message(),
            "no profile for the model \" zz \": add a profile for it as a .json file in /home/p, or choose one of "
            "Org/Model-A, org/b, c");
  // The user's folder is set on the layered copy alone, so the shipped set names the general place
  // instead.
  EXPECT_EQ(shipped.GetLocal("zz").error().Message(),
            "no profile for the model \"zz\": add a profile for it as a .json file in the profiles folder of the "
            "plugin data directory, or choose one of Org/Model-A, org/b");
}

}  // namespace
}  // namespace quorl::plugin::engines::profiles
