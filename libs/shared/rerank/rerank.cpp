/*
 * Writes a reranking request as protobuf wire bytes and reads the scores out of the bytes of an
 * answer. Both directions report failure through base::Result.
 */
#include "shared/rerank/rerank.h"

#include <cstdint>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::shared::rerank {

QUORL_DEFINE_ERROR(ErrNotRerankResult, kInvalidArgument, "the answer of the reranking service is not a RerankResult")

base::Result<std::string> EncodeRequest(std::string_view query, std::string_view instruction,
                                        const std::vector<std::string>& documents) {
  auto fail = [](std::string_view why) {
    return base::Fail(base::Errorf("the request of the reranking service cannot be written: %s", why));
  };
  // Text fields must be UTF-8 on the wire; a peer would refuse the message.
  bool valid = base::IsValidUTF8(query) && base::IsValidUTF8(instruction);
  // Once one text has failed, the short-circuit skips scanning the remaining documents.
  for (const std::string& d : documents) valid = valid && base::IsValidUTF8(d);
  if (!valid) return fail("a text field holds invalid UTF-8");

  quorl::rerank::RerankRequest request;
  request.set_query(std::string(query));
  request.set_instruction(std::string(instruction));
  for (const std::string& d : documents) request.add_documents(d);
  std::string out;
  if (!request.SerializeToString(&out)) return fail("the message is too large");
  return out;
}

base::Result<std::vector<double>> DecodeResult(std::string_view bytes) {
  quorl::rerank::RerankResult result;
  // ParseFromArray takes an int, so the size is checked first; a larger one would change its value
  // in the cast.
  if (bytes.size() > INT32_MAX || !result.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // Built at the first failure and reused afterwards. Both errors are wrapped with %w, which
    // keeps the general and the specific one in the chain.
    static const base::Error malformed =
        base::NewError(base::ErrorCode::kInvalidArgument, "the bytes are not a well-formed message");
    return base::Fail(base::Errorf("%w: %w", ErrNotRerankResult(), malformed));
  }
  // The scores keep the order in which the message holds them.
  return std::vector<double>(result.scores().begin(), result.scores().end());
}

}  // namespace quorl::shared::rerank
