#include "tools-saved-search/backend/domain/resultcache/resultcache.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"

namespace quorl::plugins::tools_saved_search::backend::resultcache {

namespace {

using ojson = nlohmann::ordered_json;
using nlohmann::json;

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// A value of the wrong shape, or a key the record does not have.
struct Refused {};

std::string WriteTime(base::Time t) { return t.ToRFC3339(); }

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

int64_t ReadInt(const json& j) {
  if (!j.is_number_integer()) throw Refused{};
  return j.get<int64_t>();
}

double ReadNumber(const json& j) {
  if (!j.is_number()) throw Refused{};
  return j.get<double>();
}

bool ReadBool(const json& j) {
  if (!j.is_boolean()) throw Refused{};
  return j.get<bool>();
}

template <typename F>
void ForMembers(const json& j, F&& f) {
  if (!j.is_object()) throw Refused{};
  for (auto it = j.begin(); it != j.end(); ++it) f(it.key(), it.value());
}

template <typename T, typename F>
std::vector<T> ReadList(const json& j, F&& read) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) throw Refused{};
  for (const auto& item : j) out.push_back(read(item));
  return out;
}

ojson WritePlace(const Place& p) {
  ojson j = ojson::object();
  if (p.Page != 0) j["page"] = p.Page;
  if (p.PositionSeconds) j["positionSeconds"] = *p.PositionSeconds;
  if (p.EndSeconds) j["endSeconds"] = *p.EndSeconds;
  if (!p.CFI.empty()) j["cfi"] = p.CFI;
  if (!p.Chapter.empty()) j["chapter"] = p.Chapter;
  return j;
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

ojson WriteResult(const Result& r) {
  ojson j = ojson::object();
  j["path"] = r.Path;
  j["title"] = r.Title;
  j["kind"] = r.Kind;
  if (r.Place) j["place"] = WritePlace(*r.Place);
  if (!r.Text.empty()) j["text"] = r.Text;
  j["start"] = r.Start;
  j["length"] = r.Length;
  j["line"] = r.Line;
  j["uri"] = r.URI;
  if (r.Score) j["score"] = *r.Score;
  if (r.IsWholeFile) j["isWholeFile"] = true;
  return j;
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

ojson WriteProblem(const Problem& p) {
  ojson j = ojson::object();
  j["line"] = p.Line;
  j["column"] = p.Column;
  if (p.EndLine != 0) j["endLine"] = p.EndLine;
  if (p.EndColumn != 0) j["endColumn"] = p.EndColumn;
  j["message"] = p.Message;
  return j;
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

bool IsFileName(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::string Encode(const Record& r) {
  ojson j = ojson::object();
  j["path"] = r.Path;
  j["queryHash"] = r.QueryHash;
  j["floor"] = r.Floor;
  j["computedAt"] = WriteTime(r.ComputedAt);
  if (r.StaleSince) j["staleSince"] = WriteTime(*r.StaleSince);
  if (r.FailedAt) j["failedAt"] = WriteTime(*r.FailedAt);
  if (!r.Failure.empty()) j["failure"] = r.Failure;
  j["order"] = r.Order;
  if (!r.Reranker.empty()) j["reranker"] = r.Reranker;
  if (!r.IndexGeneration.empty()) j["indexGeneration"] = r.IndexGeneration;
  ojson results = ojson::array();
  for (const auto& x : r.Results) results.push_back(WriteResult(x));
  j["results"] = std::move(results);
  j["warnings"] = r.Warnings;
  ojson errors = ojson::array();
  for (const auto& p : r.Errors) errors.push_back(WriteProblem(p));
  j["errors"] = std::move(errors);
  // Texts that are not UTF-8 are written with replacement characters rather
  // than lost with the whole record.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::pair<Record, bool> Decode(std::string_view bytes) {
  const size_t start = base::SkipJsonSpace(bytes, 0);
  if (start >= bytes.size() || bytes[start] != '{') return {Record{}, false};
  auto end = base::ScanJsonValue(bytes, start);
  if (!end) return {Record{}, false};
  const json j = json::parse(bytes.substr(start, *end - start), nullptr, false);
  if (j.is_discarded()) return {Record{}, false};
  Record r;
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

std::string GetFileName(std::string_view id, std::string_view path) {
  if (IsFileName(id)) return std::string(id) + ".json";
  return "path-" + HashText(path).substr(0, 16) + ".json";
}

std::string EscapeSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormatNoteAddress(std::string_view path) { return "quorl:" + EscapeSegment(path); }

std::string FormatAddress(std::string_view path, int64_t start, int64_t length) {
  return base::Sprintf("quorl:%s?start=%d&length=%d", EscapeSegment(path), start, length);
}

}  // namespace quorl::plugins::tools_saved_search::backend::resultcache
