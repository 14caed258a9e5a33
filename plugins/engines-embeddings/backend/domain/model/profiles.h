// Embedding model profiles: where a model lives (repository, graph, pinned
// revision and digests) and how it is used (dimensions, token limit,
// pooling, prefixes, tokenizer), the built-in set, user files layered over
// it, and the model records the engine derives from a profile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugin/engines/profiles/profiles.h"

namespace quorl::plugins::engines_embeddings::backend::domain::model {

inline constexpr int64_t kMaxModelTokens = 512;
inline constexpr std::string_view kFrom = "plugin:qx.quorl.engines.embeddings";

// "no profile for the model": GetLocal found no profile by that name.
using ::quorl::plugin::engines::profiles::ErrNoProfile;

struct Profile : ::quorl::plugin::engines::profiles::Listing {
  int64_t dims = 0;
  int64_t max_tokens = 0;
  std::string pooling;  // mean, cls, last, output
  std::optional<bool> normalize;  // absent: yes
  std::string query_prefix;
  std::string document_prefix;
  std::string onnx_file;
  std::string revision;
  std::map<std::string, std::string> sha256;
  std::vector<std::string> extra_inputs;  // only position_ids
  double floor_hint = 0;
  std::string tokenizer;  // unigram or bpe

  friend bool operator==(const Profile&, const Profile&) = default;
  // The checks, in order; the first failure.
  base::Result<void> Validate() const;
};

// Strict decoding: one object, or an array of them; unknown keys fail.
base::Result<std::vector<Profile>> ReadProfiles(std::string_view document);

using UserFile = ::quorl::plugin::engines::profiles::UserFile;
using Report = ::quorl::plugin::engines::profiles::Report;

// A resolved set; not changed once built, so tasks may share it. A new set
// with the user files layered over it (WithUserProfiles) reports a bad file
// with its path and skips it whole.
class Profiles final : public ::quorl::plugin::engines::profiles::Set<Profile, Profiles> {
 public:
  // How a profile document reads, the built-in one and the user's.
  static constexpr ::quorl::plugin::engines::profiles::EntriesOptions kEntries{.IsEmptyArrayFinal = true};
  // The built-in set; on a bad entry, the set before it and "profiles.json: %w".
  static base::Result<Profiles> Shipped(Profiles* partial = nullptr);

  // The profile a name (identity or alias, any case, blanks around) selects.
  base::Result<Profile> GetLocal(std::string_view name) const;

 private:
  friend Set;
  static base::Result<Profile> Layer(const Profiles& into, std::string_view entry);
};

struct Handling {
  std::string query_prefix;
  std::string document_prefix;
  std::string file;
  bool normalize = false;
  std::vector<std::string> extra_inputs;
  std::string tokenizer;  // the tokenizer version: "unigram-1" or empty

  bool IsZero() const {
    return query_prefix.empty() && document_prefix.empty() && file.empty() && !normalize && extra_inputs.empty() &&
           tokenizer.empty();
  }
  // First 8 hex digits of SHA-256 over the NUL-joined prefixes, file,
  // max_tokens, normalisation and tokenizer version (when set). Extra
  // inputs take no part.
  std::string Hash(int64_t max_tokens) const;
  friend bool operator==(const Handling&, const Handling&) = default;
};

struct ModelInfo {
  std::string name;
  int64_t dimensions = 0;
  int64_t max_tokens = 0;
  std::string pooling;
  std::string from;
  int64_t concurrency = 0;
  double floor_hint = 0;
  Handling handling;
  int64_t min_chunk_length = 0;
  int64_t chunk_tokens = 0;
};

struct LocalModel {
  std::string name;
  std::string dir;
  std::string file;
  int64_t batch_texts = 0;
  std::string runtime;
  int64_t threads = 0;
  int64_t sessions = 0;
  int64_t pass_budget = 0;
  int64_t pass_memory = 0;
  std::string provider;
  bool should_download = false;
  std::string revision;
  std::map<std::string, std::string> sums;
};

struct ConnectionProfile {
  std::string model, source, pooling, query_prefix, document_prefix;
  int64_t dimensions = 0, max_tokens = 0;
  // Empty when both prefixes are; else Hash of a handling of the prefixes.
  std::string HandlingHash() const;
};

struct Config {
  ModelInfo info;
  LocalModel local;
};
Config NewConfig(const Profile& p);

base::Result<void> CheckIdentity(std::string_view label, const ModelInfo& info);

}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
