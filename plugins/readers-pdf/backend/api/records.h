// The JSON records of the PDF reader's API. Keys are read without regard to
// case; lists are written as [] when empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/server/api.h"

namespace quorl::plugins::readers_pdf::backend::api {

namespace api_internal {

template <typename T>
void Get(const nlohmann::json& j, const char* key, T& out) {
  if (const nlohmann::json* v = plugin::sdk::server::FindMember(j, key); v && !v->is_null()) v->get_to(out);
}

inline void RequireObject(const nlohmann::json& j) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "the request is not a JSON object", &j);
}

}  // namespace api_internal

struct GetDocumentRequest {
  std::string Path;
};
inline void from_json(const nlohmann::json& j, GetDocumentRequest& r) {
  api_internal::RequireObject(j);
  api_internal::Get(j, "path", r.Path);
}

struct Page {
  double Width = 0;
  double Height = 0;
};
// Version: the SHA-256 of the file's bytes, which names the page images.
struct GetDocumentResponse {
  std::vector<Page> Pages;
  std::string Version;
};
inline void to_json(nlohmann::json& j, const GetDocumentResponse& r) {
  nlohmann::json pages = nlohmann::json::array();
  for (const Page& p : r.Pages) pages.push_back({{"width", p.Width}, {"height", p.Height}});
  j = nlohmann::json{{"pages", std::move(pages)}, {"version", r.Version}};
}

struct Range {
  int64_t Start = 0;
  int64_t End = 0;
};
inline void from_json(const nlohmann::json& j, Range& r) {
  api_internal::RequireObject(j);
  api_internal::Get(j, "start", r.Start);
  api_internal::Get(j, "end", r.End);
}

struct GetHighlightsRequest {
  std::string Path;
  std::vector<Range> Ranges;
};
inline void from_json(const nlohmann::json& j, GetHighlightsRequest& r) {
  api_internal::RequireObject(j);
  api_internal::Get(j, "path", r.Path);
  api_internal::Get(j, "ranges", r.Ranges);
}

struct DocumentRect {
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
};
struct DocumentPlace {
  int Page = 0;
  std::vector<DocumentRect> Rects;
};
struct DocumentRun {
  std::vector<DocumentPlace> Places;
};
struct GetHighlightsResponse {
  std::vector<DocumentRun> Runs;
};
inline void to_json(nlohmann::json& j, const GetHighlightsResponse& r) {
  nlohmann::json runs = nlohmann::json::array();
  for (const DocumentRun& run : r.Runs) {
    nlohmann::json places = nlohmann::json::array();
    for (const DocumentPlace& place : run.Places) {
      nlohmann::json rects = nlohmann::json::array();
      for (const DocumentRect& rect : place.Rects) {
        rects.push_back({{"minX", rect.MinX}, {"minY", rect.MinY}, {"maxX", rect.MaxX}, {"maxY", rect.MaxY}});
      }
      places.push_back({{"page", place.Page}, {"rects", std::move(rects)}});
    }
    runs.push_back({{"places", std::move(places)}});
  }
  j = nlohmann::json{{"runs", std::move(runs)}};
}

}  // namespace quorl::plugins::readers_pdf::backend::api
