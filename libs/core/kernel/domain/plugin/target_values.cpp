/*
 * Turns what is known of a target into named CEL values that a condition can read. NewTargetValues
 * sets the base variables from path, folder flag and content type, and the With methods layer
 * note, settings or version values on top. They all go through With, which copies the map before
 * writing to it, so earlier records stay as they were. Evaluate hands the finished map to the
 * condition.
 */
#include "core/kernel/domain/plugin/target_values.h"

#include <utility>

namespace quorl::core::kernel::domain::plugin {

namespace cel = shared::cel;
using quorl::plugin::catalog::when::ValueFromJson;
using quorl::plugin::catalog::when::Values;

namespace {

// From the last "." after the last "/", the dot included; empty when none.
std::string_view Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: in "x.md/readme" the dot is at 1 and the
  // slash at 4, so the result is empty.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

cel::Value MapOf(const JsonValues& values) {
  std::vector<cel::MapEntry> entries;
  entries.reserve(values.size());
  for (const auto& [key, value] : values) entries.emplace_back(cel::Value::String(key), ValueFromJson(value));
  return cel::Value::Map(std::move(entries));
}

}  // namespace

TargetValues NewTargetValues(std::string_view path, bool isFolder, std::string_view contentType) {
  const bool isNote = !isFolder && EqualsIgnoringCase(Extension(path), ".md");
  if (isFolder || contentType == "application/octet-stream") contentType = {};
  Values values = {
      {"target.isRoot", cel::Value::Bool(isFolder && path.empty())},
      {"target.isFolder", cel::Value::Bool(isFolder)},
      {"target.isMultiple", cel::Value::Bool(false)},
      {"target.isNote", cel::Value::Bool(isNote)},
      {"target.isFile", cel::Value::Bool(!isFolder && !isNote && !path.empty())},
      {"target.contentType", cel::Value::String(std::string(contentType))},
  };
  // A note gets neither variable here, because its type and properties are not known until
  // WithNote supplies them. For other targets both are known to be empty.
  if (!isNote) {
    values["target.noteType"] = cel::Value::String("");
    values["target.properties"] = cel::Value::Map({});
  }
  return TargetValues(std::move(values), isNote);
}

JsonValues ObjectMembers(const nlohmann::json& object) {
  JsonValues members;
  // items() also walks arrays, with the indexes as keys, so without this test a list would come
  // back as members "0", "1" and so on.
  if (!object.is_object()) return members;
  for (const auto& [key, value] : object.items()) members.emplace(key, value);
  return members;
}

quorl::plugin::catalog::when::Result TargetValues::Evaluate(
    const quorl::plugin::catalog::when::Condition& condition) const {
  // A named empty map lets both branches yield a reference, so evaluating does not copy the
  // variables.
  static const Values kNone;
  return condition.Evaluate(values_ ? *values_ : kNone);
}

TargetValues TargetValues::With(Values vars) const {
  // The record of no target starts from an empty map here, so the result has variables but is
  // still not a note.
  Values values = values_.value_or(Values{});
  for (auto& [name, value] : vars) values[name] = std::move(value);
  return TargetValues(std::move(values), isNote_);
}

TargetValues TargetValues::WithNote(std::string noteType, const JsonValues& properties) const {
  if (!isNote_) return *this;
  return With({{"target.noteType", cel::Value::String(std::move(noteType))}, {"target.properties", MapOf(properties)}});
}

// Replaces an earlier "config" as a whole; keys of two settings maps are not merged.
TargetValues TargetValues::WithConfig(const JsonValues& settings) const { return With({{"config", MapOf(settings)}}); }

TargetValues TargetValues::WithVersion(std::string kind, bool isLive) const {
  return With({{"version.kind", cel::Value::String(std::move(kind))}, {"version.isLive", cel::Value::Bool(isLive)}});
}

cel::Value TargetValues::VersionValue(const std::string& kind, const std::string& pluginID, bool isLive, bool isValid) {
  return cel::Value::Map({{cel::Value::String("kind"), cel::Value::String(kind)},
                          {cel::Value::String("pluginId"), cel::Value::String(pluginID)},
                          {cel::Value::String("isLive"), cel::Value::Bool(isLive)},
                          {cel::Value::String("isValid"), cel::Value::Bool(isValid)}});
}

}  // namespace quorl::core::kernel::domain::plugin
