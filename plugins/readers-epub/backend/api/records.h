// The JSON records of the EPUB reader's API. Keys are read without regard
// to case; "mtime" travels as a JSON string holding the decimal number and
// is accepted only so; every list of a book is written, empty ones as [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/readers/records/records.h"
#include "plugin/sdk/server/api.h"

namespace quorl::plugins::readers_epub::backend::api {

namespace records = plugin::readers::records;

struct FileStat {
  std::string Path;
  int64_t Size = 0;
  int64_t ModTime = 0;  // Unix nanoseconds
};

// A missing or null mtime leaves ModTime as it was, 0 in a fresh record. The string "12" gives 12,
// while the bare number 12 throws.
inline void from_json(const nlohmann::json& j, FileStat& s) {
  records::RequireObject(j);
  records::Get(j, "path", s.Path);
  records::Get(j, "size", s.Size);
  if (const nlohmann::json* m = plugin::sdk::server::FindMember(j, "mtime"); m && !m->is_null()) {
    if (!m->is_string()) {
      throw nlohmann::json::type_error::create(302, "mtime must be a string holding the decimal number", m);
    }
    const std::string text = m->get<std::string>();
    // stoll stops quietly at the first character it can't use, so the count stored here is what
    // exposes trailing text: "12x" gives 2 against a size of 3 and is refused.
    size_t used = 0;
    try {
      s.ModTime = std::stoll(text, &used);
    } catch (const std::exception&) {
      // stoll throws for text that starts with no number and for values outside 64 bits; a count
      // of 0 sends both to the refusal below, so they end in the same error.
      used = 0;
    }
    // Empty text needs its own test, as a count of 0 would equal its size of 0.
    if (text.empty() || used != text.size()) {
      throw nlohmann::json::type_error::create(302, "mtime is not a decimal number: " + text, m);
    }
  }
}

// Present-day nanosecond times exceed 2^53 (9007199254740992), beyond which a JSON reader that
// keeps numbers as doubles loses digits. A string carries the value whole, and from_json takes the
// same form back.
inline void to_json(nlohmann::json& j, const FileStat& s) {
  j = nlohmann::json{{"path", s.Path}, {"size", s.Size}, {"mtime", std::to_string(s.ModTime)}};
}

struct GetBookRequest {
  std::string Path;
};
inline void from_json(const nlohmann::json& j, GetBookRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
}

struct SpineDocument {
  std::string Path;
  int64_t Offset = 0;
  int64_t Length = 0;
};
struct BookPart {
  std::string Title;
  int64_t Offset = 0;
  int64_t Level = 0;
};
struct PrintedPage {
  std::string Label;
  int64_t Offset = 0;
};

struct GetBookResponse {
  std::string Title;
  std::vector<SpineDocument> Documents;
  std::vector<BookPart> Parts;
  std::vector<PrintedPage> PrintedPages;
  int64_t PageCount = 0;
  int64_t TextBytes = 0;
  int64_t PageBytes = 0;
  // What of the book was left out, and why, one sentence each.
  std::vector<std::string> Problems;
  // Declared for the view; never filled here, so never sent.
  std::optional<FileStat> Stat;
};

inline void to_json(nlohmann::json& j, const GetBookResponse& r) {
  // A default nlohmann value is null, so each list starts as an explicit array; otherwise a book
  // with no rows would send null instead of [].
  nlohmann::json documents = nlohmann::json::array();
  // Every inner pair starts with a string, which makes nlohmann build an object from the braces
  // rather than an array of arrays.
  for (const auto& d : r.Documents) documents.push_back({{"path", d.Path}, {"offset", d.Offset}, {"length", d.Length}});
  nlohmann::json parts = nlohmann::json::array();
  for (const auto& p : r.Parts) parts.push_back({{"title", p.Title}, {"offset", p.Offset}, {"level", p.Level}});
  nlohmann::json pages = nlohmann::json::array();
  for (const auto& p : r.PrintedPages) pages.push_back({{"label", p.Label}, {"offset", p.Offset}});
  j = nlohmann::json{{"title", r.Title},         {"documents", std::move(documents)},
                     {"parts", std::move(parts)}, {"printedPages", std::move(pages)},
                     {"pageCount", r.PageCount}, {"textBytes", r.TextBytes},
                     {"pageBytes", r.PageBytes},  {"problems", r.Problems}};
  // An unset Stat leaves the key out rather than writing null.
  if (r.Stat) j["stat"] = *r.Stat;
}

struct ReadBookMarkupRequest {
  std::string Path;
  std::string Document;
  std::optional<FileStat> Baseline;
};
inline void from_json(const nlohmann::json& j, ReadBookMarkupRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
  records::Get(j, "document", r.Document);
  // A missing baseline and a null one both leave Baseline unset. Any other value goes through
  // FileStat's from_json, so a numeric mtime inside it throws and fails the whole request.
  if (const nlohmann::json* b = plugin::sdk::server::FindMember(j, "baseline"); b && !b->is_null()) {
    r.Baseline = b->get<FileStat>();
  }
}
struct ReadBookMarkupResponse {
  std::string Markup;
};
inline void to_json(nlohmann::json& j, const ReadBookMarkupResponse& r) { j = nlohmann::json{{"markup", r.Markup}}; }

struct ReadBookEntryRequest {
  std::string Path;
  std::string Entry;
  std::optional<FileStat> Baseline;
};
inline void from_json(const nlohmann::json& j, ReadBookEntryRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
  records::Get(j, "entry", r.Entry);
  // Baseline follows the same rule as in ReadBookMarkupRequest: unset for missing or null, else
  // decoded in full or thrown.
  if (const nlohmann::json* b = plugin::sdk::server::FindMember(j, "baseline"); b && !b->is_null()) {
    r.Baseline = b->get<FileStat>();
  }
}
struct ReadBookEntryResponse {
  std::string Body;  // the bytes; written as standard Base64
};
// Defined in records.cpp, so this header needs no Base64 include.
void to_json(nlohmann::json& j, const ReadBookEntryResponse& r);

struct GetCfiRequest {
  std::string Path;
  int64_t Offset = 0;
};
inline void from_json(const nlohmann::json& j, GetCfiRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
  records::Get(j, "offset", r.Offset);
}
struct GetCfiResponse {
  std::string Cfi;
};
inline void to_json(nlohmann::json& j, const GetCfiResponse& r) { j = nlohmann::json{{"cfi", r.Cfi}}; }

// The reverse of GetCfiRequest: the CFI goes in and the offset comes out.
struct FindOffsetRequest {
  std::string Path;
  std::string Cfi;
};
inline void from_json(const nlohmann::json& j, FindOffsetRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
  records::Get(j, "cfi", r.Cfi);
}
struct FindOffsetResponse {
  int64_t Offset = 0;
};
inline void to_json(nlohmann::json& j, const FindOffsetResponse& r) { j = nlohmann::json{{"offset", r.Offset}}; }

}  // namespace quorl::plugins::readers_epub::backend::api
