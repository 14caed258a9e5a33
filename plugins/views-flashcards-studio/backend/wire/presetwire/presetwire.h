// The records that carry presets, their settings, the settings' bounds and
// workload curves across the view API, and the converters between them and
// the review domain.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/wire/cardcommands/apierror.h"
#include "views-flashcards-studio/backend/domain/projection/curve.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/usecase/presets/presets.h"
#include "views-flashcards-studio/backend/usecase/schedules/presets.h"
#include "views-flashcards-studio/backend/wire/filewire/filewire.h"

namespace quorl::plugins::views_flashcards_studio::wire::presetwire {

using commands::ErrorCode;
using filewire::FileStat;

struct Settings {
  std::string Goal;    // "by_date", "retention", "minutes_a_day" or empty
  std::string ByDate;  // year-month-day or empty
  int32_t MinutesADay = 0;
  int32_t NewADay = 0;
  int32_t ReviewsADay = 0;
  double Retention = 0;
  bool HasEvenLoad = false;
  std::string Counts;  // "cards", "shows" or empty
  int32_t Backlog = 0;
  std::map<std::string, int32_t> Load;  // "sun" .. "sat"
  std::string Learned;  // "interval", "retention" or empty
  int32_t Interval = 0;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Bounds {
  double Min = 0;
  double Max = 0;
};

struct SettingsBounds {
  std::optional<Bounds> MinutesADay, NewADay, ReviewsADay, Retention, Backlog, Interval, Load;
};

struct Preset {
  std::string Path;
  std::string Title;
  std::optional<presetwire::Settings> Settings;
  std::vector<std::string> Problems;
  std::string Stops;
  std::string StopsOn;
};

struct PresetSummary {
  std::string Path;
  std::string Title;
};

struct CurvePoint {
  int32_t At = 0;
  double Value = 0;
  std::string Day;
};

struct Point {
  double Reviews = 0;
  double Minutes = 0;
  double Retained = 0;
  int32_t Due = 0;
  double Through = 0;
  bool IsEnough = false;
  std::vector<std::string> Closed;
  int32_t Clears = 0;
  std::vector<int32_t> Backlog;
  int32_t Learned = 0;
  std::optional<int32_t> Learns;  // absent when the projection has none
  int32_t Short = 0;
};

struct Curve {
  std::string Goal;
  std::vector<double> Grid;
  std::vector<std::string> Days;
  std::vector<Point> At;
  std::optional<CurvePoint> Now;
  std::optional<CurvePoint> Suggested;
  int32_t Decks = 0;
  int32_t Cards = 0;
  int32_t Overdue = 0;
  int32_t Unbegun = 0;
};

struct GetDeckPresetRequest {
  std::string Deck;
};
struct ListPresetsRequest {};
struct ReadPresetRequest {
  std::string Path;
};
struct ComputeCurveRequest {
  std::string Path;
  std::optional<presetwire::Settings> Settings;
};
struct ScheduleDeckRequest {
  std::string Deck;
  std::string Preset;
  std::optional<FileStat> Baseline;
};
struct WritePresetRequest {
  std::string Path;
  std::optional<presetwire::Settings> Settings;
  std::optional<FileStat> Baseline;
};
struct GetVaultDeckPresetRequest {
  std::string Vault;
  std::string Deck;
};

// GetDeckPreset and ReadPreset answer alike.
struct ReadPresetResponse {
  std::optional<presetwire::Preset> Preset;
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  std::optional<SettingsBounds> Bounds;
};
struct GetVaultDeckPresetResponse {
  std::optional<presetwire::Preset> Preset;
  std::optional<ErrorCode> Error;
};
struct ListPresetsResponse {
  std::vector<PresetSummary> Presets;
};
// ScheduleDeck and WritePreset answer alike.
struct WriteResponse {
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  bool IsIndexOutdated = false;
};
struct ComputeCurveResponse {
  std::optional<presetwire::Curve> Curve;
};

void to_json(nlohmann::json& j, const Settings& v);
void from_json(const nlohmann::json& j, Settings& v);
void to_json(nlohmann::json& j, const Bounds& v);
void to_json(nlohmann::json& j, const SettingsBounds& v);
void to_json(nlohmann::json& j, const Preset& v);
void to_json(nlohmann::json& j, const PresetSummary& v);
void to_json(nlohmann::json& j, const CurvePoint& v);
void to_json(nlohmann::json& j, const Point& v);
void to_json(nlohmann::json& j, const Curve& v);
void from_json(const nlohmann::json& j, GetDeckPresetRequest& r);
void from_json(const nlohmann::json& j, ListPresetsRequest& r);
void from_json(const nlohmann::json& j, ReadPresetRequest& r);
void from_json(const nlohmann::json& j, ComputeCurveRequest& r);
void from_json(const nlohmann::json& j, ScheduleDeckRequest& r);
void from_json(const nlohmann::json& j, WritePresetRequest& r);
void from_json(const nlohmann::json& j, GetVaultDeckPresetRequest& r);
void to_json(nlohmann::json& j, const ReadPresetResponse& r);
void to_json(nlohmann::json& j, const GetVaultDeckPresetResponse& r);
void to_json(nlohmann::json& j, const ListPresetsResponse& r);
void to_json(nlohmann::json& j, const WriteResponse& r);
void to_json(nlohmann::json& j, const ComputeCurveResponse& r);

using Titles = std::function<std::string(const std::string& path)>;

SettingsBounds GetSettingsBounds();
Settings ConvertSettingsToWire(const domain::review::Preset& settings);
// Missing settings read as settings with every field zero. A "byDate" that
// is no date, and a "load" key that is no weekday, refuse the conversion.
base::Result<domain::review::Preset> ConvertSettingsFromWire(const std::optional<Settings>& settings);
// Nothing, or the refusal (wrapping the presets' bounds error) of settings to
// be saved whose goal, learned rule or budget unit is none of its choices, or
// whose load names something other than a day of the week: the conversion
// reads an unknown word as the first choice, which a save must not write.
base::Error CheckChoices(const std::optional<Settings>& settings);
Preset ConvertPresetToWire(std::string title, const usecase::schedules::PresetNote& note);
std::vector<std::string> ConvertBudgetsToWire(const domain::projection::BudgetNames& names);
Curve ConvertCurveToWire(const domain::projection::Curve& curve);

base::Result<ReadPresetResponse> NewDeckPresetResponse(const base::Error& err, const Titles& title,
                                                       const usecase::schedules::PresetNote& note);
base::Result<ReadPresetResponse> NewReadPresetResponse(const base::Error& err, const Titles& title,
                                                       const usecase::schedules::PresetNote& note);
base::Result<GetVaultDeckPresetResponse> NewVaultDeckPresetResponse(const base::Error& err, const Titles& title,
                                                                    const usecase::schedules::PresetNote& note);
base::Result<ListPresetsResponse> NewListResponse(const base::Result<std::vector<usecase::presets::Summary>>& listed);
base::Result<WriteResponse> NewScheduleDeckResponse(const base::Error& err,
                                                    const shared::note::domain::FileStat& written);
base::Result<WriteResponse> NewWritePresetResponse(const base::Error& err,
                                                   const shared::note::domain::FileStat& written);
base::Result<ComputeCurveResponse> NewCurveResponse(const base::Result<domain::projection::Curve>& curve);

}  // namespace quorl::plugins::views_flashcards_studio::wire::presetwire
