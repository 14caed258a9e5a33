/*
 * Keeps the floor record of a recipe as one JSON file behind a Folder. The file name comes from a
 * hash of the recipe, and the recipe is stored inside too, so Read can tell its own record from a
 * foreign one. Writing is strict: a number that is not finite fails the whole record. Reading is
 * lenient about single members, which fall back to a default when absent or of the wrong type, but
 * a file that is not a JSON object is an error.
 */
#include "tools-search-relevance/backend/internal/adapter/floorrecords/floorrecords.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::tools_search_relevance::backend::internal::adapter::floorrecords {

namespace relevance = usecase::relevance;
using nlohmann::json;

namespace {

// JSON has no notation for NaN or infinity, so such a value has to stop the encoding here.
base::Result<std::string> Number(double v) {
  if (!std::isfinite(v)) return base::Fail(base::NewError(base::Sprintf("%v is not a finite number", v)));
  return base::FormatJsonNumber(v);
}

double ReadNumber(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

// Goes through double, so 25.0 is accepted as 25, a fraction is cut toward zero, and whole numbers
// are exact up to 2^53.
int64_t ReadInt(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? static_cast<int64_t>(it->get<double>()) : 0;
}

class StoreRecords final : public relevance::Records {
 public:
  explicit StoreRecords(std::unique_ptr<Folder> folder) : folder_(std::move(folder)) {}

  base::Result<std::pair<relevance::Record, bool>> Read(const base::Context& ctx,
                                                        const std::string& recipe) const override {
    auto bytes = folder_->Read(ctx, GetRecordName(recipe));
    if (!bytes) {
      // A missing file is the normal state before the first write, so it is a success with `false`
      // and not an error.
      if (base::Is(bytes.error(), plugin::sdk::host::domain::ErrNotFound())) return std::pair{relevance::Record{}, false};
      return base::Fail(base::Errorf("read the record of the floor: %w", bytes.error()));
    }
    auto parsed = base::ParseJson(*bytes);
    if (!parsed || !parsed->is_object()) {
      return base::Fail(base::NewError("decode the record of the floor: the file is not a JSON object"));
    }
    const json& file = *parsed;
    relevance::Record record;
    if (auto r = file.find("recipe"); r != file.end() && r->is_string()) record.Recipe = r->get<std::string>();
    // The name holds just part of the digest, so two recipes could share a file. A different
    // recipe inside, or none, therefore counts as no record.
    if (record.Recipe != recipe) return std::pair{relevance::Record{}, false};
    if (auto m = file.find("isManual"); m != file.end() && m->is_boolean()) record.IsManual = m->get<bool>();
    record.ManualFloor = ReadNumber(file, "manualFloor");
    // Calibration stays unset unless the member is an object, which keeps a record without
    // calibration apart from one whose values are zero.
    if (auto c = file.find("calibration"); c != file.end() && c->is_object()) {
      relevance::Calibration cal;
      cal.Floor = ReadNumber(*c, "floor");
      cal.Median = ReadNumber(*c, "median");
      cal.Spread = ReadNumber(*c, "spread");
      if (auto h = c->find("histogram"); h != c->end() && h->is_array()) {
        // The array in the file may be shorter or longer than the fixed histogram: extra entries
        // are ignored, and absent or non-numeric ones leave their bin untouched.
        for (size_t i = 0; i < h->size() && i < cal.Histogram.size(); ++i) {
          if ((*h)[i].is_number()) cal.Histogram[i] = static_cast<int64_t>((*h)[i].get<double>());
        }
      }
      cal.QueryCount = ReadInt(*c, "queryCount");
      cal.ChunkCount = ReadInt(*c, "chunkCount");
      cal.CalibratedTime = base::Time::FromUnixSeconds(ReadInt(*c, "calibratedAt"));
      record.Calibration = cal;
    }
    return std::pair{std::move(record), true};
  }

  base::Result<void> Write(const base::Context& ctx, const relevance::Record& record) const override {
    // Encoding finishes before the folder is touched, so a record that cannot be encoded leaves
    // the earlier file as it was.
    auto bytes = Encode(record);
    if (!bytes) return base::Fail(base::Errorf("encode the record of the floor: %w", bytes.error()));
    auto written = folder_->Write(ctx, GetRecordName(record.Recipe), std::move(*bytes));
    if (!written) return base::Fail(base::Errorf("write the record of the floor: %w", written.error()));
    return base::Ok();
  }

 private:
  std::unique_ptr<Folder> folder_;
};

}  // namespace

// Hashing gives a name of 27 characters for any recipe, even one with slashes or other characters
// unfit for a file name.
std::string GetRecordName(std::string_view recipe) {
  auto digest = base::Sha256Raw(recipe);
  return "floor-" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8)) + ".json";
}

// Built by hand because nlohmann::json would by default sort the keys by name. A failing number
// returns early and discards the partial text.
base::Result<std::string> Encode(const relevance::Record& record) {
  std::string out = "{\"recipe\":" + base::JsonString(record.Recipe);
  out += ",\"isManual\":";
  out += record.IsManual ? "true" : "false";
  QUORL_ASSIGN_OR_RETURN(std::string manual, Number(record.ManualFloor));
  out += ",\"manualFloor\":" + manual;
  if (record.Calibration) {
    const auto& c = *record.Calibration;
    QUORL_ASSIGN_OR_RETURN(std::string floor, Number(c.Floor));
    QUORL_ASSIGN_OR_RETURN(std::string median, Number(c.Median));
    QUORL_ASSIGN_OR_RETURN(std::string spread, Number(c.Spread));
    out += ",\"calibration\":{\"floor\":" + floor + ",\"median\":" + median + ",\"spread\":" + spread +
           ",\"histogram\":[";
    for (size_t i = 0; i < c.Histogram.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(c.Histogram[i]);
    }
    const int64_t ns = c.CalibratedTime.UnixNanos();
    // Rounds down on both sides of zero, where plain division would round negative values up: -1
    // ns gives -(1'000'000'000 / 1'000'000'000) = -1, not 0.
    const int64_t seconds = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
    out += "],\"queryCount\":" + std::to_string(c.QueryCount) + ",\"chunkCount\":" + std::to_string(c.ChunkCount) +
           ",\"calibratedAt\":" + std::to_string(seconds) + "}";
  }
  out += "}";
  return out;
}

// The folder passes to the returned object and lives as long as it does.
std::unique_ptr<relevance::Records> New(std::unique_ptr<Folder> folder) {
  return std::make_unique<StoreRecords>(std::move(folder));
}

}  // namespace quorl::plugins::tools_search_relevance::backend::internal::adapter::floorrecords
