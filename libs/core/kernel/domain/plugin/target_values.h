// The "when" variables of the target of a command, a trigger or a tab
// choice: a note, a file, a folder or the vault root, with what is known of
// it. A value: every adding operation returns a new record and leaves the one
// it was called on as it was.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/catalog/when/when.h"
#include "shared/cel/value.h"

namespace quorl::core::kernel::domain::plugin {

// Frontmatter properties or settings values, by key.
using JsonValues = std::map<std::string, nlohmann::json>;

// One text version of a file as a condition sees it under "target.versions".
struct TargetVersion {
  std::string Kind;
  std::string PluginID;
  bool IsLive = false;
  bool IsValid = false;

  friend bool operator==(const TargetVersion&, const TargetVersion&) = default;
};

class TargetValues {
 public:
  // The record of no target: no variables at all.
  TargetValues() = default;

  // The note type and frontmatter properties of a note; a target that is not
  // a note comes back unchanged.
  TargetValues WithNote(std::string noteType, const JsonValues& properties) const;
  // "target.versions": one map per text version, in the given order.
  TargetValues WithVersions(const std::vector<TargetVersion>& versions) const {
    std::vector<shared::cel::Value> list;
    list.reserve(versions.size());
    for (const TargetVersion& v : versions) list.push_back(VersionValue(v.Kind, v.PluginID, v.IsLive, v.IsValid));
    return With({{"target.versions", shared::cel::Value::List(std::move(list))}});
  }
  // "config": the settings values.
  TargetValues WithConfig(const JsonValues& settings) const;
  // A copy with the variables set over this record's: for values a caller
  // converts once and adds to many targets.
  TargetValues With(quorl::plugin::catalog::when::Values vars) const;
  // "version.kind" and "version.isLive" of the text version a command targets.
  TargetValues WithVersion(std::string kind, bool isLive) const;

  // A copy of the variables; none for the record of no target.
  std::optional<quorl::plugin::catalog::when::Values> Get() const { return values_; }
  bool IsNote() const { return isNote_; }
  // A condition over these variables; the record of no target has none, so
  // whatever the condition reads stands unknown.
  quorl::plugin::catalog::when::Result Evaluate(const quorl::plugin::catalog::when::Condition& condition) const;

 private:
  friend TargetValues NewTargetValues(std::string_view path, bool isFolder, std::string_view contentType);
  TargetValues(quorl::plugin::catalog::when::Values values, bool isNote)
      : values_(std::move(values)), isNote_(isNote) {}
  static shared::cel::Value VersionValue(const std::string& kind, const std::string& pluginID, bool isLive,
                                         bool isValid);
  std::optional<quorl::plugin::catalog::when::Values> values_;
  bool isNote_ = false;
};

// The target at path (relative to the vault; empty for the root folder). A
// file whose extension is ".md" in any letter case is a note; the content
// type "application/octet-stream" reads as none, as does any of a folder.
TargetValues NewTargetValues(std::string_view path, bool isFolder, std::string_view contentType);

// The members of a JSON object (a note's frontmatter, the settings), none for
// any other value.
JsonValues ObjectMembers(const nlohmann::json& object);

}  // namespace quorl::core::kernel::domain::plugin
