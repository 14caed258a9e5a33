// Reranker model profiles: which cross-encoder a name selects (repository,
// graph, pinned revision and digests, the pair budget), the built-in set,
// and user files layered over it by identity or alias.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "plugin/engines/profiles/profiles.h"

namespace quorl::plugins::engines_reranking::backend::domain::profile {

// A pair budget must leave room for the template's special tokens and text.
inline constexpr int64_t kMinMaxTokens = 8;

// "no profile for the model": GetLocal found no profile by that name.
using ::quorl::plugin::engines::profiles::ErrNoProfile;

struct Profile : ::quorl::plugin::engines::profiles::Listing {
  int64_t max_tokens = 0;
  std::string onnx_file;
  std::string revision;
  std::map<std::string, std::string> sha256;  // repository path -> digest

  friend bool operator==(const Profile&, const Profile&) = default;
  // The checks in order; the first failure.
  base::Result<void> Validate() const;
};

// "%s (%s, %d MB)": title, tier and size, as the model list shows it.
std::string GetOptionTitle(const Profile& p);

// The fields that decide which model is loaded, NUL-joined: identity, graph,
// revision, the pins as sorted "file=digest" joined with ",", the budget.
std::string GetKey(const Profile& p);

// Strict decoding: one object or an array of them; unknown keys fail.
base::Result<std::vector<Profile>> ReadProfiles(std::string_view document);

using UserFile = ::quorl::plugin::engines::profiles::UserFile;
// (subject, err): the subject is a file's or the folder's path.
using Report = ::quorl::plugin::engines::profiles::Report;

// A resolved set; never changed once built, so tasks may share it. Profiles
// handed out are copies. A set with user files layered over it
// (WithUserProfiles) reports a file that fails to decode, layer or check
// with its path and skips it whole.
class Profiles final : public ::quorl::plugin::engines::profiles::Set<Profile, Profiles> {
 public:
  // How a profile document reads, the built-in one and the user's.
  static constexpr ::quorl::plugin::engines::profiles::EntriesOptions kEntries{};
  // The built-in set; on a bad entry, the set before it and "profiles.json: %w".
  static base::Partial<Profiles> Shipped();

  // The profile a name selects (identity or alias, any case, blanks around);
  // empty selects the first built-in model.
  base::Result<Profile> GetLocal(std::string_view name) const;

 private:
  friend Set;
  static base::Result<Profile> Layer(const Profiles& into, std::string_view entry);
};

// The identity of the default model, which an empty name selects.
inline constexpr std::string_view kDefaultModel = "onnx-community/bge-reranker-v2-m3-ONNX";

}  // namespace quorl::plugins::engines_reranking::backend::domain::profile
