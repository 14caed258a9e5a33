// The tag setter: for each toggle it decides once, for the whole set of
// notes, whether the call clears it (every note has it) or adds it (some
// note lacks it), writes only the notes that change, and remembers the
// tags it added as the vault's recent tags.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tools-taxonomy/backend/domain/tags/tags.h"
#include "tools-taxonomy/backend/usecase/tagcache/tagcache.h"

namespace quorl::plugins::tools_taxonomy::backend::usecase::settags {

inline constexpr std::string_view kRecentFile = "recent.json";
inline constexpr size_t kRecentMost = 20;

using Reader = std::function<base::Result<domain::tags::TagMap>(const base::Context&, const std::string& vault)>;

struct Result {
  std::string Path;
  std::vector<std::string> Tags;  // after the call, or before it when the write failed
  base::Error Err;
};

// The results, and an error: the results are set when the notes were
// written and only remembering the recent tags failed.
struct Outcome {
  std::vector<Result> Results;
  base::Error Err;
};

class UseCase {
 public:
  UseCase(Reader reader, tagcache::Open open) : reader_(std::move(reader)), open_(std::move(open)) {}

  Outcome Execute(const base::Context& ctx, const std::string& vault, const std::vector<std::string>& paths,
                  const std::vector<std::string>& toggles) const;
  base::Result<std::vector<std::string>> ListRecent(const base::Context& ctx, const std::string& vault) const;

 private:
  Reader reader_;
  tagcache::Open open_;
};

}  // namespace quorl::plugins::tools_taxonomy::backend::usecase::settags
