// What a recognition keeps while it runs: the pages read so far, each cut
// into parts with their place on the page, so that a stopped run resumes at
// the first page the record lacks. The record becomes the file's text
// version when the last page is read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugins::engines_ocr::backend::domain::progress {

// left, top, right, bottom as fractions of the page, origin top left.
using Rect = std::array<float, 4>;

struct Part {
  std::string Text;
  std::vector<Rect> Rects;
  std::string Section;  // the heading this part opens
  friend bool operator==(const Part&, const Part&) = default;
};

// A page that gave no text is an empty entry, written as null.
using Page = std::vector<Part>;

struct Record {
  std::string Path;
  std::string InputHash;
  std::string Recipe;
  int64_t PageCount = 0;
  std::vector<Page> Pages;

  bool IsFor(std::string_view input_hash, std::string_view recipe) const {
    return InputHash == input_hash && Recipe == recipe;
  }
  // Compact JSON; floats in the shortest form that reads back the same.
  base::Result<std::string> Encode() const;
  // The segments of the page at index (from 0).
  base::Result<std::vector<shared::note::domain::TextSegment>> GetTextSegments(size_t index) const;
  // Every page's segments in order, joined; kind "recognition".
  base::Result<shared::note::domain::VersionText> GetText() const;
  friend bool operator==(const Record&, const Record&) = default;
};

base::Result<Record> ParseRecord(std::string_view bytes);

// SHA-256 of the path, as given, + ".progress.json" and + ".jsonl".
std::string GetRecordName(std::string_view path);
std::string GetVersionName(std::string_view path);

// {"page":n,"boxes":[[...]]}, keys left out when empty.
struct PageSelector {
  int64_t Page = 0;
  std::vector<Rect> Boxes;
  base::Result<std::string> Encode() const;
};

// The shortest decimal that reads back to the same 32-bit value.
std::string FormatFloat(float value);

}  // namespace quorl::plugins::engines_ocr::backend::domain::progress
