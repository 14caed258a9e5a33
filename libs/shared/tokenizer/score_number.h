// Vocabulary scores read digit for digit as the reference package reads
// them: the decimal significand kept in 64 bits, then scaled by one power
// of ten. For a significand above 2^53 that rounds twice and may land one
// unit in the last place away from the nearest double, and since ties in
// the Viterbi search are decided by the last bits of sums of scores, the
// same rounding is what keeps the ids equal.
#pragma once

#include <optional>
#include <string_view>

namespace quorl::shared::tokenizer {

// The value of a JSON number literal, or nullopt when it is out of range.
std::optional<double> ParseScore(std::string_view literal);

}  // namespace quorl::shared::tokenizer
