// The text of EPUB spine documents: one UTF-8 text for a whole book, every
// document a run of lines, with the records that place parts, pages,
// markup and fragment identifiers in it by byte offset.
//
// Two passes write the same text for the same document. The tokenizer pass
// reads a flat stream of HTML tokens and also collects document starts,
// anchors, headings and page breaks; a book runs it once over all its
// documents. The parse-tree pass walks the tree the HTML parser builds, one
// document at a time, and drives the markup builder or records places.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readers-epub/backend/epub/markup/markup.h"

namespace quorl::plugins::readers_epub::backend::epub::text {

// Trees deeper than this many open elements are refused by the parse-tree pass.
inline constexpr size_t kMaxTreeDepth = 512;

struct Part {
  std::string Title;
  int64_t Offset = 0;
  int Level = 0;  // 1 to 6 for headings, 0 for parts from navigation

  friend bool operator==(const Part&, const Part&) = default;
};

struct Page {
  std::string Label;
  int64_t Offset = 0;

  friend bool operator==(const Page&, const Page&) = default;
};

// One navigation entry: a title as found and an archive path with an
// optional "#" and fragment.
struct Entry {
  std::string Title;
  std::string Href;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Document {
  std::string Path;
  int64_t Offset = 0;
  int64_t Length = 0;
  bool IsLinear = true;
  std::string Layout;
  int64_t Spine = 0;

  friend bool operator==(const Document&, const Document&) = default;
};

// What one text node wrote: its stretch of the text, its steps in the tree
// and what replays the white-space folding character by character.
struct Run {
  int64_t Start = 0;
  int64_t End = 0;
  std::vector<int64_t> Steps;
  int64_t Base = 0;  // UTF-16 offset of the node's first character in its text chunk
  std::string Data;  // the raw text before folding
  bool IsPre = false;
  unsigned char Last = 0;
  bool HasLast = false;

  // UTF-16 code units of Data.
  int64_t Length() const;
  // The character offset (Base included) of the character whose output
  // covers text offset t; Base + Length past the run.
  int64_t GetCharOffset(int64_t t) const;
  // The text offset where the character at character offset c begins; End past the run.
  int64_t FindOffset(int64_t c) const;
};

struct Places {
  std::vector<int64_t> Blocks;  // ascending, without repeats
  std::vector<Run> Runs;
};

class Builder;

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Appends the document's text: the tokenizer pass, or the parse-tree pass
  // when made for markup or places.
  Document ReadDocument(std::string_view path, std::string_view bytes);

  const std::string& GetText() const { return out_; }
  std::string TakeText() { return std::move(out_); }
  const std::vector<Part>& Headings() const { return headings_; }
  const std::map<std::string, int64_t, std::less<>>& Starts() const { return starts_; }
  const std::map<std::string, int64_t, std::less<>>& Anchors() const { return anchors_; }

  // Navigation entries as parts: titles normalised, entries without a title
  // or a place dropped, all at level 0.
  std::vector<Part> GetParts(const std::vector<Entry>& entries) const;
  // Page-list entries as pages, or the page breaks of the text when none places.
  std::vector<Page> GetPages(const std::vector<Entry>& entries) const;

  // Reserves room for a book of about n bytes of markup.
  void Reserve(size_t n) { out_.reserve(n); }

  // Whether the parse-tree pass may refuse the document the tokenizer pass
  // read last: its tags left more than half of kMaxTreeDepth elements open.
  // Below that the parser's tree stays within its bound, but for markup
  // made to have the parser reopen far more than its tags hold open.
  // RefusesTree gives the verdict.
  bool MayRefuseTree() const;

 private:
  friend std::vector<markup::Node> ReadNodes(std::string_view path, std::string_view bytes);
  friend Places ReadPlaces(std::string_view path, std::string_view bytes);

  void Write(std::string_view text);
  void BreakLine();
  void Tokenize(std::string_view prepared);
  void WalkTree(std::string_view prepared);
  bool FindOffset(std::string_view href, int64_t& offset) const;

  std::string out_;
  std::string path_;
  std::map<std::string, int64_t, std::less<>> starts_;
  std::map<std::string, int64_t, std::less<>> anchors_;
  std::vector<Part> headings_;
  std::vector<Page> pagebreaks_;
  std::unique_ptr<Builder> markup_;
  bool tree_pass_ = false;
  int preformatted_depth_ = 0;
  bool is_placing_ = false;
  Places places_;
  size_t open_depth_ = 0;  // the most elements the last document's tags left open
};

// Whether the parse-tree pass refuses the document, leaving its markup and
// places empty: its elements nest deeper than kMaxTreeDepth.
bool RefusesTree(std::string_view bytes);

// The markup tree of one document, offsets counted from its start.
std::vector<markup::Node> ReadNodes(std::string_view path, std::string_view bytes);
// The block starts and text runs of one document, offsets from its start.
Places ReadPlaces(std::string_view path, std::string_view bytes);

}  // namespace quorl::plugins::readers_epub::backend::epub::text
