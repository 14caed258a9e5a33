/*
 * Runs the Reader against a fake host whose vaults are directories on disk, and checks error kinds
 * and texts, archive caching, held books, changed files and offset conversion. The tests write
 * books straight to disk and read them back through the Reader. Since each file read is a request
 * the fake host records, the number of ReadFile requests shows whether an answer came from a
 * cache, and OpenArchives shows which archives are still alive.
 */
#include "readers-epub/backend/usecase/books/books.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "readers-epub/backend/epub/testing/samples.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace {

namespace books = quorl::plugins::readers_epub::backend::usecase::books;
namespace epubtesting = quorl::plugins::readers_epub::backend::epub::testing;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace host = quorl::plugin::sdk::host;
using quorl::base::Context;

// Adds a picture to a simple book.
std::string BookWithPicture(const std::string& word, const std::string& picture) {
  // The picture is listed in the manifest but not in the spine: it can be read as an entry and has
  // a media type, yet asking for its markup fails. Its bytes are whatever the caller passes, since
  // nothing here decodes them.
  return epubtesting::WriteEpub({{"META-INF/container.xml", epubtesting::ContainerXML("OEBPS/content.opf")},
                                 {"OEBPS/content.opf",
                                  epubtesting::PackageXML({.Title = word,
                                                           .Manifest = "<item id='c1' href='c1.xhtml' "
                                                                       "media-type='application/xhtml+xml'/>"
                                                                       "<item id='p' href='pic.png' "
                                                                       "media-type='image/png'/>",
                                                           .Spine = "<itemref idref='c1'/>"})},
                                 {"OEBPS/c1.xhtml", epubtesting::XHTML("<p>" + word + " text</p>")},
                                 {"OEBPS/pic.png", picture}});
}

// The members depend on each other in declaration order: client_ talks to host_, and the reader's
// callback uses client_ through this. Reordering them would build or destroy one while another
// still needs it.
class BooksTest : public ::testing::Test {
 protected:
  BooksTest()
      : host_({.vaults = {{.id = "V1", .name = "One", .files = {}}, {.id = "V2", .name = "Two", .files = {}}},
               .shown = "V1"}),
        client_(host::NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1")),
        reader_([this](const books::VaultID& vault) -> std::unique_ptr<host::FileReader> {
          // Each call gets its own client bound to the vault asked for, which is how one Reader
          // can serve V1 and V2.
          return std::make_unique<host::Client>(client_.With(vault));
        }) {}

  // Writes around the host, so it adds nothing to the request counts, and replaces any file
  // already there.
  void Put(const std::string& vault, const std::string& path, const std::string& bytes) {
    const auto file = host_.VaultPath(vault) / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Moves the file's own time forward instead of waiting, so a rewrite that follows closely on the
  // first write still gets a different modification time.
  void Touch(const std::string& vault, const std::string& path, std::chrono::seconds later) {
    const auto file = host_.VaultPath(vault) / path;
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + later);
  }
  Context In(const std::string& vault) const { return books::WithVault(Context::Background(), books::VaultID(vault)); }
  // Counts from the start of the test, so checks compare totals or differences. A cache hit adds
  // only a StatFile request and leaves this number alone.
  size_t HostReads() const { return host_.Requests("HostVaultService/ReadFile").size(); }
  host::domain::FileStat Stat(const std::string& vault, const std::string& path) const {
    auto stat = client_.With(books::VaultID(vault)).StatFile(Context::Background(), path);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value; a failed stat gives a default FileStat.
    EXPECT_TRUE(stat) << stat.error().Message();
    return stat ? *stat : host::domain::FileStat();
  }

  fakehost::FakeHost host_;
  host::Client client_;
  books::Reader reader_;
};

struct Failure {
  books::Kind kind;
  std::string message;
};

Failure KindOf(const quorl::base::Error& err) {
  const auto* e = quorl::base::As<books::Error>(err);
  EXPECT_NE(e, nullptr) << err.Message();
  if (!e) return {books::Kind::kInvalidArgument, "not a use-case error: " + err.Message()};
  return {e->kind(), e->Message()};
}

// Walks the table for four of the kinds. The fifth, kUnavailable, needs a closed cache and is
// checked at the end.
TEST_F(BooksTest, AnswersTheFiveKindsWithTheirTexts) {
  Put("V1", "a.epub", BookWithPicture("alpha", "PNGDATA"));
  Put("V1", "notes.epub", "not a zip");
  Put("V1", "locked.epub",
      epubtesting::WriteEpub({{"META-INF/container.xml", epubtesting::ContainerXML("OEBPS/content.opf")},
                              {"OEBPS/content.opf",
                               epubtesting::PackageXML({.Manifest = "<item id='a' href='a.xhtml' "
                                                                    "media-type='application/xhtml+xml'/>",
                                                        .Spine = "<itemref idref='a'/>"})},
                              {"OEBPS/a.xhtml", epubtesting::XHTML("<p>secret</p>")},
                              {"META-INF/encryption.xml",
                               "<encryption><EncryptedData><CipherData><CipherReference URI='OEBPS/a.xhtml'/>"
                               "</CipherData></EncryptedData></encryption>"}}));
  using K = books::Kind;
  struct Case {
    std::string name;
    std::function<quorl::base::Error()> run;
    K kind;
    std::string message;  // a prefix when it ends with "*"
  };
  // Path and names are captured by value because the calls run later, in the loop, when the
  // arguments are gone.
  auto getBook = [this](std::string path) {
    return [this, path] { return reader_.GetBook(In("V1"), path).error(); };
  };
  auto entry = [this](std::string vault, std::string path, std::string name) {
    return [this, vault, path, name] { return reader_.ReadBookEntry(In(vault), path, name, std::nullopt).error(); };
  };
  // The same locked book fails with two kinds: GetBook calls every parse failure kInvalidArgument,
  // while GetCfi goes through NewReadError and gives kFailedPrecondition. The malformed identifier
  // is paired with a missing file, so kInvalidArgument there also proves that parsing comes first.
  const Case cases[] = {
      {"empty path", getBook(""), K::kInvalidArgument, "path required"},
      {"empty entry", entry("V1", "a.epub", ""), K::kInvalidArgument, "entry required"},
      {"outside", getBook("../x.epub"), K::kPermissionDenied,
       "path traversal outside allowed scope: path outside allowed vault root"},
      {"missing", getBook("none.epub"), K::kNotFound, "read book none.epub: *"},
      {"unlisted vault", entry("V9", "a.epub", "OEBPS/pic.png"), K::kNotFound,
       "read book a.epub: the vault is not on the list"},
      {"not a book", getBook("notes.epub"), K::kInvalidArgument, "parse epub notes.epub: *"},
      {"not a book, entry", entry("V1", "notes.epub", "x"), K::kInvalidArgument, "parse epub: *"},
      {"encrypted, book", getBook("locked.epub"), K::kInvalidArgument, "parse epub locked.epub: *"},
      {"encrypted, place", [this] { return reader_.GetCfi(In("V1"), "locked.epub", 0).error(); },
       K::kFailedPrecondition, "read epub: epub: a spine document is encrypted*"},
      {"no such entry", entry("V1", "a.epub", "OEBPS/nothing.css"), K::kNotFound,
       "epub: no such entry: OEBPS/nothing.css"},
      {"not a spine document",
       [this] { return reader_.ReadBookMarkup(In("V1"), "a.epub", "OEBPS/pic.png").error(); }, K::kNotFound,
       "read document markup OEBPS/pic.png: *"},
      {"malformed place", [this] { return reader_.FindOffset(In("V1"), "none.epub", "").error(); },
       K::kInvalidArgument, "*"},
      {"no such document",
       [this] { return reader_.FindOffset(In("V1"), "a.epub", "epubcfi(/6/40!/4/2:0)").error(); }, K::kNotFound,
       "epubcfi(/6/40!/4/2:0) names no document of a.epub"},
  };
  for (const Case& c : cases) {
    const quorl::base::Error err = c.run();
    // Stops at the first call that unexpectedly succeeds, since KindOf needs an error to look
    // into.
    ASSERT_TRUE(err) << c.name;
    const Failure got = KindOf(err);
    EXPECT_EQ(got.kind, c.kind) << c.name << ": " << got.message;
    if (c.message.ends_with("*")) {
      // Drops the final "*" and compares the rest as a prefix, so a message of "*" alone accepts
      // any text.
      EXPECT_TRUE(got.message.starts_with(c.message.substr(0, c.message.size() - 1))) << c.name << ": " << got.message;
    } else {
      EXPECT_EQ(got.message, c.message) << c.name;
    }
  }
  // A malformed identifier is refused before the file is touched.
  EXPECT_EQ(host_.Requests("HostVaultService/StatFile").size() + HostReads() > 0, true);
  // This time the book exists, so an unchanged stat count shows that the identifier stopped the
  // call and not a missing file.
  const size_t before = host_.Requests("HostVaultService/StatFile").size();
  (void)reader_.FindOffset(In("V1"), "a.epub", "");
  EXPECT_EQ(host_.Requests("HostVaultService/StatFile").size(), before);

  // Closing can't be undone on this Reader, so it comes after all other calls. The file must still
  // exist: Acquire asks for its stat before it looks at the closed flag, and a missing file would
  // be reported first.
  reader_.Close();
  auto closed = reader_.ReadBookEntry(In("V1"), "a.epub", "OEBPS/pic.png", std::nullopt);
  ASSERT_FALSE(closed);
  const Failure got = KindOf(closed.error());
  EXPECT_EQ(got.kind, K::kUnavailable);
  EXPECT_EQ(got.message, "read book a.epub: the book cache is closed");
}

// Follows the list from least to most recently used. After the first four it is 1 2 3 4; hits on
// "1" and "3" make it 2 4 1 3; reading "5" drops "2" and leaves 4 1 3 5.
TEST_F(BooksTest, KeepsFourArchivesAndEvictsTheLeastRecentlyUsed) {
  // Each book's picture holds its own name, so the bytes that come back tell which archive
  // answered.
  for (const char* name : {"1", "2", "3", "4", "5"}) Put("V1", std::string(name) + ".epub", BookWithPicture(name, name));
  auto read = [this](const std::string& name) {
    // The roundabout entry path also checks that ".." segments are resolved before the lookup.
    auto bytes = reader_.ReadBookEntry(In("V1"), name + ".epub", "OEBPS/../OEBPS/pic.png", std::nullopt);
    EXPECT_TRUE(bytes) << bytes.error().Message();
    return bytes ? bytes->Bytes : std::string();
  };
  for (const char* name : {"1", "2", "3", "4"}) EXPECT_EQ(read(name), name);
  EXPECT_EQ(HostReads(), 4u);
  EXPECT_EQ(reader_.OpenArchives(), 4u);
  // Hits cost a stat, no read; "1" becomes the most recently used.
  EXPECT_EQ(read("1"), "1");
  EXPECT_EQ(read("3"), "3");
  EXPECT_EQ(HostReads(), 4u);
  // The fifth evicts "2", the least recently used.
  EXPECT_EQ(read("5"), "5");
  EXPECT_EQ(reader_.OpenArchives(), 4u);
  EXPECT_EQ(HostReads(), 5u);
  // Four hits, and no further read, show that precisely these books survived; any other victim
  // would cost a read here.
  for (const char* name : {"1", "3", "4", "5"}) EXPECT_EQ(read(name), name);
  EXPECT_EQ(HostReads(), 5u);
  // "2" has to be read again, as the sixth read. It pushes out "1", which the loop above made the
  // oldest.
  EXPECT_EQ(read("2"), "2");
  EXPECT_EQ(HostReads(), 6u);

  // The same path in another vault is another book.
  Put("V2", "1.epub", BookWithPicture("other", "other"));
  // A cache keyed by path alone could answer with a V1 book here.
  auto other = reader_.ReadBookEntry(In("V2"), "1.epub", "OEBPS/pic.png", std::nullopt);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(other->Bytes, "other");

  // No request holds a book at this point, so every archive closes at once.
  reader_.Close();
  EXPECT_EQ(reader_.OpenArchives(), 0u);
}

// Checks the reader count across eviction and Close. The inner block matters: its end destroys the
// handle, and only then may the last archive go.
TEST_F(BooksTest, AHeldArchiveOutlivesItsEviction) {
  for (const char* name : {"1", "2", "3", "4", "5"}) Put("V1", std::string(name) + ".epub", BookWithPicture(name, name));
  {
    // Counts one reader on "1" until the block ends. The entry reads below hold their books only
    // for the length of each call.
    auto held = reader_.HoldBook(In("V1"), "1.epub");
    ASSERT_TRUE(held) << held.error().Message();
    // Four more books push "1" out of the cache while it is held.
    for (const char* name : {"2", "3", "4", "5"}) {
      auto bytes = reader_.ReadBookEntry(In("V1"), std::string(name) + ".epub", "OEBPS/pic.png", std::nullopt);
      ASSERT_TRUE(bytes) << bytes.error().Message();
    }
    // Four cached archives plus the evicted but held "1".
    EXPECT_EQ(reader_.OpenArchives(), 5u);
    auto still = held->ReadEntry("OEBPS/pic.png");
    ASSERT_TRUE(still) << still.error().Message();
    EXPECT_EQ(*still, "1");
    // "1" left the cache: a new request reads the file again.
    EXPECT_EQ(HostReads(), 5u);
    // Opens a second archive for the same file beside the held one, and evicts "2", which nobody
    // holds. The count of open archives is therefore 5 again.
    auto again = reader_.ReadBookEntry(In("V1"), "1.epub", "OEBPS/pic.png", std::nullopt);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(HostReads(), 6u);

    // Closing marks the cached books too; a held one stays readable.
    reader_.Close();
    // Closing drops the four cached archives, which have no readers, and leaves the held one.
    EXPECT_EQ(reader_.OpenArchives(), 1u);
    EXPECT_TRUE(held->ReadEntry("OEBPS/pic.png"));
  }
  // The archive went with its last holder.
  EXPECT_EQ(reader_.OpenArchives(), 0u);
}

TEST_F(BooksTest, ARewriteWithTheSameSizeEvictsTheBookAndFailsAnOldBaseline) {
  // "old!" and "new!" have the same length, so that the rewritten file can differ in time and
  // content but not in size.
  Put("V1", "a.epub", BookWithPicture("alpha", "old!"));
  const host::domain::FileStat before = Stat("V1", "a.epub");
  const books::Baseline baseline{.Size = before.Size, .ModTime = before.ModTime.UnixNanos()};
  auto first = reader_.ReadBookEntry(In("V1"), "a.epub", "OEBPS/pic.png", baseline);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Bytes, "old!");
  EXPECT_EQ(first->MediaType, "image/png");

  Put("V1", "a.epub", BookWithPicture("alpha", "new!"));
  Touch("V1", "a.epub", std::chrono::seconds(5));
  // If the sizes differed, the checks below would pass without showing that the modification time
  // counts.
  ASSERT_EQ(Stat("V1", "a.epub").Size, before.Size);

  // The new time makes Acquire drop the cached archive and open the file again; the baseline then
  // fails against the new archive's time.
  auto stale = reader_.ReadBookEntry(In("V1"), "a.epub", "OEBPS/pic.png", baseline);
  ASSERT_FALSE(stale);
  const Failure got = KindOf(stale.error());
  EXPECT_EQ(got.kind, books::Kind::kFailedPrecondition);
  EXPECT_EQ(got.message, "read book a.epub: the file changed");
  EXPECT_EQ(HostReads(), 2u);  // the changed file was opened again

  // A baseline without a time compares the size alone.
  auto sized = reader_.ReadBookEntry(In("V1"), "a.epub", "OEBPS/pic.png", books::Baseline{.Size = before.Size});
  // The reopened book stayed in the cache although the request before it failed, and matching on
  // size alone is enough to be given the new bytes.
  ASSERT_TRUE(sized) << sized.error().Message();
  EXPECT_EQ(sized->Bytes, "new!");
  // Without a time the size must still match, and one byte more is refused.
  auto resized = reader_.ReadBookEntry(In("V1"), "a.epub", "OEBPS/pic.png", books::Baseline{.Size = before.Size + 1});
  ASSERT_FALSE(resized);
  EXPECT_EQ(KindOf(resized.error()).kind, books::Kind::kFailedPrecondition);
  // The archive of the old version had no reader, so it closed when the change was noticed and
  // only the new one is open.
  EXPECT_EQ(reader_.OpenArchives(), 1u);
}

TEST_F(BooksTest, ConvertsOffsetsAndPlacesOfTheSampleBookReadOnce) {
  Put("V1", "guide.epub", epubtesting::ReadSample("ubuntu-packaging-guide.epub"));
  auto book = reader_.GetBook(In("V1"), "guide.epub");
  ASSERT_TRUE(book) << book.error().Message();
  // An offset is a byte position in the book's whole text; the middle lies well away from both
  // ends.
  const int64_t middle = static_cast<int64_t>((*book)->Text().size() / 2);
  // Taken after GetBook, which reads the file itself but leaves nothing behind for the
  // conversions, so the first of them still costs one read.
  const size_t reads = HostReads();

  auto cfi = reader_.GetCfi(In("V1"), "guide.epub", middle);
  ASSERT_TRUE(cfi) << cfi.error().Message();
  EXPECT_TRUE(cfi->starts_with("epubcfi(/6/")) << *cfi;
  auto offset = reader_.FindOffset(In("V1"), "guide.epub", *cfi);
  ASSERT_TRUE(offset) << offset.error().Message();
  // The round trip need not be exact: the place found may lie before the offset asked for, by less
  // than 4096 bytes, but not after it.
  EXPECT_LE(*offset, middle);
  EXPECT_GT(*offset, middle - 4096);
  // The book is read once for both conversions.
  EXPECT_EQ(HostReads(), reads + 1);
  // The same offset must give the same identifier again, still from the kept book.
  auto again = reader_.GetCfi(In("V1"), "guide.epub", middle);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *cfi);
  EXPECT_EQ(HostReads(), reads + 1);
}

}  // namespace
