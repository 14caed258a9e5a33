/*
 * Writes a recognition's progress record as compact JSON, reads it back, and turns its pages into
 * the segments of a text version. The writers build their strings by hand in a fixed key order,
 * and leave out what is empty so that the reader restores it as empty. Segments take the same
 * rectangles through the page selector's encoder, which checks and formats them as the record
 * does. A number that is not finite therefore fails either path with an error.
 */
#include "engines-ocr/backend/domain/progress/progress.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"

namespace quorl::plugins::engines_ocr::backend::domain::progress {

namespace note = shared::note::domain;
using nlohmann::json;

namespace {

// JSON cannot express infinity or NaN, so this must run before AppendRects, which writes whatever
// it is given.
base::Result<void> CheckFinite(const std::vector<Rect>& rects) {
  for (const auto& r : rects) {
    for (float v : r) {
      if (!std::isfinite(v)) return base::Fail(base::NewError("a rectangle holds a number that is not finite"));
    }
  }
  return base::Ok();
}

void AppendRects(std::string& out, const std::vector<Rect>& rects) {
  out += '[';
  for (size_t i = 0; i < rects.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    for (size_t j = 0; j < 4; ++j) {
      if (j > 0) out += ',';
      out += FormatFloat(rects[i][j]);
    }
    out += ']';
  }
  out += ']';
}

// Null counts as no rectangles. Whole numbers are accepted beside fractions, and values are
// narrowed to 32 bits, the precision they were written from.
base::Result<std::vector<Rect>> ReadRects(const json& j) {
  std::vector<Rect> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return base::Fail(base::NewError("rects: not a list"));
  for (const auto& r : j) {
    if (!r.is_array() || r.size() != 4) return base::Fail(base::NewError("rects: a rectangle is not four numbers"));
    Rect rect{};
    for (size_t i = 0; i < 4; ++i) {
      if (!r[i].is_number()) return base::Fail(base::NewError("rects: a rectangle is not four numbers"));
      rect[i] = static_cast<float>(r[i].get<double>());
    }
    out.push_back(rect);
  }
  return out;
}

// A missing key and a value of another type both read as an empty string, so neither makes the
// record fail.
std::string GetString(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string FormatFloat(float value) {
  // Negative zero equals zero as well, so it is written as "0" and not "-0".
  if (value == 0) return "0";
  char buffer[64];
  // Without a precision, to_chars picks the shortest text that reads back to the same float, which
  // fits well within the buffer.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

base::Result<std::string> PageSelector::Encode() const {
  if (auto ok = CheckFinite(Boxes); !ok) return base::Fail(base::Errorf("encode page selector: %w", ok.error()));
  std::string out = "{";
  // Pages count from 1 here, so 0 means that no page is set. With no boxes either, the result is
  // "{}".
  if (Page != 0) out += "\"page\":" + std::to_string(Page);
  if (!Boxes.empty()) {
    if (Page != 0) out += ',';
    out += "\"boxes\":";
    AppendRects(out, Boxes);
  }
  out += '}';
  return out;
}

base::Result<std::string> Record::Encode() const {
  std::string out = "{\"path\":";
  base::AppendJsonString(out, Path);
  out += ",\"inputHash\":";
  base::AppendJsonString(out, InputHash);
  out += ",\"recipe\":";
  base::AppendJsonString(out, Recipe);
  out += ",\"pageCount\":" + std::to_string(PageCount) + ",\"pages\":[";
  for (size_t p = 0; p < Pages.size(); ++p) {
    if (p > 0) out += ',';
    // The empty page still takes its place in the list; skipping it would shift the number of each
    // page after it.
    if (Pages[p].empty()) {
      out += "null";
      continue;
    }
    out += '[';
    for (size_t i = 0; i < Pages[p].size(); ++i) {
      const Part& part = Pages[p][i];
      if (i > 0) out += ',';
      QUORL_RETURN_IF_ERROR(CheckFinite(part.Rects));
      out += "{\"text\":";
      base::AppendJsonString(out, part.Text);
      if (!part.Rects.empty()) {
        out += ",\"rects\":";
        AppendRects(out, part.Rects);
      }
      if (!part.Section.empty()) {
        out += ",\"section\":";
        base::AppendJsonString(out, part.Section);
      }
      out += '}';
    }
    out += ']';
  }
  out += "]}";
  return out;
}

base::Result<Record> ParseRecord(std::string_view bytes) {
  auto parsed = base::ParseJson(bytes);
  if (!parsed) return base::Fail(base::Errorf("the progress record is not JSON: %w", parsed.error()));
  const json& j = *parsed;
  if (!j.is_object()) return base::Fail(base::NewError("the progress record is not a JSON object"));
  Record r;
  r.Path = GetString(j, "path");
  r.InputHash = GetString(j, "inputHash");
  r.Recipe = GetString(j, "recipe");
  // A count such as 3.0 is not an integer to the parser and leaves PageCount at 0, so a record
  // that holds pages is then refused below.
  if (auto it = j.find("pageCount"); it != j.end() && it->is_number_integer()) r.PageCount = it->get<int64_t>();
  if (auto it = j.find("pages"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(base::NewError("the progress record's pages are not a list"));
    for (const auto& page : *it) {
      Page parts;
      // A null page adds an empty entry, which keeps the index of the pages that follow.
      if (!page.is_null()) {
        if (!page.is_array()) return base::Fail(base::NewError("a page of the progress record is not a list"));
        for (const auto& p : page) {
          if (!p.is_object()) return base::Fail(base::NewError("a part of the progress record is not an object"));
          Part part{GetString(p, "text"), {}, GetString(p, "section")};
          auto rects = p.find("rects");
          if (rects != p.end()) {
            QUORL_ASSIGN_OR_RETURN(part.Rects, ReadRects(*rects));
          }
          parts.push_back(std::move(part));
        }
      }
      r.Pages.push_back(std::move(parts));
    }
  }
  // Fewer pages than the count is the normal state of a stopped run; more is refused. The signed
  // comparison also refuses a negative count, even with no pages: 0 is greater than -1.
  if (static_cast<int64_t>(r.Pages.size()) > r.PageCount) {
    return base::Fail(base::NewError("the progress record holds more pages than its document"));
  }
  return r;
}

std::string GetRecordName(std::string_view path) { return base::Sha256Hex(path) + ".progress.json"; }
std::string GetVersionName(std::string_view path) { return base::Sha256Hex(path) + ".jsonl"; }

base::Result<std::vector<note::TextSegment>> Record::GetTextSegments(size_t index) const {
  std::vector<note::TextSegment> out;
  // An index past the last page gives an empty list, the same answer as a page without text.
  if (index >= Pages.size()) return out;
  for (const Part& part : Pages[index]) {
    // The index starts at 0 and the selector at 1, so index 0 becomes page 1 and is not dropped as
    // unset.
    PageSelector selector{static_cast<int64_t>(index) + 1, part.Rects};
    QUORL_ASSIGN_OR_RETURN(std::string encoded, selector.Encode());
    out.push_back(note::TextSegment{part.Text, part.Section, note::Selector(std::move(encoded))});
  }
  return out;
}

// Pages without text add no segment, and an error on one page fails the whole text.
base::Result<note::VersionText> Record::GetText() const {
  std::vector<note::TextSegment> all;
  for (size_t i = 0; i < Pages.size(); ++i) {
    QUORL_ASSIGN_OR_RETURN(auto segments, GetTextSegments(i));
    for (auto& s : segments) all.push_back(std::move(s));
  }
  note::TextVersion version;
  version.Kind = note::TextKind("recognition");
  return note::VersionText(std::move(version), std::move(all));
}

}  // namespace quorl::plugins::engines_ocr::backend::domain::progress
