/*
 * Covers parsing of content types, mask matching, rank validity and the choice of a default
 * handler. The parse and match tests fix the rules on masks that the table of handler choices then
 * relies on.
 */
#include "shared/note/domain/handlers.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace quorl::shared::note::domain {
namespace {

TEST(ContentTypeTest, Parse) {
  EXPECT_EQ(ParseContentType("  Text/Markdown ").value(), ContentType("text/markdown"));
  EXPECT_EQ(ParseContentType("*/*").value(), ContentType("*/*"));
  EXPECT_EQ(ParseContentType("image/*").value(), ContentType("image/*"));
  EXPECT_EQ(ParseContentType("application/vnd.ms-excel+xml").value(), ContentType("application/vnd.ms-excel+xml"));
  // Each entry breaks one rule: a missing slash or half, a mask in the type half alone, a leading
  // dash, an inner space, a second slash, or nothing at all.
  for (const char* bad : {"text", "text/", "/plain", "*/plain", "*/", "-x/y", "x/-y", "te xt/plain", "text/pl ain",
                          "text/plain/x", "**/*", ""}) {
    const auto r = ParseContentType(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(base::Is(r.error(), ErrInvalidContentType()));
  }
  // The message quotes the text as given, not its lower-cased form.
  EXPECT_EQ(ParseContentType("Bad Type").error().Message(), "invalid content type: \"Bad Type\"");
  // A name may have 127 characters at most, so these two lines sit on either side of the limit.
  EXPECT_TRUE(ParseContentType(std::string(127, 'a') + "/b").has_value());
  EXPECT_FALSE(ParseContentType(std::string(128, 'a') + "/b").has_value());
}

TEST(ContentTypeTest, Matches) {
  const ContentType mask("image/*");
  EXPECT_TRUE(mask.IsMask());
  EXPECT_TRUE(ContentType("*/*").IsMask());
  EXPECT_FALSE(ContentType("image/png").IsMask());
  EXPECT_TRUE(mask.Matches(ContentType("image/png")));
  EXPECT_FALSE(mask.Matches(ContentType("image/*")));
  EXPECT_FALSE(mask.Matches(ContentType("imagex/png")));
  EXPECT_FALSE(mask.Matches(ContentType("text/plain")));
  EXPECT_TRUE(ContentType("*/*").Matches(ContentType("image/*")));
  EXPECT_TRUE(ContentType("*/*").Matches(ContentType("text/plain")));
  EXPECT_TRUE(ContentType("text/plain").Matches(ContentType("text/plain")));
  EXPECT_FALSE(ContentType("text/plain").Matches(ContentType("text/html")));
}

TEST(HandlerRankTest, IsValid) {
  EXPECT_TRUE(HandlerRank("default").IsValid());
  EXPECT_TRUE(HandlerRank("alternate").IsValid());
  // Ranks are compared exactly, with no case folding, and an empty rank is not taken as the
  // default.
  EXPECT_FALSE(HandlerRank("Default").IsValid());
  EXPECT_FALSE(HandlerRank().IsValid());
}

// Builds a handler in one line; the rank is "default" unless a case needs another, since other
// ranks are never chosen.
ContentHandler H(const char* plugin, const char* id, const char* type, const char* rank = "default") {
  return ContentHandler{plugin, id, ContentType(type), HandlerRank(rank)};
}

// Every case asks for "image/png". In the first two the more specific handler has the larger
// plugin id and comes last, so neither id order nor list order could give the expected answer.
TEST(ChooseHandlerTest, Table) {
  struct Case {
    std::string name;
    std::vector<ContentHandler> handlers;
    std::string plugin;  // empty: none
    std::string id;
  };
  const Case cases[] = {
      {"exact beats mask", {H("a.mask", "m", "image/*"), H("z.exact", "e", "image/png")}, "z.exact", "e"},
      {"mask beats any", {H("a.any", "x", "*/*"), H("z.mask", "m", "image/*")}, "z.mask", "m"},
      {"smaller plugin id", {H("b.p", "1", "image/*"), H("a.p", "2", "image/*")}, "a.p", "2"},
      {"smaller handler id", {H("p", "b", "image/*"), H("p", "a", "image/*")}, "p", "a"},
      {"alternate never default", {H("p", "a", "image/png", "alternate")}, "", ""},
      {"no match", {H("p", "a", "text/*")}, "", ""},
      {"none", {}, "", ""},
  };
  for (const Case& c : cases) {
    const auto [handler, ok] = ChooseHandler(ContentType("image/png"), c.handlers);
    // With no match the returned handler is a default one, so its ids equal the empty strings of
    // the case.
    EXPECT_EQ(ok, !c.plugin.empty()) << c.name;
    EXPECT_EQ(handler.PluginID, c.plugin) << c.name;
    EXPECT_EQ(handler.ID, c.id) << c.name;
  }
}

}  // namespace
}  // namespace quorl::shared::note::domain
