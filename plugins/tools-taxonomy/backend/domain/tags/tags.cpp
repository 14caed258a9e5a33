/*
 * Turns tag values read from notes into cleaned texts, and compares, toggles, counts and arranges
 * them. Clean gives the spelling to show, and GetKey its case-folded form, under which two
 * spellings are the same tag; matching goes by key while the first spelling met is the one kept.
 * Parse gives one note's list in cleaned form, and GetCounts and GetTree work on a map of such
 * lists by note. GetTree splits tags at their slashes without trimming the levels, so it relies on
 * tags cleaned beforehand.
 */
#include "tools-taxonomy/backend/domain/tags/tags.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/json.h"
#include "base/unicode.h"

namespace quorl::plugins::tools_taxonomy::backend::domain::tags {

namespace {

// Keeps empty levels, which the callers skip: "a//b" gives "a", "" and "b". The results are views
// into the argument, so its text must outlive them.
std::vector<std::string_view> SplitLevels(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // A start equal to the size still gives one last, empty level, as after the slash of "a/". The
  // step past the end then stops the loop.
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) slash = s.size();
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The notes of a branch are counted, not kept: the map is walked one note
// at a time, so a note counts once where the branch last saw another.
struct Branch {
  std::string name;
  std::string tag;
  int64_t notes = 0;
  // Notes are numbered from 0, so -1 matches none and the first note is counted.
  int64_t last_note = -1;
  // Keyed by the case-folded level, so "Work" and "work" share a branch.
  std::map<std::string, Branch> children;
};

std::vector<Node> ListNodes(const Branch& branch) {
  std::vector<Node> out;
  out.reserve(branch.children.size());
  for (const auto& [key, child] : branch.children) {
    out.push_back(Node{child.name, child.tag, child.notes, ListNodes(child)});
  }
  // Keys of names are computed once per sibling, not per comparison.
  std::vector<std::pair<std::string, size_t>> keyed;
  keyed.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keyed.emplace_back(base::FoldCase(out[i].Name), i);
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    const Node& x = out[a.second];
    const Node& y = out[b.second];
    // The counts are swapped between the two sides, which sorts them from high to low while the
    // names still go from low to high.
    return std::tie(y.Count, a.first, x.Name) < std::tie(x.Count, b.first, y.Name);
  });
  std::vector<Node> sorted;
  sorted.reserve(out.size());
  // Nodes are moved only now, because the comparison above reads them through their index.
  for (const auto& k : keyed) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

}  // namespace

// Reads a string or a number as text. Booleans, null, arrays, objects and numbers that are not
// finite give false and leave the output as it was.
bool ReadText(const nlohmann::json& value, std::string* out) {
  if (value.is_string()) {
    *out = value.get<std::string>();
    return true;
  }
  if (value.is_number_integer()) {
    *out = value.is_number_unsigned() ? std::to_string(value.get<uint64_t>()) : std::to_string(value.get<int64_t>());
    return true;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return false;
    // Integral doubles are written with their digits (2024, 1e21 in full);
    // others by the shortest text that reads back, always without exponent.
    std::string text = base::FormatJsonNumber(d);
    size_t e = text.find('e');
    if (e == std::string::npos) {
      *out = text;
      return true;
    }
    // Move the decimal point by the exponent to write it plainly.
    bool negative = text[0] == '-';
    std::string mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    // The exponent counts from the point of the mantissa. For 1e21 the digits are "1" and the
    // point moves from 1 to 22, so 21 zeros follow; for 1.5e-7 the digits are "15" and the point
    // moves to -6, which gives 0.00000015.
    int exponent = std::stoi(text.substr(e + 1));
    std::string digits;
    int point = 0;  // digits before the point
    size_t dot = mantissa.find('.');
    if (dot == std::string::npos) {
      digits = mantissa;
      point = static_cast<int>(mantissa.size());
    } else {
      digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
      point = static_cast<int>(dot);
    }
    point += exponent;
    std::string plain;
    if (point <= 0) {
      plain = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
      plain = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
      plain = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    *out = (negative ? "-" : "") + plain;
    return true;
  }
  return false;
}

// Drops white space around the text and its levels, one leading # and empty levels: "# Work /
// /Home/" becomes "Work/Home". A text of nothing else comes out empty, which callers take as no
// tag.
std::string Clean(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
  // Composed and decomposed forms of a letter become one here, so they share a key later. The
  // levels below are views into this string.
  std::string nfc = base::ToNFC(trimmed);
  std::string out;
  for (std::string_view level : SplitLevels(nfc)) {
    level = base::TrimSpace(level);
    if (level.empty()) continue;
    if (!out.empty()) out += '/';
    out += level;
  }
  return out;
}

std::string GetKey(std::string_view text) { return base::FoldCase(Clean(text)); }

bool IsUnder(std::string_view tag, std::string_view under) {
  if (under.empty()) return true;
  std::string key = GetKey(tag);
  std::string prefix = GetKey(under);
  if (key == prefix) return true;
  // The slash after the prefix keeps "workshop" from counting as under "work", while "work/home"
  // does. The size is tested first so that the index stays inside the key.
  return key.size() > prefix.size() && key.starts_with(prefix) && key[prefix.size()] == '/';
}

// Takes a list or a single value; a string is one tag and is not split at commas or spaces.
// Elements that cannot be read are passed over without failing the rest.
std::vector<std::string> Parse(const nlohmann::json& value) {
  std::vector<std::string> texts;
  std::string text;
  if (value.is_array()) {
    for (const auto& element : value) {
      if (ReadText(element, &text)) texts.push_back(text);
    }
  } else if (ReadText(value, &text)) {
    texts.push_back(text);
  }
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const std::string& t : texts) {
    std::string cleaned = Clean(t);
    if (cleaned.empty()) continue;
    // The first spelling wins: "Work", "#work" and "WORK/" together give only "Work".
    if (!keys.insert(base::FoldCase(cleaned)).second) continue;
    out.push_back(std::move(cleaned));
  }
  return out;
}

// Toggles are applied in order, each on the result of the one before, so the same tag toggled
// twice ends as it began. New tags go to the end in cleaned form; the others keep their place and
// spelling.
std::vector<std::string> Apply(const std::vector<std::string>& tags, const std::vector<std::string>& toggles) {
  std::vector<std::string> out = tags;
  for (const std::string& toggle : toggles) {
    std::string cleaned = Clean(toggle);
    if (cleaned.empty()) continue;
    std::string key = base::FoldCase(cleaned);
    auto found = std::find_if(out.begin(), out.end(), [&](const std::string& t) { return GetKey(t) == key; });
    if (found == out.end()) {
      out.push_back(std::move(cleaned));
    } else {
      out.erase(found);
    }
  }
  return out;
}

std::vector<TagCount> GetCounts(const TagMap& map) {
  std::map<std::string, TagCount> byKey;
  // The same tag texts come back note after note: each is keyed once.
  std::unordered_map<std::string, std::map<std::string, TagCount>::iterator> seen;
  for (const auto& [path, list] : map) {
    for (const std::string& tag : list) {
      auto known = seen.find(tag);
      if (known == seen.end()) {
        // try_emplace keeps an entry that is already there, so a second spelling adds to the first
        // one's count and does not change the text shown.
        known = seen.emplace(tag, byKey.try_emplace(GetKey(tag), TagCount{tag, 0}).first).first;
      }
      ++known->second->second.Count;
    }
  }
  std::vector<std::pair<std::string, TagCount>> entries(byKey.begin(), byKey.end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(b.second.Count, a.first, a.second.Tag) < std::tie(a.second.Count, b.first, b.second.Tag);
  });
  std::vector<TagCount> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.second));
  return out;
}

// Builds the whole tree first, then returns all of it or the one branch asked for, as the tree's
// counts do not depend on that choice.
std::vector<Node> GetTree(const TagMap& map, std::string_view under) {
  Branch root;
  // The same tag texts come back note after note: each is split and folded
  // once into its path of branches, which stay where they are (map nodes
  // never move). The views point into the map, which outlives the call.
  std::unordered_map<std::string_view, std::vector<Branch*>> paths;
  std::unordered_map<std::string, std::string> folds;
  int64_t note = 0;
  for (const auto& [path, list] : map) {
    for (const std::string& tag : list) {
      auto known = paths.find(tag);
      if (known == paths.end()) {
        std::vector<Branch*> branches;
        Branch* at = &root;
        for (std::string_view level : SplitLevels(tag)) {
          if (level.empty()) continue;
          auto fold = folds.find(std::string(level));
          if (fold == folds.end()) fold = folds.emplace(std::string(level), base::FoldCase(level)).first;
          auto [it, added] = at->children.try_emplace(fold->second);
          Branch& child = it->second;
          if (added) {
            child.name = std::string(level);
            // The full tag grows from the parent's first spelling: after "Work/a", the tag
            // "work/B" is shown as "Work/B".
            child.tag = at == &root ? std::string(level) : at->tag + "/" + std::string(level);
          }
          branches.push_back(&child);
          at = &child;
        }
        known = paths.emplace(tag, std::move(branches)).first;
      }
      for (Branch* branch : known->second) {
        // A note with both "a/b" and "a/c" passes through "a" twice but counts there once, because
        // the branch remembers the number of the last note.
        if (branch->last_note != note) {
          branch->last_note = note;
          ++branch->notes;
        }
      }
    }
    ++note;
  }
  if (base::TrimSpace(under).empty()) return ListNodes(root);
  std::string key = GetKey(under);
  // A text such as "#" is not blank but has no key, so it gives nothing instead of the whole tree.
  if (key.empty()) return {};
  const Branch* at = &root;
  // The key is already cleaned and folded, so its levels can be looked up among the children as
  // they are.
  for (std::string_view level : SplitLevels(key)) {
    auto it = at->children.find(std::string(level));
    if (it == at->children.end()) return {};
    at = &it->second;
  }
  return {Node{at->name, at->tag, at->notes, ListNodes(*at)}};
}

}  // namespace quorl::plugins::tools_taxonomy::backend::domain::tags
