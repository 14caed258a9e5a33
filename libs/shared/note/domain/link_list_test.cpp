/*
 * Puts links into a LinkList and checks that they come back unchanged. Make builds each link from
 * strings, and a plain vector of the same links serves as the expected value. Comparing list and
 * vector directly works because a vector converts to a LinkList implicitly. The cases cover
 * reading, equality and changes in the middle or at the end.
 */
#include "shared/note/domain/link_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::shared::note::domain {
namespace {

using ::testing::ElementsAre;

Link Make(std::string scheme, std::string value, std::string role, std::string type = {}, std::string why = {},
          std::string label = {}, std::string marker = {}) {
  return Link{.Target = Address{std::move(scheme), std::move(value)},
              .Role = LinkRole(role),
              .Type = std::move(type),
              .Why = std::move(why),
              .Label = std::move(label),
              .Marker = LinkMarker(marker)};
}

// Links whose texts are common words, written ones, empty ones and long
// ones (lengths past one byte of their own) all read back as they were put.
TEST(LinkListTest, ReadsBackEveryLinkAsPut) {
  // The 70000-byte text has a length that does not fit in 16 bits (65535 at most), so longer
  // length forms are exercised too.
  const std::vector<Link> links = {
      Make(kSchemeName, "Note", kRoleRef),
      Make(kSchemeNote, "01HZX5V3K9M2Q7W8E4R6T1Y0ZP", kRoleParent, "cites", "because", "see", kMarkerArrow),
      Make("https", "example.org/a", kRoleAttachment),
      Make("x-custom", "thing", "owner", "", "", "", "dotted"),
      Make("", "", ""),
      Make(kSchemeName, std::string(300, 'v'), kRoleJump, std::string(200, 't'), std::string(70000, 'w'), "l"),
      Make(kSchemeName, "Note", kRoleRef),  // the same again stays
      Make("http", "q", kRoleChild, "", "why only"),
  };
  const LinkList list(links);
  // ASSERT rather than EXPECT, since the loop indexes the list up to links.size().
  ASSERT_EQ(list.size(), links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(list[i], links[i]) << i;
    EXPECT_EQ(list.SchemeAt(i), links[i].Target.Scheme) << i;
    EXPECT_EQ(list.ValueAt(i), links[i].Target.Value) << i;
  }
  EXPECT_EQ(list.ToVector(), links);
  EXPECT_EQ(list, links);
  EXPECT_EQ(LinkList(list), list);
  std::vector<Link> read;
  // The iterator yields a temporary Link; the const reference keeps it alive for the loop body.
  for (const Link& link : list) read.push_back(link);
  EXPECT_EQ(read, links);
}

TEST(LinkListTest, EqualOnlyWithTheSameLinksInTheSameOrder) {
  const Link a = Make(kSchemeName, "A", kRoleRef);
  const Link b = Make(kSchemeName, "B", kRoleRef);
  const Link a_typed = Make(kSchemeName, "A", kRoleRef, "t");
  EXPECT_EQ((LinkList{a, b}), (std::vector<Link>{a, b}));
  EXPECT_NE((LinkList{a, b}), (std::vector<Link>{b, a}));
  // The pairs from here differ in one respect each: type, number of links, then scheme.
  EXPECT_NE((LinkList{a}), (LinkList{a_typed}));
  EXPECT_NE((LinkList{a}), (LinkList{a, a}));
  EXPECT_NE((LinkList{Make("note", "A", kRoleRef)}), (LinkList{a}));
  EXPECT_EQ(LinkList(), std::vector<Link>{});
}

TEST(LinkListTest, ChangesKeepTheOtherLinks) {
  const Link a = Make(kSchemeName, "A", kRoleRef);
  const Link b = Make("https", "b.org", kRoleJump, "t");
  const Link c = Make(kSchemeNote, "C", kRoleChild, "", "w", "", kMarkerArrow);
  LinkList list{a, c};
  // The inserted range lives in its own vector: insert cuts the list at pos before it reads first,
  // so the range must not come from the list itself.
  const std::vector<Link> more = {b, b};
  list.insert(list.begin() + 1, more.begin(), more.end());
  EXPECT_THAT(list, ElementsAre(a, b, b, c));
  // c has other texts than the b it replaces, and the links after it must still read back.
  list.Set(1, c);
  EXPECT_THAT(list, ElementsAre(a, c, b, c));
  list.push_back(a);
  list.insert(list.end(), more.begin(), more.begin() + 1);
  EXPECT_THAT(list, ElementsAre(a, c, b, c, a, b));
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_back(b);
  EXPECT_THAT(list, ElementsAre(b));
}

}  // namespace
}  // namespace quorl::shared::note::domain
