// The published article finder (node, testing/oracle/), for comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage::testing {

struct OracleArticle {
  std::string Title;
  std::string TextContent;
};

// What the published finder makes of the UTF-8 HTML; nullopt when it finds
// no article. Its packages missing (scripts/setup installs them) or a failed
// run throws, so the calling test fails rather than skips.
std::optional<OracleArticle> RunOracle(std::string_view html);

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage::testing
