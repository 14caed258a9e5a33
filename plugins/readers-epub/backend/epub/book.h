// An EPUB file as one book: the text of its spine documents one after
// another, the byte range of each document in it, its parts and printed
// pages, and the conversions between text offsets, markup and fragment
// identifiers. A Book and an Archive never change once made; every
// operation only reads them, so requests may share one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "readers-epub/backend/epub/archive/archive.h"
#include "readers-epub/backend/epub/cfi/cfi.h"
#include "readers-epub/backend/epub/markup/markup.h"
#include "readers-epub/backend/epub/text/text.h"

namespace quorl::plugins::readers_epub::backend::epub {

// "epub: not a zip archive"
const base::Error& ErrNotZip();
// "epub: a spine document is encrypted"
const base::Error& ErrEncryptedSpine();
// "epub: no such spine document"
const base::Error& ErrNoSuchSpineDocument();
// "epub: no such entry"
const base::Error& ErrNoSuchEntry();
// The container's and the package's own conditions, the same errors.
const base::Error& ErrNoContainer();
const base::Error& ErrNoPackageDocument();

// The spine documents of one book are read up to this many bytes in all.
inline constexpr int64_t kBookBudget = int64_t{256} << 20;
// Of those, the first documents up to this many bytes in all get markup and
// places; the parse tree costs many times the text, and places are kept
// whole for a book's text version.
inline constexpr int64_t kTreeBudget = int64_t{64} << 20;
// Problems of single chapters are listed up to this many, then counted.
inline constexpr size_t kMostProblems = 100;

// A text run placed in the book.
struct PlacedRun {
  text::Run Run;
  std::array<int64_t, 2> Package{};  // the spine's and the document's itemref steps
  int64_t Offset = 0;                // the document's offset in the book text

  int64_t Length() const { return Run.Length(); }
  int64_t End() const { return Offset + Run.End; }
};

struct Places {
  std::vector<int64_t> Blocks;  // book offsets where blocks begin
  std::vector<PlacedRun> Runs;
  // The book offset where the documents past the budget of markup and
  // places begin; no offset from there on has a place.
  int64_t Unplaced = INT64_MAX;

  // The fragment identifier of a book offset; none without runs, and none
  // for an offset at or past Unplaced.
  std::optional<cfi::CFI> GetCFI(int64_t offset) const;
};

// The checked entry index alone, for reading single entries.
class Archive {
 public:
  static base::Result<std::unique_ptr<Archive>> Open(std::string bytes);
  base::Result<std::string> ReadEntry(std::string_view name) const;
  // The media type the package's manifest gives the entry; empty without.
  std::string MediaType(std::string_view name) const;

 private:
  Archive(std::unique_ptr<archive::Index> files, std::map<std::string, std::string, std::less<>> media_types)
      : files_(std::move(files)), media_types_(std::move(media_types)) {}
  std::unique_ptr<archive::Index> files_;
  std::map<std::string, std::string, std::less<>> media_types_;
};

struct ReadOptions {
  // Bytes of spine documents read in all; later documents are left out.
  int64_t Budget = kBookBudget;
  // Bytes of the first spine documents read that get markup and places;
  // later ones keep their text alone.
  int64_t TreeBudget = kTreeBudget;
};

class Book {
 public:
  // Fails with the context's error when it ends while documents are read.
  static base::Result<std::unique_ptr<Book>> Read(const base::Context& ctx, std::string bytes,
                                                  const ReadOptions& options = {});

  const std::string& Title() const { return title_; }
  const std::string& Text() const { return text_; }
  const std::vector<text::Document>& Documents() const { return documents_; }
  const std::vector<text::Part>& Parts() const { return parts_; }
  const std::vector<text::Page>& Pages() const { return pages_; }
  const std::string& Layout() const { return layout_; }
  const std::string& Direction() const { return direction_; }
  // What of the book was left out, and why, one sentence each.
  const std::vector<std::string>& Problems() const { return problems_; }

  // Bytes of text a page of 1024 characters takes; 1024 without text.
  int64_t PageBytes() const { return page_bytes_ == 0 ? 1024 : page_bytes_; }
  int64_t PageCount() const;

  // One spine document's markup, offsets in the book text; no nodes for a
  // document without markup (too deep, or past the budget).
  base::Result<markup::Markup> Markup(std::string_view path) const;
  // The block starts and runs of the documents, in book offsets.
  Places ReadPlaces(const std::vector<text::Document>& documents) const;
  // The fragment identifier of a book offset; none when the book has no text runs.
  std::optional<cfi::CFI> GetCFI(int64_t offset) const;
  // The book offset of a fragment identifier; none when no document has its
  // package steps. A CharOffset of -1 means none.
  std::optional<int64_t> FindOffset(const cfi::CFI& id) const;
  // The runs of one document, placed in the book.
  std::vector<PlacedRun> ReadRuns(const text::Document& doc) const;
  // The book offset of the document steps and character offset of id in a
  // document whose runs are given.
  static int64_t FindDocumentOffset(const text::Document& doc, const std::vector<PlacedRun>& runs,
                                    const cfi::CFI& id);
  // An archive entry by name (cleaned before the lookup).
  base::Result<std::string> ReadEntry(std::string_view name) const;

 private:
  Book() = default;
  std::array<int64_t, 2> PackageSteps(const text::Document& doc) const;
  // Whether the document gets markup and places.
  bool HasTree(const text::Document& doc) const { return !treeless_.contains(doc.Spine); }

  std::string title_;
  std::string text_;
  std::vector<text::Document> documents_;
  std::vector<text::Part> parts_;
  std::vector<text::Page> pages_;
  std::string layout_;
  std::string direction_;
  std::unique_ptr<archive::Index> files_;
  std::map<std::string, text::Document, std::less<>> by_path_;  // first occurrence
  std::map<std::string, std::string, std::less<>> media_types_;
  int64_t spine_step_ = 0;
  std::vector<int64_t> item_steps_;
  int64_t page_bytes_ = 0;
  std::vector<std::string> problems_;
  std::set<int64_t> treeless_;      // spine indexes of documents read without markup and places
  int64_t unplaced_ = INT64_MAX;  // where the documents past the budget of markup and places begin
};

}  // namespace quorl::plugins::readers_epub::backend::epub
