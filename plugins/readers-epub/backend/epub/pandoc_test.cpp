// A book that pandoc makes (EPUB 3, navigation document with a landmarks
// nav beside its table of contents, and an NCX), checked by epubcheck
// before it is read.
#include <gtest/gtest.h>

#include "base/context.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/epub/navigation/navigation.h"
#include "readers-epub/backend/epub/testing/samples.h"

namespace quorl::plugins::readers_epub::backend::epub {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PandocTest, AValidatedPandocBook) {
  const fs::path dir = fs::path(QUORL_BINARY_DIR) / "test-tmp" / "pandoc book";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "book.md") << "---\ntitle: Pandoc Book\nlang: en\n---\n\n# First chapter\n\nSome *text* "
                                    "here.\n\n## A section\n\nMore text.\n\n# Second chapter\n\nThe end.\n";
  const std::string q = "'" + dir.string() + "/";
  ASSERT_EQ(std::system(("pandoc " + q + "book.md' -o " + q + "book.epub'").c_str()), 0);
  ASSERT_EQ(std::system(("java -jar /usr/share/java/epubcheck.jar --quiet " + q + "book.epub' >" + q +
                         "check.txt' 2>&1")
                            .c_str()),
            0)
      << Slurp(dir / "check.txt");

  auto book = Book::Read(base::Context::Background(), Slurp(dir / "book.epub"));
  ASSERT_TRUE(book.has_value()) << book.error().Message();
  const Book& b = **book;
  EXPECT_EQ(b.Title(), "Pandoc Book");
  std::vector<std::string> titles;
  for (const text::Part& p : b.Parts()) titles.push_back(p.Title);
  // From the NCX, whose entry for the navigation document (not in the spine) places nowhere.
  EXPECT_EQ(titles, (std::vector<std::string>{"Pandoc Book", "First chapter", "A section", "Second chapter"}));
  // The navigation document's table of contents, not its landmarks.
  auto nav = b.ReadEntry("EPUB/nav.xhtml");
  ASSERT_TRUE(nav.has_value());
  const auto entries = navigation::ReadNavDocument(*nav, "EPUB");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (text::Entry{"First chapter", "EPUB/text/ch001.xhtml#first-chapter"}));
  EXPECT_EQ(entries[2].Title, "Second chapter");
  const size_t end = b.Text().find("The end.");
  ASSERT_NE(end, std::string::npos);
  const auto id = b.GetCFI(static_cast<int64_t>(end));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(b.FindOffset(*id), static_cast<int64_t>(end));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub
