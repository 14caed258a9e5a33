/*
 * Checks stat comparison, content hashing, file type order, ranges and the default note type. The
 * hashing tests build small readers in place: one hands out short pieces and another fails on its
 * second call, so the read loop is driven past its first round. Known digests and the one-call
 * hash serve as the expected values.
 */
#include "shared/note/domain/note.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/error.h"
#include "base/unicode.h"

namespace quorl::shared::note::domain {
namespace {

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(FileStatTest, IsUnchangedComparesSizeAndTimeOnly) {
  FileStat a{"a.md", SourceKind("note"), 10, base::Time::FromUnixNanos(5), 1, "aa", 1};
  // Path, kind, file ID, hash and version all differ from a, so the equal size and time alone make
  // the first result true.
  FileStat b{"b.md", SourceKind("pdf"), 10, base::Time::FromUnixNanos(5), 2, "bb", 2};
  EXPECT_TRUE(a.IsUnchanged(b));
  b.Size = 11;
  EXPECT_FALSE(a.IsUnchanged(b));
  b.Size = 10;
  b.ModTime = base::Time::FromUnixNanos(6);
  EXPECT_FALSE(a.IsUnchanged(b));
  // The epoch is a time; the zero time is not.
  a.ModTime = base::Time::FromUnixNanos(0);
  b.ModTime = base::Time();
  EXPECT_FALSE(a.IsUnchanged(b));
}

TEST(FileStatTest, IsZero) {
  EXPECT_TRUE(FileStat{}.IsZero());
  FileStat only_ids;
  only_ids.FileID = 42;
  only_ids.Version = 7;
  EXPECT_TRUE(only_ids.IsZero());
  FileStat s;
  s.ModTime = base::Time::FromUnixNanos(0);
  EXPECT_FALSE(s.IsZero());
  s = {};
  s.Hash = "x";
  EXPECT_FALSE(s.IsZero());
  s = {};
  s.Kind = SourceKind("note");
  EXPECT_FALSE(s.IsZero());
  s = {};
  s.Size = 1;
  EXPECT_FALSE(s.IsZero());
}

TEST(HashTest, ContentAndReader) {
  EXPECT_EQ(HashContent(""), kEmptySha256);
  EXPECT_EQ(HashContent("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A reader that hands out the bytes a few at a time gives the same hash.
  const std::string data(200000, 'q');
  class Trickle final : public base::Reader {
   public:
    explicit Trickle(std::string_view data) : data_(data) {}
    base::Result<size_t> Read(char* buffer, size_t max) override {
      // At most 7777 bytes a call: 200000 bytes take 25 full reads and one of 5575, then a read of
      // 0 ends the loop.
      const size_t n = std::min<size_t>({max, 7777, data_.size()});
      data_.copy(buffer, n);
      data_.remove_prefix(n);
      return n;
    }

   private:
    std::string_view data_;
  } read(data);
  EXPECT_EQ(HashReader(read).value(), HashContent(data));

  // Over the 65536-byte buffer this is three full reads and one of 3392. That last one hits the
  // end of the stream, so the next read counts 0 and finishes the hash.
  std::istringstream in(data);
  EXPECT_EQ(HashReader(in).value(), HashContent(data));
  std::istringstream empty;
  EXPECT_EQ(HashReader(empty).value(), kEmptySha256);
}

TEST(HashTest, ReaderFailureComesBackUnchanged) {
  const base::Error disk = base::NewError("disk gone");
  class Failing final : public base::Reader {
   public:
    explicit Failing(base::Error err) : err_(std::move(err)) {}
    base::Result<size_t> Read(char* buffer, size_t) override {
      // The first call yields one byte, so the error arrives when hashing has already begun and
      // must still replace the result.
      if (++calls_ == 2) return base::Fail(err_);
      buffer[0] = 'x';
      return 1;
    }

   private:
    base::Error err_;
    int calls_ = 0;
  } read(disk);
  const auto r = HashReader(read);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), disk);
}

TEST(FileTypeTest, Compare) {
  auto ft = [](const char* content, const char* note) { return FileType{ContentType(content), NoteType(note)}; };
  EXPECT_EQ(CompareFileTypes(ft("text/markdown", "note"), ft("text/markdown", "note")), 0);
  // Content decides first: "application/pdf" sorts before "text/markdown" although the note "z"
  // sorts after "a".
  EXPECT_EQ(CompareFileTypes(ft("application/pdf", "z"), ft("text/markdown", "a")), -1);
  EXPECT_EQ(CompareFileTypes(ft("text/markdown", "deck"), ft("text/markdown", "card")), 1);
  // Byte order: upper case before lower case, and bytes above 0x7f last.
  EXPECT_EQ(CompareFileTypes(ft("a", "Z"), ft("a", "a")), -1);
  // Bytes compare as unsigned, so the leading 0xc3 is 195 and lies above "z" at 122.
  EXPECT_EQ(CompareFileTypes(ft("a", "\xc3\xa9"), ft("a", "z")), 1);
}

TEST(RangeTest, EmptyAndLen) {
  EXPECT_TRUE((ByteRange{5, 5}.Empty()));
  EXPECT_EQ((ByteRange{5, 5}.Len()), 0);
  // A reversed range counts as empty, yet its Len() is 3 - 7 = -4, so a caller must not take a
  // length of 0 as the test for emptiness.
  EXPECT_TRUE((ByteRange{7, 3}.Empty()));
  EXPECT_EQ((ByteRange{7, 3}.Len()), -4);
  EXPECT_FALSE((UnitRange{0, 1}.Empty()));
  // A character above U+FFFF is two units and four bytes.
  const std::string emoji = "\U0001F600";
  EXPECT_EQ((UnitRange{0, base::UTF16Length(emoji)}.Len()), 2);
  EXPECT_EQ((ByteRange{0, static_cast<int64_t>(emoji.size())}.Len()), 4);
}

TEST(NoteTest, DefaultType) { EXPECT_EQ(Note{}.Type, "note"); }

}  // namespace
}  // namespace quorl::shared::note::domain
