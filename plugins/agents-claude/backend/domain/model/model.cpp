/*
 * Asks the program for its models and reads the answer. ListingRequest gives the line to write on
 * its input, and Parse then scans its output line by line for the control response with the same
 * request id, decoding the list through from_json. A caller must pass the id that ListingRequest
 * put in the line, or no answer will match. GetLevels turns the effort words of one model into
 * sorted levels.
 */
#include "agents-claude/backend/domain/model/model.h"

#include "base/format.h"
#include "base/json.h"
#include "plugin/agents/process/lines.h"

namespace quorl::plugins::agents_claude::backend::model {

namespace reasoning = plugin::agents::reasoning;

std::vector<reasoning::Level> Model::GetLevels() const {
  std::vector<reasoning::Level> out;
  // Without effort support the words are ignored, even when the program sent some.
  if (!SupportsEffort) return out;
  for (const auto& word : EffortLevels) out.push_back(reasoning::NewLevel(word));
  reasoning::Sort(out);
  return out;
}

void to_json(nlohmann::json& json, const Model& m) {
  json = {{"value", m.Value}, {"displayName", m.DisplayName}, {"supportsEffort", m.SupportsEffort},
          {"supportedEffortLevels", m.EffortLevels}};
}

void from_json(const nlohmann::json& json, Model& m) {
  // Starting from defaults keeps an old value of m from showing through where a key is absent or
  // null.
  m = {};
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a model is an object", &json);
  auto text = [&](const char* key, std::string& out) {
    auto it = json.find(key);
    // Absent and null leave the default; a value of another type throws from get, which Parse
    // catches.
    if (it == json.end() || it->is_null()) return;
    out = it->get<std::string>();
  };
  text("value", m.Value);
  text("displayName", m.DisplayName);
  if (auto it = json.find("supportsEffort"); it != json.end() && !it->is_null()) m.SupportsEffort = it->get<bool>();
  if (auto it = json.find("supportedEffortLevels"); it != json.end() && !it->is_null()) {
    m.EffortLevels = it->get<std::vector<std::string>>();
  }
}

std::string ListingRequest() {
  return R"({"type":"control_request","request_id":"quorl-models","request":{"subtype":"initialize"}})";
}

base::Result<std::vector<Model>> Parse(base::Reader& output, std::string_view request_id) {
  plugin::agents::process::LineReader lines(output, kAnswerLineLimit);
  for (;;) {
    auto line = lines.Next();
    if (!line) return base::Fail(line.error());
    if (!*line) return base::Fail(base::NewError("the program ended without listing its models"));
    auto read = base::ParseJson(**line);
    if (!read || !read->is_object()) continue;
    const nlohmann::json& parsed = *read;
    auto type = parsed.find("type");
    if (type == parsed.end() || !type->is_string() || *type != "control_response") continue;
    auto response = parsed.find("response");
    if (response == parsed.end() || !response->is_object()) continue;
    auto id = response->find("request_id");
    if (id == response->end() || !id->is_string() || id->get<std::string>() != request_id) continue;
    std::string subtype, error;
    if (auto it = response->find("subtype"); it != response->end() && it->is_string()) subtype = it->get<std::string>();
    if (auto it = response->find("error"); it != response->end() && it->is_string()) error = it->get<std::string>();
    // Only a matching answer gets this far, so a subtype other than "success", or none at all, is
    // final.
    if (subtype != "success") return base::Fail(base::Errorf("the program rejected the request: %s", error));
    std::vector<Model> models;
    if (auto inner = response->find("response"); inner != response->end() && inner->is_object()) {
      if (auto list = inner->find("models"); list != inner->end() && list->is_array()) {
        try {
          // One bad element makes the whole list throw, so no partial list is returned.
          models = list->get<std::vector<Model>>();
        } catch (const nlohmann::json::exception&) {
          continue;  // an answer that does not decode is skipped like any other line
        }
      }
    }
    // A missing list, one that is no array and an empty one all end here.
    if (models.empty()) return base::Fail(base::NewError("the program listed no model"));
    return models;
  }
}

std::vector<Model> GetFallback() { return {{"sonnet", "Sonnet", false, {}}, {"opus", "Opus", false, {}}, {"haiku", "Haiku", false, {}}}; }

}  // namespace quorl::plugins::agents_claude::backend::model
