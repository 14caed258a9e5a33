/*
 * Maps the session requests and answers to and from JSON through free functions that
 * nlohmann::json finds by argument-dependent lookup. A request reader first asks whether the JSON
 * is a request object, naming its type, and on false leaves the request as it was; then it copies
 * key after key. Ratings and dates are not compared with their permitted values in these
 * functions.
 */
#include "views-flashcards-studio/backend/api/session.h"

#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

namespace quorl::plugins::views_flashcards_studio::api {

namespace rpcwire = wire::rpcwire;

void from_json(const nlohmann::json& j, StartSessionRequest& r) {
  if (!rpcwire::IsRequestObject(j, "StartSessionRequest")) return;
  rpcwire::ReadKey(j, "vault", r.Vault);
  rpcwire::ReadKey(j, "deck", r.Deck);
  // An absent or null preset leaves the optional as it was, while an empty string sets it. A value
  // of another type makes get throw.
  if (const nlohmann::json* v = rpcwire::Member(j, "preset"); v != nullptr && !v->is_null()) {
    r.Preset = v->get<std::string>();
  }
}

void from_json(const nlohmann::json& j, RecordReviewRequest& r) {
  if (!rpcwire::IsRequestObject(j, "RecordReviewRequest")) return;
  rpcwire::ReadKey(j, "vault", r.Vault);
  rpcwire::ReadKey(j, "run", r.Run);
  rpcwire::ReadKey(j, "cardId", r.CardID);
  rpcwire::ReadKey(j, "template", r.Template);
  rpcwire::ReadKey(j, "rating", r.Rating);
  rpcwire::ReadKey(j, "durationMs", r.DurationMs);
}

void from_json(const nlohmann::json& j, UndoReviewRequest& r) {
  if (!rpcwire::IsRequestObject(j, "UndoReviewRequest")) return;
  rpcwire::ReadKey(j, "vault", r.Vault);
  rpcwire::ReadKey(j, "run", r.Run);
  rpcwire::ReadKey(j, "answer", r.Answer);
}

void from_json(const nlohmann::json& j, ListReviewDaysRequest& r) {
  if (!rpcwire::IsRequestObject(j, "ListReviewDaysRequest")) return;
  rpcwire::ReadKey(j, "vault", r.Vault);
  rpcwire::ReadKey(j, "from", r.From);
  rpcwire::ReadKey(j, "to", r.To);
}

void from_json(const nlohmann::json& j, GetDeckNeighborhoodRequest& r) {
  if (!rpcwire::IsRequestObject(j, "GetDeckNeighborhoodRequest")) return;
  rpcwire::ReadKey(j, "vault", r.Vault);
  rpcwire::ReadKey(j, "deck", r.Deck);
}

void to_json(nlohmann::json& j, const RecordReviewResponse& r) { j = nlohmann::json{{"answer", r.Answer}}; }

// A fresh json value is null, so an object is assigned to make the answer {}.
void to_json(nlohmann::json& j, const UndoReviewResponse&) { j = nlohmann::json::object(); }

// There are no keys to read, so the result decides nothing.
void from_json(const nlohmann::json& j, WatchRequest&) { (void)rpcwire::IsRequestObject(j, "WatchRequest"); }

void to_json(nlohmann::json& j, const WatchReloadsResponse& r) { j = nlohmann::json{{"reload", r.Reload}}; }

}  // namespace quorl::plugins::views_flashcards_studio::api
