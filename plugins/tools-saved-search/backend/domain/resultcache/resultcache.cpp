/*
 * Turns a Record into one line of JSON and back, and derives the file name and the addresses that
 * go with it. Encode drives a Writer that appends to a single string, while Decode cuts out the
 * first object, parses it and hands each member to a typed reader. A reader that meets the wrong
 * shape or an unknown key throws Refused, which Decode catches and answers with an empty record
 * and false. Key names are spelled once on the writing and once on the reading side, so a new
 * field must be added to both, or Decode refuses what Encode wrote.
 */
#include "tools-saved-search/backend/domain/resultcache/resultcache.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "shared/note/domain/url.h"

namespace quorl::plugins::tools_saved_search::backend::resultcache {

namespace {

using nlohmann::json;

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// A value of the wrong shape, or a key the record does not have.
struct Refused {};

std::string WriteTime(base::Time t) { return t.ToRFC3339(); }

// The zero time is matched as text before parsing, so a record whose search has not succeeded yet
// reads back as Time{} without relying on the parser for the year 1.
base::Time ReadTime(const json& j) {
  if (!j.is_string()) throw Refused{};
  const auto& s = j.get_ref<const std::string&>();
  if (s == kZeroTime) return base::Time{};
  auto t = base::ParseRFC3339(s);
  if (!t) throw Refused{};
  return *t;
}

std::string ReadString(const json& j) {
  if (!j.is_string()) throw Refused{};
  return j.get<std::string>();
}

// A number held as floating point, such as 3.0, is refused here; ReadNumber takes both kinds.
int64_t ReadInt(const json& j) {
  if (!j.is_number_integer()) throw Refused{};
  return j.get<int64_t>();
}

// Integers must pass too, because a double without a fraction is written without one: an end of
// 3.0 seconds is stored as 3.
double ReadNumber(const json& j) {
  if (!j.is_number()) throw Refused{};
  return j.get<double>();
}

bool ReadBool(const json& j) {
  if (!j.is_boolean()) throw Refused{};
  return j.get<bool>();
}

// A null is refused as well, so "place":null makes the whole record unreadable, unlike a null
// staleSince or a null list.
template <typename F>
void ForMembers(const json& j, F&& f) {
  if (!j.is_object()) throw Refused{};
  for (auto it = j.begin(); it != j.end(); ++it) f(it.key(), it.value());
}

// A null list reads as an empty one. One bad item throws out of the loop, so a list is read whole
// or not at all.
template <typename T, typename F>
std::vector<T> ReadList(const json& j, F&& read) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) throw Refused{};
  for (const auto& item : j) out.push_back(read(item));
  return out;
}

// The record's JSON is written directly: records of a thousand results are
// written at every run, and building a JSON tree first doubles the cost.
class Writer {
 public:
  std::string out;

  // There is one first_ flag and no stack: opening an object sets it for the inner keys, and Close
  // clears it so that the outer object's next key gets its comma.
  void Open() {
    out += '{';
    first_ = true;
  }
  void Close() {
    out += '}';
    first_ = false;
  }
  // Writes the comma that separates this member from the one before: the first key gives {"path":
  // and the next ,"queryHash": in the same object.
  void Key(std::string_view key) {
    if (!first_) out += ',';
    first_ = false;
    base::AppendJsonString(out, key);
    out += ':';
  }
  void Str(std::string_view key, std::string_view value) {
    Key(key);
    base::AppendJsonString(out, value);
  }
  void Int(std::string_view key, int64_t value) {
    Key(key);
    out += std::to_string(value);
  }
  void Num(std::string_view key, double value) {
    Key(key);
    out += base::FormatJsonNumber(value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    out += value ? "true" : "false";
  }
  // Begins a list member; each item then calls Item before it.
  void List(std::string_view key) {
    Key(key);
    out += '[';
    // One counter serves the open list, so a list inside a list item would upset the outer commas.
    // Neither Result nor Problem holds a list.
    items_ = 0;
  }
  void Item() {
    if (items_++ > 0) out += ',';
  }
  void EndList() { out += ']'; }
  // After a nested value, the next key of the outer object needs a comma.
  void Continue() { first_ = false; }

 private:
  bool first_ = true;
  size_t items_ = 0;
};

void WritePlace(Writer& w, const Place& p) {
  w.Open();
  // A page of 0 is left out and reads back as the default 0. The two times are optional, so a
  // position of 0 seconds is still written and stays distinct from no position.
  if (p.Page != 0) w.Int("page", p.Page);
  if (p.PositionSeconds) w.Num("positionSeconds", *p.PositionSeconds);
  if (p.EndSeconds) w.Num("endSeconds", *p.EndSeconds);
  if (!p.CFI.empty()) w.Str("cfi", p.CFI);
  if (!p.Chapter.empty()) w.Str("chapter", p.Chapter);
  w.Close();
  w.Continue();
}

Place ReadPlace(const json& j) {
  Place p;
  ForMembers(j, [&](const std::string& k, const json& v) {
    if (k == "page") p.Page = ReadInt(v);
    else if (k == "positionSeconds") p.PositionSeconds = ReadNumber(v);
    else if (k == "endSeconds") p.EndSeconds = ReadNumber(v);
    else if (k == "cfi") p.CFI = ReadString(v);
    else if (k == "chapter") p.Chapter = ReadString(v);
    else throw Refused{};
  });
  return p;
}

void WriteResult(Writer& w, const Result& r) {
  w.Open();
  w.Str("path", r.Path);
  w.Str("title", r.Title);
  w.Str("kind", r.Kind);
  // A place that is present but empty is written as {}, so it reads back as present.
  if (r.Place) {
    w.Key("place");
    WritePlace(w, *r.Place);
  }
  if (!r.Text.empty()) w.Str("text", r.Text);
  w.Int("start", r.Start);
  w.Int("length", r.Length);
  w.Int("line", r.Line);
  w.Str("uri", r.URI);
  if (r.Score) w.Num("score", *r.Score);
  if (r.IsWholeFile) w.Bool("isWholeFile", true);
  w.Close();
}

Result ReadResult(const json& j) {
  Result r;
  ForMembers(j, [&](const std::string& k, const json& v) {
    if (k == "path") r.Path = ReadString(v);
    else if (k == "title") r.Title = ReadString(v);
    else if (k == "kind") r.Kind = ReadString(v);
    else if (k == "place") r.Place = ReadPlace(v);
    else if (k == "text") r.Text = ReadString(v);
    else if (k == "start") r.Start = ReadInt(v);
    else if (k == "length") r.Length = ReadInt(v);
    else if (k == "line") r.Line = ReadInt(v);
    else if (k == "uri") r.URI = ReadString(v);
    else if (k == "score") r.Score = ReadNumber(v);
    else if (k == "isWholeFile") r.IsWholeFile = ReadBool(v);
    else throw Refused{};
  });
  return r;
}

void WriteProblem(Writer& w, const Problem& p) {
  w.Open();
  w.Int("line", p.Line);
  w.Int("column", p.Column);
  // An end of 0 is left out and comes back as 0 from Problem's default.
  if (p.EndLine != 0) w.Int("endLine", p.EndLine);
  if (p.EndColumn != 0) w.Int("endColumn", p.EndColumn);
  w.Str("message", p.Message);
  w.Close();
}

Problem ReadProblem(const json& j) {
  Problem p;
  ForMembers(j, [&](const std::string& k, const json& v) {
    if (k == "line") p.Line = ReadInt(v);
    else if (k == "column") p.Column = ReadInt(v);
    else if (k == "endLine") p.EndLine = ReadInt(v);
    else if (k == "endColumn") p.EndColumn = ReadInt(v);
    else if (k == "message") p.Message = ReadString(v);
    else throw Refused{};
  });
  return p;
}

// Tells whether the identifier can stand as one file name. The leading dot rules out hidden names
// as well as "." and "..", and the loop rules out separators, colons and NUL bytes.
bool IsFileName(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::string Encode(const Record& r) {
  Writer w;
  // Room for a guessed 256 bytes per result, so 1000 results reserve 256,256 bytes up front;
  // longer records still grow the string.
  w.out.reserve(256 + r.Results.size() * 256);
  w.Open();
  w.Str("path", r.Path);
  w.Str("queryHash", r.QueryHash);
  w.Num("floor", r.Floor);
  w.Str("computedAt", WriteTime(r.ComputedAt));
  if (r.StaleSince) w.Str("staleSince", WriteTime(*r.StaleSince));
  if (r.FailedAt) w.Str("failedAt", WriteTime(*r.FailedAt));
  if (!r.Failure.empty()) w.Str("failure", r.Failure);
  w.Str("order", r.Order);
  if (!r.Reranker.empty()) w.Str("reranker", r.Reranker);
  if (!r.IndexGeneration.empty()) w.Str("indexGeneration", r.IndexGeneration);
  w.List("results");
  for (const auto& x : r.Results) {
    w.Item();
    WriteResult(w, x);
  }
  w.EndList();
  w.Continue();
  w.List("warnings");
  for (const auto& x : r.Warnings) {
    w.Item();
    // A warning is a bare string without a key, so it goes straight to the output after Item has
    // set the comma.
    base::AppendJsonString(w.out, x);
  }
  w.EndList();
  w.Continue();
  w.List("errors");
  for (const auto& p : r.Errors) {
    w.Item();
    WriteProblem(w, p);
  }
  w.EndList();
  w.Close();
  // The string is a member of the local writer, so without the move it would be copied.
  return std::move(w.out);
}

std::pair<Record, bool> Decode(std::string_view bytes) {
  const size_t start = base::SkipJsonSpace(bytes, 0);
  // The bound is tested before the byte is read, since empty or blank input leaves start at the
  // end.
  if (start >= bytes.size() || bytes[start] != '{') return {Record{}, false};
  auto end = base::ScanJsonValue(bytes, start);
  if (!end) return {Record{}, false};
  // The end is an offset into bytes, not a length: with 3 blanks before an object of 200 bytes,
  // start is 3, end is 203 and 200 bytes are parsed.
  const auto parsed = base::ParseJson(bytes.substr(start, *end - start));
  if (!parsed) return {Record{}, false};
  const json& j = *parsed;
  Record r;
  // A key that is absent leaves the field's default. A throw can come when r is half filled, so
  // the handlers return a fresh Record instead of r.
  try {
    ForMembers(j, [&](const std::string& k, const json& v) {
      if (k == "path") r.Path = ReadString(v);
      else if (k == "queryHash") r.QueryHash = ReadString(v);
      else if (k == "floor") r.Floor = ReadNumber(v);
      else if (k == "computedAt") r.ComputedAt = ReadTime(v);
      else if (k == "staleSince") r.StaleSince = v.is_null() ? std::nullopt : std::optional(ReadTime(v));
      else if (k == "failedAt") r.FailedAt = v.is_null() ? std::nullopt : std::optional(ReadTime(v));
      else if (k == "failure") r.Failure = ReadString(v);
      else if (k == "order") r.Order = ReadString(v);
      else if (k == "reranker") r.Reranker = ReadString(v);
      else if (k == "indexGeneration") r.IndexGeneration = ReadString(v);
      else if (k == "results") r.Results = ReadList<Result>(v, ReadResult);
      else if (k == "warnings") r.Warnings = ReadList<std::string>(v, ReadString);
      else if (k == "errors") r.Errors = ReadList<Problem>(v, ReadProblem);
      else throw Refused{};
    });
  } catch (const Refused&) {
    return {Record{}, false};
  } catch (const json::exception&) {
    return {Record{}, false};
  }
  return {std::move(r), true};
}

std::string HashText(std::string_view text) { return base::Sha256Hex(text); }

// Without a usable identifier the name depends on the path alone, so the same path finds its file
// again and a moved note gets another name.
std::string GetFileName(std::string_view id, std::string_view path) {
  if (IsFileName(id)) return std::string(id) + ".json";
  return "path-" + HashText(path).substr(0, 16) + ".json";
}

std::string EscapeSegment(std::string_view text) {
  return ::quorl::shared::note::domain::PercentEncode(text, ::quorl::shared::note::domain::kNoteSegmentKept);
}

// The qualified name matters: the bare one would call this function again.
std::string FormatNoteAddress(std::string_view path) { return ::quorl::shared::note::domain::FormatNoteAddress(path); }

std::string FormatAddress(std::string_view path, int64_t start, int64_t length) {
  return ::quorl::shared::note::domain::FormatPassageAddress(path, start, length);
}

}  // namespace quorl::plugins::tools_saved_search::backend::resultcache
