// Writing rerank requests and reading rerank results in the binary encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/rerank/rerank.pb.h"

namespace quorl::shared::rerank {

// "the answer of the reranking service is not a RerankResult"
const base::Error& ErrNotRerankResult();

// The binary encoding of a RerankRequest; empty fields are not written.
base::Result<std::string> EncodeRequest(std::string_view query, std::string_view instruction,
                                        const std::vector<std::string>& documents);

// The scores of a RerankResult, each widened exactly; empty bytes give none.
// Packed and unpacked scores both read.
base::Result<std::vector<double>> DecodeResult(std::string_view bytes);

}  // namespace quorl::shared::rerank
