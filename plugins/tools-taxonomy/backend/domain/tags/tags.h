// The rules of tags. A note's tags are the values of its frontmatter key
// "tags"; two tags are one tag when their keys (the cleaned text, case
// folded) are equal, and a tag nests under every tag made of its leading
// "/"-separated levels. Everything here is pure and safe from any task.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorl::plugins::tools_taxonomy::backend::domain::tags {

// Note path to the note's tags, each list cleaned and free of repeated keys.
using TagMap = std::map<std::string, std::vector<std::string>>;

struct TagCount {
  std::string Tag;  // as first spelled in path order
  int64_t Count = 0;

  friend bool operator==(const TagCount&, const TagCount&) = default;
};

struct Node {
  std::string Name;  // the last level
  std::string Tag;   // the whole tag
  int64_t Count = 0;  // distinct notes with this tag or one nested under it
  std::vector<Node> Children;
};

// The tags of a frontmatter value: a list's texts and numbers, or the one
// text or number; anything else gives none.
std::vector<std::string> Parse(const nlohmann::json& value);
std::string Clean(std::string_view text);
std::string GetKey(std::string_view text);
bool IsUnder(std::string_view tag, std::string_view under);
std::vector<std::string> Apply(const std::vector<std::string>& tags, const std::vector<std::string>& toggles);
std::vector<TagCount> GetCounts(const TagMap& map);
std::vector<Node> GetTree(const TagMap& map, std::string_view under);

// The text of a scalar JSON value as a tag reads it; empty for no text.
bool ReadText(const nlohmann::json& value, std::string* out);

}  // namespace quorl::plugins::tools_taxonomy::backend::domain::tags
