/*
 * Turns reranker profile JSON, built in or supplied by a user, into checked Profile values and
 * picks one by name. Text is split into entries, each entry is decoded over a Profile, and the
 * result must pass Validate before it joins a set. Shipped starts each decode from an empty
 * Profile through ReadProfiles, while Layer starts from a copy of the profile the entry names, so
 * a user entry has to state only what it changes. GetLocal then answers lookups, and GetKey
 * reduces a profile to the fields that tell one loaded model from another.
 */
#include "engines-reranking/backend/domain/profile/profile.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quorl::plugins::engines_reranking::backend::domain::profile {

namespace {

// Pinned to a commit and to the digests of exactly the files each model needs.
constexpr std::string_view kProfilesJson = R"json([
  {
    "id": "onnx-community/bge-reranker-v2-m3-ONNX",
    "aliases": ["bge-reranker-v2-m3"],
    "title": "BGE reranker v2 M3",
    "tier": "default",
    "sizeMB": 571,
    "maxTokens": 512,
    "onnxFile": "onnx/model_quantized.onnx",
    "revision": "6f5ff65298512715a1e669753bc754d2bc8f367b",
    "sha256": {
      "onnx/model_quantized.onnx": "912fc1215c2dbff6499700534bd8d31253af01573861abbfc43afd1fab6cce5d",
      "tokenizer.json": "8bf8afbfd11306bd872018c53bfdf2e160a56f8edbcf49933324404791c148d3"
    }
  },
  {
    "id": "onnx-community/gte-multilingual-reranker-base",
    "aliases": ["gte-multilingual-reranker-base"],
    "title": "GTE multilingual reranker",
    "tier": "smaller",
    "sizeMB": 341,
    "maxTokens": 512,
    "onnxFile": "onnx/model_quantized.onnx",
    "revision": "ee64367e35a2db0da46bb6497e13a18f8bd585cb",
    "sha256": {
      "onnx/model_quantized.onnx": "ccf51dba7f8aa9205753761cfaa68c55f741792501463a3bf25d7e5bcdac7c35",
      "tokenizer.json": "3ffb37461c391f096759f4a9bbbc329da0f36952f88bab061fcf84940c022e98"
    }
  }
])json";

std::string Trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

base::Result<nlohmann::json> ParseValue(std::string_view text) {
  auto v = base::ParseJson(text);
  if (!v) return base::Fail(base::Errorf("json: invalid value: %w", v.error()));
  return std::move(*v);
}

base::Error TypeError(std::string_view key, std::string_view want) {
  return base::Errorf("json: cannot read %s into %s", std::string(key), std::string(want));
}

// Decodes entry over p: the keys present replace, "sha256" merges; null
// leaves a field as it is.
base::Result<void> DecodeOver(std::string_view entry, Profile& p) {
  auto end = base::ForEachJsonMember(entry, 0, [&](std::string key, std::string_view text) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(nlohmann::json v, ParseValue(text));
    if (v.is_null()) return base::Ok();
    auto str = [&](std::string& f) -> base::Result<void> {
      if (!v.is_string()) return base::Fail(TypeError(key, "a string"));
      f = v.get<std::string>();
      return base::Ok();
    };
    auto num = [&](int64_t& f) -> base::Result<void> {
      // Fractions and quoted numbers are refused, not converted: "maxTokens":"64" and 64.5 both
      // fail here.
      if (!v.is_number_integer()) return base::Fail(TypeError(key, "an integer"));
      f = v.get<int64_t>();
      return base::Ok();
    };
    if (key == "id") return str(p.id);
    if (key == "title") return str(p.title);
    if (key == "tier") return str(p.tier);
    if (key == "sizeMB") return num(p.size_mb);
    if (key == "maxTokens") return num(p.max_tokens);
    if (key == "onnxFile") return str(p.onnx_file);
    if (key == "revision") return str(p.revision);
    if (key == "aliases") {
      if (!v.is_array()) return base::Fail(TypeError(key, "a list"));
      std::vector<std::string> out;
      for (const auto& a : v) {
        if (!a.is_string()) return base::Fail(TypeError(key, "a list of strings"));
        out.push_back(a.get<std::string>());
      }
      // The list is swapped in only after each element proved to be a string, and it replaces the
      // aliases p started with instead of adding to them.
      p.aliases = std::move(out);
      return base::Ok();
    }
    if (key == "sha256") {
      if (!v.is_object()) return base::Fail(TypeError(key, "a map"));
      for (const auto& [file, digest] : v.items()) {
        if (!digest.is_string()) return base::Fail(TypeError(key, "a map of strings"));
        // Merging works per file name: over a base that pins two files, an entry pinning a third
        // leaves three, and one that repeats a name overwrites that digest alone.
        p.sha256[file] = digest.get<std::string>();
      }
      return base::Ok();
    }
    return base::Fail(base::Errorf("json: unknown field %q", key));
  });
  if (!end) return base::Fail(end.error());
  // The member walk stops after the closing brace, so only white space may lie between there and
  // the end of the entry.
  if (base::SkipJsonSpace(entry, *end) != entry.size()) {
    return base::Fail(base::NewError("json: invalid character after top-level value"));
  }
  return base::Ok();
}

}  // namespace

base::Result<void> Profile::Validate() const {
  if (Trim(id).empty()) return base::Fail(base::NewError("a profile needs an id"));
  // The bound itself is refused: 8 fails and 9 is the smallest budget accepted. A profile without
  // maxTokens keeps 0 and fails here too.
  if (max_tokens <= kMinMaxTokens) {
    return base::Fail(base::Errorf("%s: maxTokens %d is not above %d", id, max_tokens, kMinMaxTokens));
  }
  if (onnx_file.empty()) return base::Fail(base::Errorf("%s: a profile needs onnxFile", id));
  return base::Ok();
}

std::string GetOptionTitle(const Profile& p) { return base::Sprintf("%s (%s, %d MB)", p.title, p.tier, p.size_mb); }

// The NUL before each part keeps neighbouring fields from running together. Title, tier, size and
// aliases are left out, so editing them leaves the key unchanged, while a new digest or budget
// changes it.
std::string GetKey(const Profile& p) {
  std::string pins;
  for (const auto& [file, digest] : p.sha256) {  // a std::map: byte order of the name
    if (!pins.empty()) pins += ',';
    pins += file + "=" + digest;
  }
  std::string key = p.id;
  for (const std::string& part : {p.onnx_file, p.revision, pins, std::to_string(p.max_tokens)}) {
    key += '\0';
    key += part;
  }
  return key;
}

base::Result<std::vector<Profile>> ReadProfiles(std::string_view document) {
  QUORL_ASSIGN_OR_RETURN(auto entries, plugin::engines::profiles::Entries(document, Profiles::kEntries));
  std::vector<Profile> out;
  for (auto e : entries) {
    Profile p;
    QUORL_RETURN_IF_ERROR(DecodeOver(e, p));
    out.push_back(std::move(p));
  }
  return out;
}

// Entries are checked and added one at a time, so an invalid second entry returns a set holding
// the first along with the error. A document that cannot be read at all returns an empty set.
base::Partial<Profiles> Profiles::Shipped() {
  Profiles set;
  auto read = ReadProfiles(kProfilesJson);
  if (!read) return {.Value = set, .Err = base::Errorf("profiles.json: %w", read.error())};
  for (const auto& p : *read) {
    if (auto v = p.Validate(); !v) return {.Value = set, .Err = base::Errorf("profiles.json: %w", v.error())};
    set.Put(p);
  }
  return {.Value = std::move(set), .Err = {}};
}

// Goes over the entry twice: once to learn the id, which decides the profile to start from, and
// once to decode the fields over that copy. With no match it starts from an empty Profile, and the
// entry has to supply all that Validate asks for.
base::Result<Profile> Profiles::Layer(const Profiles& into, std::string_view entry) {
  std::string id;
  QUORL_RETURN_IF_ERROR(
      base::ForEachJsonMember(entry, 0, [&](std::string key, std::string_view text) -> base::Result<void> {
        if (key != "id") return base::Ok();
        QUORL_ASSIGN_OR_RETURN(nlohmann::json v, ParseValue(text));
        if (!v.is_string()) return base::Fail(TypeError(key, "a string"));
        id = v.get<std::string>();
        return base::Ok();
      }));
  const Profile* base_profile = into.Find(Trim(id));
  Profile p = base_profile ? *base_profile : Profile{};
  QUORL_RETURN_IF_ERROR(DecodeOver(entry, p));
  if (base_profile) {
    // The entry may have named its base by alias or in another case, and decoding copied that
    // spelling into p.id. Restoring the identity makes the result stand for the existing profile
    // instead of a second one.
    p.id = base_profile->id;
    // Pins of another graph would refuse the new one: dropped unless the
    // entry pins its own.
    if (p.onnx_file != base_profile->onnx_file && entry.find("\"sha256\"") == std::string_view::npos) {
      p.sha256.clear();
      // Reached only when the entry has no pins of its own. An entry that changes the graph and
      // brings sha256 therefore keeps the base's revision, and its digests are merged with the
      // base's.
      if (entry.find("\"revision\"") == std::string_view::npos) p.revision.clear();
    }
  }
  // Checked after layering, so an entry with just an id and "maxTokens":256 passes on the graph
  // inherited from its base.
  QUORL_RETURN_IF_ERROR(p.Validate());
  return p;
}

base::Result<Profile> Profiles::GetLocal(std::string_view name) const {
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) {
    // If this set lacks the default model, control falls through to Select with the empty name.
    if (const Profile* p = FindID(std::string(kDefaultModel))) return *p;
  }
  return Select(trimmed, name);
}

}  // namespace quorl::plugins::engines_reranking::backend::domain::profile
