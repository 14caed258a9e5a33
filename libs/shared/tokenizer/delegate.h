// The tokenizer for every model type but "Unigram": byte-pair encoding by
// merge rank (with byte fallback, ignore_merges and byte-level alphabets) and
// WordPiece, behind the same contract and the same templates.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "shared/tokenizer/steps.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::shared::tokenizer {

base::Result<std::unique_ptr<Tokenizer>> LoadDelegate(TokenizerFile file);

}  // namespace quorl::shared::tokenizer
