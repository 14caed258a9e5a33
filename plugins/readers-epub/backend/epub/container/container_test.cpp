/*
 * Builds small EPUB archives in memory and checks which package path and which encrypted paths are
 * read from them. Each test passes its file list through Files, which zips and indexes it, so the
 * functions run against a real archive index rather than a substitute. Container supplies the XML
 * around the rootfile elements that vary between cases.
 */
#include "readers-epub/backend/epub/container/container.h"

#include <gtest/gtest.h>

#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace quorl::plugins::readers_epub::backend::epub::container {
namespace {

// Gives null when the archive cannot be indexed, which a test can assert on before using it.
std::unique_ptr<archive::Index> Files(std::vector<std::pair<std::string, std::string>> files) {
  auto index = archive::Index::Create(testing::WriteEpub(files));
  return index ? std::move(*index) : nullptr;
}

// The argument is inserted as raw XML, so a case can hold several rootfile elements or one with an
// empty path.
std::string Container(std::string_view rootfiles) {
  return "<container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>" +
         std::string(rootfiles) + "</rootfiles></container>";
}

// In the second case the empty path is skipped despite its media type, "x.pdf" is kept as a
// fallback, and the third element wins; its path "/OEBPS//c.opf" also loses the leading and the
// doubled slash. In the last case no element has the package type, so the first one named is
// returned.
TEST(ContainerTest, PackagePath) {
  struct Case {
    std::string rootfiles, want;
  } cases[] = {
      {"<rootfile full-path='a/b.opf' media-type='application/oebps-package+xml'/>", "a/b.opf"},
      // The package media type wins over an earlier rootfile; empty paths are skipped.
      {"<rootfile full-path='' media-type='application/oebps-package+xml'/>"
       "<rootfile full-path='x.pdf' media-type='application/pdf'/>"
       "<rootfile full-path='/OEBPS//c.opf' media-type='application/oebps-package+xml'/>",
       "OEBPS/c.opf"},
      {"<rootfile full-path='first.opf' media-type='text/plain'/><rootfile full-path='second.opf'/>", "first.opf"},
  };
  for (const auto& c : cases) {
    auto files = Files({{"META-INF/container.xml", Container(c.rootfiles)}});
    ASSERT_TRUE(files);
    auto path = ReadPackagePath(*files);
    ASSERT_TRUE(path.has_value()) << c.rootfiles << ": " << path.error().Message();
    EXPECT_EQ(*path, c.want);
  }
}

TEST(ContainerTest, Failures) {
  auto none = Files({{"OEBPS/content.opf", "<package/>"}});
  auto missing = ReadPackagePath(*none);
  ASSERT_FALSE(missing.has_value());
  // A missing file gives the plain error, with nothing wrapped around it.
  EXPECT_EQ(missing.error(), ErrNoContainer());

  auto empty = Files({{"META-INF/container.xml", Container("<rootfile full-path=''/>")}});
  auto no_rootfile = ReadPackagePath(*empty);
  ASSERT_FALSE(no_rootfile.has_value());
  EXPECT_TRUE(base::Is(no_rootfile.error(), ErrNoContainer()));
  EXPECT_EQ(no_rootfile.error().Message(), "epub: no META-INF/container.xml: it names no rootfile");

  // The file exists but holds no XML element, so decoding fails. The result must still match
  // ErrNoContainer through Is, yet differ from it, because it also carries the decoder's error.
  auto blank = Files({{"META-INF/container.xml", "   "}});
  auto undecodable = ReadPackagePath(*blank);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(base::Is(undecodable.error(), ErrNoContainer()));
  EXPECT_NE(undecodable.error(), ErrNoContainer());
}

// The elements carry an "enc:" prefix here, while the reader asks for them without one. The second
// URI loses its leading slash and has "%20" decoded to a space, giving the name as the archive
// would hold it, and the empty URI adds nothing.
TEST(ContainerTest, EncryptedPaths) {
  auto files = Files({{"META-INF/encryption.xml",
                       "<encryption xmlns='urn:oasis:names:tc:opendocument:xmlns:container' "
                       "xmlns:enc='http://www.w3.org/2001/04/xmlenc#'>"
                       "<enc:EncryptedData><enc:CipherData><enc:CipherReference URI='OEBPS/fonts/a.otf'/>"
                       "</enc:CipherData></enc:EncryptedData>"
                       "<enc:EncryptedData><enc:CipherData><enc:CipherReference URI='/OEBPS/fonts/b%20c.otf'/>"
                       "<enc:CipherReference URI=''/></enc:CipherData></enc:EncryptedData></encryption>"}});
  EXPECT_EQ(ReadEncryptedPaths(*files), (std::set<std::string>{"OEBPS/fonts/a.otf", "OEBPS/fonts/b c.otf"}));
  // An archive without encryption.xml gives an empty set, not an error.
  auto plain = Files({{"a", "b"}});
  EXPECT_TRUE(ReadEncryptedPaths(*plain).empty());
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::container
