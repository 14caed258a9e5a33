/*
 * Splits a profile document into the texts of its entries, and words the refusal for an unknown
 * name. The entries are views into the document, which must outlive them.
 */
#include "plugin/engines/profiles/profiles.h"

#include <cctype>

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugin::engines::profiles {

QUORL_DEFINE_ERROR(ErrNoProfile, kNotFound, "no profile for the model")

base::Result<std::vector<std::string_view>> Entries(std::string_view document, EntriesOptions options) {
  const size_t b = base::SkipJsonSpace(document, 0);
  size_t e = document.size();
  while (e > b && std::isspace(static_cast<unsigned char>(document[e - 1]))) --e;
  std::string_view doc = document.substr(b, e - b);
  // Returned without a look at its syntax; decoding it is up to the caller.
  if (!doc.starts_with("[")) return std::vector<std::string_view>{doc};
  std::vector<std::string_view> out;
  size_t pos = base::SkipJsonSpace(doc, 1);
  // For "[] [1]" the option ends the reading here; without it the loop looks for a value at the
  // bracket and fails.
  if (pos < doc.size() && doc[pos] == ']' && (options.IsEmptyArrayFinal || pos + 1 == doc.size())) return out;
  for (;;) {
    pos = base::SkipJsonSpace(doc, pos);
    QUORL_ASSIGN_OR_RETURN(size_t end, base::ScanJsonValue(doc, pos));
    out.push_back(doc.substr(pos, end - pos));
    pos = base::SkipJsonSpace(doc, end);
    if (pos < doc.size() && doc[pos] == ',') {
      ++pos;
      continue;
    }
    // Trailing blanks are already cut, so the closing bracket must be the very last character.
    if (pos + 1 == doc.size() && doc[pos] == ']') return out;
    return base::Fail(base::NewError("json: invalid profile document"));
  }
}

base::Error NoProfile(std::string_view name, const std::string& user_home, const std::vector<std::string>& order) {
  std::string ids;
  for (const auto& id : order) ids += (ids.empty() ? "" : ", ") + id;
  const std::string where = user_home.empty() ? "the profiles folder of the plugin data directory" : user_home;
  // %w keeps ErrNoProfile recognizable to base::Is.
  return base::Errorf("%w %q: add a profile for it as a .json file in %s, or choose one of %s", ErrNoProfile(),
                      std::string(name), where, ids);
}

}  // namespace quorl::plugin::engines::profiles
