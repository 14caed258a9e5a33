// The JSON records of the PDF reader's API. Keys are read without regard to
// case; lists are written as [] when empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/readers/records/records.h"

namespace quorl::plugins::readers_pdf::backend::api {

namespace records = plugin::readers::records;

struct GetDocumentRequest {
  std::string Path;
};
// The JSON library finds this function by its name and argument type when a body is converted to
// the request. The object check comes first, so a body such as a list or a number is refused
// before any key is looked up.
inline void from_json(const nlohmann::json& j, GetDocumentRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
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
  // Starts as an explicit array because a default JSON value is null, and a document without pages
  // would then be written as null instead of [].
  nlohmann::json pages = nlohmann::json::array();
  for (const Page& p : r.Pages) pages.push_back({{"width", p.Width}, {"height", p.Height}});
  j = nlohmann::json{{"pages", std::move(pages)}, {"version", r.Version}};
}

struct Range {
  int64_t Start = 0;
  int64_t End = 0;
};
inline void from_json(const nlohmann::json& j, Range& r) {
  records::RequireObject(j);
  records::Get(j, "start", r.Start);
  records::Get(j, "end", r.End);
}

struct GetHighlightsRequest {
  std::string Path;
  std::vector<Range> Ranges;
};
inline void from_json(const nlohmann::json& j, GetHighlightsRequest& r) {
  records::RequireObject(j);
  records::Get(j, "path", r.Path);
  // Each element is converted by the Range function above, so each one must be an object itself.
  records::Get(j, "ranges", r.Ranges);
}

struct DocumentRect {
  // The corners are single precision and are widened to double in the JSON, so 0.1 is written with
  // extra digits, as about 0.10000000149.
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
// Builds the tree from the inside out: rectangles into places, places into runs. Each finished
// list is moved into its parent and not copied. A run without places stays in the answer as
// {"places":[]}, so the runs keep their number and order.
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
