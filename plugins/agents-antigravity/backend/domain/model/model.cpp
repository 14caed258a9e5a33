/*
 * Reads a model listing as text and prepares it for folding into families. Parse cuts the output
 * into lines, and CutLine decides for each whether it names a model; the others are skipped
 * without an error. Both work on views of the caller's text until Parse copies the id and title
 * out.
 */
#include "agents-antigravity/backend/domain/model/model.h"

#include <cctype>

namespace quorl::plugins::agents_antigravity::backend::model {

namespace {

// The cast is needed because isspace is undefined for negative char values, which bytes of
// non-ASCII text can be.
std::string_view TrimModelText(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The id and title of one listing line; an empty id when it is no model.
std::pair<std::string_view, std::string_view> CutLine(std::string_view line) {
  // A line redrawn in place: only what follows the last carriage return.
  if (const size_t cr = line.rfind('\r'); cr != std::string_view::npos) line = line.substr(cr + 1);
  // The tab is tried first, so an id before a tab may contain spaces, while one before two spaces
  // may not.
  if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
    return {TrimModelText(line.substr(0, tab)), TrimModelText(line.substr(tab + 1))};
  }
  const size_t pair = line.find("  ");
  if (pair == std::string_view::npos) return {};
  const std::string_view id = TrimModelText(line.substr(0, pair));
  if (id.empty() || id.find(' ') != std::string_view::npos) return {};
  return {id, TrimModelText(line.substr(pair + 2))};
}

}  // namespace

void to_json(nlohmann::json& json, const Model& model) { json = {{"name", model.Name}, {"title", model.Title}}; }

// A value that is not an object, or lacks a key, gives empty strings.
void from_json(const nlohmann::json& json, Model& model) {
  model.Name = json.is_object() ? json.value("name", std::string()) : std::string();
  model.Title = json.is_object() ? json.value("title", std::string()) : std::string();
}

std::vector<Model> Parse(std::string_view output) {
  std::vector<Model> models;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // Must come before CutLine, which keeps only what follows the last carriage return and would
    // find nothing in a line ending with one.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kLineLimit) break;
    const auto [id, title] = CutLine(line);
    if (id.empty()) continue;
    models.push_back({std::string(id), std::string(title.empty() ? id : title)});
  }
  return models;
}

std::vector<domain::reasoning::Family> Fold(const std::vector<Model>& models) {
  std::vector<domain::reasoning::Listed> listed;
  listed.reserve(models.size());
  for (const Model& m : models) listed.push_back({m.Name, m.Title});
  return domain::reasoning::Fold(listed);
}

}  // namespace quorl::plugins::agents_antigravity::backend::model
