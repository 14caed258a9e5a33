// The review methods' requests and the two plain answers of a session. Requests are
// read as every view API request is: exact keys, then case-blind ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorl::plugins::views_flashcards_studio::api {

struct StartSessionRequest {
  std::string Vault;
  std::string Deck;
  std::optional<std::string> Preset;
};

struct RecordReviewRequest {
  std::string Vault;
  std::string Run;
  std::string CardID;
  std::string Template;
  std::string Rating;  // "again", "hard", "good" or "easy", exactly
  int64_t DurationMs = 0;
};

struct UndoReviewRequest {
  std::string Vault;
  std::string Run;
  std::string Answer;
};

struct ListReviewDaysRequest {
  std::string Vault;
  std::string From;  // year-month-day; empty: open
  std::string To;
};

struct GetDeckNeighborhoodRequest {
  std::string Vault;
  std::string Deck;
};

struct RecordReviewResponse {
  std::string Answer;
};

struct UndoReviewResponse {};

// Both streams take no keys.
struct WatchRequest {};
struct WatchReloadsResponse {
  bool Reload = false;
};

void from_json(const nlohmann::json& j, StartSessionRequest& r);
void from_json(const nlohmann::json& j, RecordReviewRequest& r);
void from_json(const nlohmann::json& j, UndoReviewRequest& r);
void from_json(const nlohmann::json& j, ListReviewDaysRequest& r);
void from_json(const nlohmann::json& j, GetDeckNeighborhoodRequest& r);
void to_json(nlohmann::json& j, const RecordReviewResponse& r);
void to_json(nlohmann::json& j, const UndoReviewResponse& r);
void from_json(const nlohmann::json& j, WatchRequest& r);
void to_json(nlohmann::json& j, const WatchReloadsResponse& r);

}  // namespace quorl::plugins::views_flashcards_studio::api
