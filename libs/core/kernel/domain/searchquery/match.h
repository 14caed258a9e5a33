// Whether a passage or a document satisfies a query, in memory, over records
// evaluation has filled; how property values compare; derived kind and title.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::domain::searchquery {

struct PassageMatch {
  bool IsMatch = false;
  std::optional<double> MeaningScore;
  std::optional<double> WordScore;

  friend bool operator==(const PassageMatch&, const PassageMatch&) = default;
};

// One passage against the query: scores is indexed like conditions; an index
// beyond it counts as no score and no match.
PassageMatch Evaluate(std::span<const Condition> conditions, std::span<const ConditionScore> scores, double floor,
                      const Node& root, const Document& document);

// The document against the node on its document conditions alone, as if no
// passage matched any meaning or words condition.
bool IsDocumentMatch(const Node& node, const Document& document);

// A frontmatter value against a comparison; text values are read as dates in zone.
bool IsPropertyMatch(const PropertyValue& value, Comparison comparison, std::span<const Value> operands,
                     const Zone& zone);

// Trimmed and folded, then equal byte for byte.
bool IsHeadingMatch(std::string_view heading, std::string_view asked);

// "note", "pdf", "epub", "audio", "video", "image" or "file".
std::string GetKind(const SourceKind& source_kind, std::string_view content_type);

// The title, else the file name without its last extension.
std::string GetTitle(std::string_view path, std::string_view title);

// Exact order of two numbers, each an integer or a float, without rounding
// the integer: negative, zero or positive. NaN is below every other value and
// equal to NaN.
int CompareNumbers(int64_t a, int64_t b);
int CompareNumbers(double a, double b);
int CompareNumbers(int64_t a, double b);
int CompareNumbers(double a, int64_t b);

}  // namespace quorl::core::kernel::domain::searchquery
