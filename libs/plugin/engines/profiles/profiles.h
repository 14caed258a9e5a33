// Model profiles as the text model engines keep them: a set where a name,
// the identity or an alias in any case, selects one profile; user files of
// one or more entries layered over it, a file that fails adding none; and
// the refusal that names the profiles there are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/unicode.h"

namespace quorl::plugin::engines::profiles {

// "no profile for the model": no profile by the name asked.
const base::Error& ErrNoProfile();

// What every engine's profile carries to name and offer its model: the
// identity, other names that select it, the title, the tier (non-empty: a
// curated one) and the download size. An engine's profile derives from it
// and adds how its model is used.
struct Listing {
  std::string id;
  std::vector<std::string> aliases;
  std::string title;
  std::string tier;
  int64_t size_mb = 0;

  friend bool operator==(const Listing&, const Listing&) = default;
};

struct UserFile {
  std::string path;
  std::string data;
};

// Tells of a file that was skipped: its path and why.
using Report = std::function<void(const std::string& path, const base::Error& err)>;

struct EntriesOptions {
  // An empty array ends the document whatever follows it (the embeddings
  // engine has always read its files so).
  bool IsEmptyArrayFinal = false;
};

// The entries of a document: the elements of an array, else the whole, as
// JSON texts for the caller to decode.
base::Result<std::vector<std::string_view>> Entries(std::string_view document, EntriesOptions options = {});

// "%w %q: add a profile for it as a .json file in %s, or choose one of %s":
// ErrNoProfile, the name, the user's folder (or where it would be) and the
// identities in order.
base::Error NoProfile(std::string_view name, const std::string& user_home, const std::vector<std::string>& order);

// A set of profiles where a name selects one, for a plugin's set Self that
// derives from it (Profile has the fields id, aliases and tier, non-empty
// for a curated one). Self gives, reachable from here, the static
// Layer(const Self& so_far, std::string_view entry) -> base::Result<Profile>
// that decodes a user entry over what it names, and kEntries, how its files
// read. A set is not changed once built, so tasks may share it; it hands
// out copies.
template <class Profile, class Self>
class Set {
 public:
  // This set with the files layered over it in order, each entry put as
  // Layer makes it; a file that fails to read or to layer is reported with
  // its path and adds none of its entries.
  Self WithUserProfiles(const std::string& user_home, const std::vector<UserFile>& files, const Report& report) const {
    Self out = static_cast<const Self&>(*this);
    out.user_home_ = user_home;
    for (const auto& f : files) {
      Self trial = out;
      auto layered = [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto entries, Entries(f.data, Self::kEntries));
        for (auto e : entries) {
          QUORL_ASSIGN_OR_RETURN(Profile p, Self::Layer(std::as_const(trial), e));
          trial.Put(p);
        }
        return base::Ok();
      }();
      if (!layered) {
        if (report) report(f.path, layered.error());
        continue;
      }
      out = std::move(trial);
    }
    return out;
  }

  // The profiles with a tier, in profile order.
  std::vector<Profile> GetCurated() const {
    std::vector<Profile> out;
    for (const auto& id : order_) {
      const Profile& p = by_id_.at(id);
      if (!p.tier.empty()) out.push_back(p);
    }
    return out;
  }
  const std::vector<std::string>& Order() const { return order_; }

 protected:
  // Adds p, or replaces the profile of its identity in its place.
  void Put(const Profile& p) {
    if (!by_id_.contains(p.id)) order_.push_back(p.id);
    by_id_[p.id] = p;
    by_name_[base::ToLowerASCII(p.id)] = p.id;
    for (const auto& a : p.aliases) by_name_[base::ToLowerASCII(a)] = p.id;
  }
  // The profile name selects in any case, or null; blanks count.
  const Profile* Find(std::string_view name) const {
    auto n = by_name_.find(base::ToLowerASCII(name));
    return n == by_name_.end() ? nullptr : &by_id_.at(n->second);
  }
  const Profile* FindID(const std::string& id) const {
    auto p = by_id_.find(id);
    return p == by_id_.end() ? nullptr : &p->second;
  }
  // Find's profile for key, or NoProfile for the name asked.
  base::Result<Profile> Select(std::string_view key, std::string_view name) const {
    if (const Profile* p = Find(key)) return *p;
    return base::Fail(NoProfile(name, user_home_, order_));
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, Profile> by_id_;
  std::map<std::string, std::string> by_name_;  // lower-cased name -> id
  std::string user_home_;
};

}  // namespace quorl::plugin::engines::profiles
