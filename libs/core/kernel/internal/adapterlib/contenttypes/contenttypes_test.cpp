/*
 * Checks the lookup through ContentTypes, with hand-made plugins and the built-in table. The main
 * case asks before and after a table is set, then changes the plugin set in place to see cached
 * answers replaced. The second covers a plugin that is not enabled.
 */
#include "core/kernel/internal/adapterlib/contenttypes/contenttypes.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::internal::adapterlib::contenttypes {
namespace {

using quorl::plugin::catalog::manifest::Reader;
using shared::note::domain::HandlerRank;

std::shared_ptr<const domain::contenttype::Table> Builtin() {
  // Parsed once and shared by the tests, which only read it.
  static const auto table =
      std::make_shared<const domain::contenttype::Table>(domain::contenttype::Table::Parse(domain::contenttype::OwnGlobs()));
  return table;
}

Discovered ReaderPlugin(const std::string& id, const std::string& version, std::vector<Reader> readers) {
  Discovered plugin;
  plugin.Manifest.ID = id;
  plugin.Manifest.Version = version;
  plugin.Manifest.Contributes.Readers = std::move(readers);
  return plugin;
}

TEST(ContentTypesTest, TheSmallerPluginIdOpensAContestedTypeByDefault) {
  std::vector<Discovered> enabled = {
      ReaderPlugin("a.pdf", "1.0.0", {{"view", {ContentType("application/pdf")}, HandlerRank("default")}}),
      ReaderPlugin("b.pdf", "1.0.0",
                   {{"view", {ContentType("application/pdf")}, HandlerRank("default")},
                    {"books", {ContentType("application/epub+zip")}, HandlerRank("default")},
                    {"other", {ContentType("text/markdown")}, HandlerRank("alternate")}}),
  };
  // Captures by reference, so later edits to enabled show up in the next call.
  ContentTypes types([&] { return enabled; });
  EXPECT_EQ(types.GetContentType("x.pdf").str(), "application/octet-stream");  // no table yet
  types.SetContentTypeTable(Builtin());
  EXPECT_EQ(types.GetContentType("x.pdf").str(), "application/pdf");
  EXPECT_EQ(types.ListReaderInfos(enabled[0].Manifest), (std::vector<ReaderInfo>{{"view", {"pdf"}}}));
  // The view reader gets nothing because a.pdf already won "pdf". The other reader, ranked
  // alternate, gets nothing either, though its type has three extensions.
  EXPECT_EQ(types.ListReaderInfos(enabled[1].Manifest),
            (std::vector<ReaderInfo>{{"view", {}}, {"books", {"epub"}}, {"other", {}}}));
  EXPECT_EQ(types.ListExtensions(ContentType("text/markdown")), (std::vector<std::string>{"markdown", "md", "mkd"}));

  // Another plugin set (a version changed) is computed afresh.
  enabled[0].Manifest.Contributes.Readers.clear();
  // The new version changes the cache key, so the lists are rebuilt. With a.pdf's reader gone,
  // "pdf" passes to b.pdf.
  enabled[0].Manifest.Version = "1.0.1";
  EXPECT_EQ(types.ListReaderInfos(enabled[1].Manifest),
            (std::vector<ReaderInfo>{{"view", {"pdf"}}, {"books", {"epub"}}, {"other", {}}}));
  EXPECT_TRUE(types.ListReaderInfos(enabled[0].Manifest).empty());
}

TEST(ContentTypesTest, IsTakingFileAnswersTrueForAPluginThatIsNotEnabled) {
  ContentTypes types([] { return std::vector<Discovered>{}; });
  types.SetContentTypeTable(Builtin());
  // The enabled list is empty, so the search finds no manifest to ask and falls through to true.
  EXPECT_TRUE(types.IsTakingFile("off.p", "a.pdf", {}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapterlib::contenttypes
