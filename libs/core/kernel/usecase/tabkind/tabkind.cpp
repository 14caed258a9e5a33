/*
 * Compiles the "when" condition of each contributed kind and evaluates it against values built
 * from a note's path, content type, type and frontmatter, giving back the id of the winning kind.
 * Execute and ChooseMany run the same two steps: Parse builds the list of compiled conditions,
 * then ChooseOne tests that list for one path. The parsed list points into the vector of kinds, so
 * that vector has to outlive it. The fetched settings travel by reference through ChooseOne, which
 * lets a batch share them.
 */
#include "core/kernel/usecase/tabkind/tabkind.h"

#include "core/kernel/domain/plugin/target_values.h"
#include "core/kernel/usecase/command/notes.h"

namespace quorl::core::kernel::usecase::tabkind {

namespace {

constexpr std::string_view kConfig = "config";

bool IsDefault(const manifest::TabKind& kind) { return kind.Rank.str() == "default"; }

// The smallest plugin id, then the smallest kind id; the first of equals.
const TabKindEntry* Pick(const std::vector<const TabKindEntry*>& candidates) {
  const TabKindEntry* best = nullptr;
  for (const auto* c : candidates) {
    // Ids compare by bytes, so an upper-case "Zed" sorts before "acme". With no candidates the
    // result stays null.
    if (best == nullptr || c->PluginID < best->PluginID ||
        (c->PluginID == best->PluginID && c->TabKind.Kind < best->TabKind.Kind)) {
      best = c;
    }
  }
  return best;
}

}  // namespace

std::vector<Choose::Parsed> Choose::Parse(const std::vector<TabKindEntry>& kinds) const {
  std::vector<Parsed> out;
  for (const auto& entry : kinds) {
    // A kind without a condition is never chosen for a note.
    if (entry.TabKind.When.empty()) continue;
    auto condition = p_.conditions->Parse(entry.TabKind.When);
    // A condition that does not compile drops its own kind and leaves the others in play.
    if (!condition) continue;
    bool has_config = false;
    for (const auto& name : condition->ListNames()) has_config = has_config || name == kConfig;
    // The stored pointer refers to the caller's vector, which must not be resized or destroyed
    // while the result is in use.
    out.push_back(Parsed{&entry, std::move(*condition), has_config});
  }
  return out;
}

std::string Choose::ChooseOne(const std::vector<Parsed>& parsed, const std::string& path, const NoteType& type,
                              const Values& values, std::optional<when::Values>& config) const {
  const std::string content_type = p_.types != nullptr ? p_.types->GetContentType(path) : "";
  domain::plugin::TargetValues target = domain::plugin::NewTargetValues(path, false, content_type);
  // For a path that is not a note, the given type and frontmatter are ignored and conditions see
  // neither.
  if (target.IsNote()) {
    domain::plugin::JsonValues properties;
    // Frontmatter that cannot be converted leaves the properties empty, but the note type is still
    // set.
    if (auto json = command::FrontmatterToJson(values); json) properties = domain::plugin::ObjectMembers(*json);
    target = target.WithNote(type.str(), properties);
  }
  std::vector<const TabKindEntry*> all;
  std::vector<const TabKindEntry*> defaults;
  for (const auto& kind : parsed) {
    // Once fetched, config stays set even when it came out as an empty map, so later kinds and
    // notes do not ask again.
    if (kind.has_config && !config && p_.config != nullptr) {
      config = domain::plugin::TargetValues()
                   .WithConfig(domain::plugin::ObjectMembers(p_.config->GetWhenConfig()))
                   .Get()
                   .value_or(when::Values{});
    }
    const domain::plugin::TargetValues seen = kind.has_config && config ? target.With(*config) : target;
    // An unknown result counts like a false one.
    if (seen.Evaluate(kind.condition) != when::Result::kTrue) continue;
    all.push_back(kind.entry);
    if (IsDefault(kind.entry->TabKind)) defaults.push_back(kind.entry);
  }
  // Alternates compete only when no default held.
  const TabKindEntry* picked = Pick(defaults.empty() ? all : defaults);
  return picked != nullptr ? picked->TabKind.Kind : "";
}

std::string Choose::Execute(const std::string& path, const NoteType& type, const Values& values) {
  const std::vector<TabKindEntry> kinds = p_.kinds->ListTabKinds();
  const std::vector<Parsed> parsed = Parse(kinds);
  std::optional<when::Values> config;
  return ChooseOne(parsed, path, type, values, config);
}

std::optional<std::map<std::string, std::string>> Choose::ChooseMany(const std::map<std::string, NoteHead>& heads) {
  std::map<std::string, std::string> out;
  if (heads.empty()) return out;
  const std::vector<TabKindEntry> kinds = p_.kinds->ListTabKinds();
  const std::vector<Parsed> parsed = Parse(kinds);
  if (parsed.empty()) return out;
  // One settings map for every note of the call.
  std::optional<when::Values> config;
  for (const auto& [path, head] : heads) {
    std::string kind = ChooseOne(parsed, path, head.type, head.frontmatter, config);
    if (!kind.empty()) out.emplace(path, std::move(kind));
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::tabkind
