/*
 * Gathers models whose titles differ only in a closing level, such as "Flash (Low)" and "Flash
 * (High)", into families, and finds the model id for a family and a level. Fold splits the titles
 * and builds the families; ResolveModel searches them and goes through Normalize and GetVariant
 * back to a listed id. Level names are kept in lower case, and the empty level stands for a model
 * without one.
 */
#include "agents-antigravity/backend/domain/reasoning/reasoning.h"

#include <algorithm>
#include <cctype>

namespace quorl::plugins::agents_antigravity::backend::domain::reasoning {

namespace levels = plugin::agents::reasoning;

namespace {

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Entry i of levels belongs to entry i of listings, so both must grow together and neither may be
// sorted alone.
struct Group {
  std::string base;
  std::vector<Listed> listings;
  std::vector<std::string> levels;
};

// The shared stem when every id is the stem, "-" and its own level.
std::string GetFamilyName(const Group& group) {
  std::string stem;
  for (size_t i = 0; i < group.listings.size(); ++i) {
    const std::string& id = group.listings[i].Name;
    const std::string suffix = "-" + group.levels[i];
    // "m-low" and "m-high" give "m". If one id does not fit, or nothing would be left before the
    // suffix, the first listed id names the family.
    if (id.size() <= suffix.size() || !id.ends_with(suffix)) return group.listings.front().Name;
    std::string here = id.substr(0, id.size() - suffix.size());
    if (i == 0) {
      stem = std::move(here);
    } else if (here != stem) {
      return group.listings.front().Name;
    }
  }
  return stem;
}

Family NewFamily(const Group& group) {
  Family family;
  for (const auto& name : group.levels) family.Levels.push_back(levels::NewLevel(name));
  // Sorted before GetDefault, which may take the first level. Only the family's copy is sorted, so
  // the pairs in the group still match.
  levels::Sort(family.Levels);
  for (size_t i = 0; i < group.listings.size(); ++i) family.variants[group.levels[i]] = group.listings[i].Name;
  family.Name = GetFamilyName(group);
  family.Title = group.base;
  family.Default = GetDefault(family.Levels);
  return family;
}

}  // namespace

std::string Family::GetVariant(std::string_view level) const {
  const auto it = variants.find(level);
  return it == variants.end() ? std::string() : it->second;
}

std::pair<std::string, std::string> SplitTitle(std::string_view title) {
  const std::string_view trimmed = TrimSpace(title);
  if (trimmed.ends_with(')')) {
    const size_t open = trimmed.rfind('(');
    // A title that is nothing but a bracket is not split, as its base would be empty.
    if (open != std::string_view::npos && open != 0) {
      // For "Flash (High)", 12 characters with the bracket at 6, this takes 4 characters from 7:
      // "High".
      const std::string_view candidate = TrimSpace(trimmed.substr(open + 1, trimmed.size() - open - 2));
      if (levels::IsKnown(candidate)) {
        std::string level(candidate);
        std::ranges::transform(level, level.begin(), [](unsigned char c) { return std::tolower(c); });
        return {std::string(TrimSpace(trimmed.substr(0, open))), level};
      }
    }
  }
  return {std::string(trimmed), {}};
}

std::vector<Family> Fold(const std::vector<Listed>& listed) {
  std::vector<Group> groups;
  // Holds indexes, since references into groups would break when the vector grows.
  std::map<std::string, size_t, std::less<>> by_base;  // groups of levelled models
  for (const Listed& model : listed) {
    auto [base, level] = SplitTitle(model.Title);
    // Not entered in by_base, so a plain "Flash" stays apart from "Flash (High)".
    if (level.empty()) {
      groups.push_back({.base = base, .listings = {model}, .levels = {""}});
      continue;
    }
    auto [it, fresh] = by_base.try_emplace(base, groups.size());
    if (fresh) groups.push_back({.base = base, .listings = {}, .levels = {}});
    groups[it->second].listings.push_back(model);
    groups[it->second].levels.push_back(level);
  }
  std::vector<Family> families;
  families.reserve(groups.size());
  for (const Group& group : groups) {
    // A level without siblings leaves nothing to choose, so the model keeps its full title and has
    // no levels. Its id is stored under "", which is what ResolveModel looks up when the default
    // is empty.
    if (group.listings.size() == 1) {
      Family single{.Name = group.listings[0].Name, .Title = group.listings[0].Title, .Levels = {}, .Default = {},
                    .variants = {{"", group.listings[0].Name}}};
      families.push_back(std::move(single));
    } else {
      families.push_back(NewFamily(group));
    }
  }
  return families;
}

std::string GetDefault(const std::vector<Level>& levels) {
  if (levels.empty()) return {};
  for (const Level& level : levels) {
    if (level.Name == "medium") return level.Name;
  }
  return levels.front().Name;
}

// The comparison is exact, and the fallback is returned without checking that it is among the
// levels.
std::string Normalize(const std::vector<Level>& levels, std::string_view asked, std::string_view fallback) {
  for (const Level& level : levels) {
    if (level.Name == asked) return level.Name;
  }
  return std::string(fallback);
}

// With levels low and high and default low, asking "m" for "medium" gives the id of its low
// variant. A name that is no family is returned as it came.
std::string ResolveModel(const std::vector<Family>& families, std::string_view model, std::string_view level) {
  for (const Family& family : families) {
    if (family.Name != model) continue;
    return family.GetVariant(Normalize(family.Levels, level, family.Default));
  }
  return std::string(model);
}

}  // namespace quorl::plugins::agents_antigravity::backend::domain::reasoning
