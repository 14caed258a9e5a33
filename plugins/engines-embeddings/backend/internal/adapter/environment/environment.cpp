/*
 * Turns environment variables into model overrides and test switches. Nothing is cached, and an
 * unset or unusable value becomes an empty string or zero instead of an error.
 */
#include "engines-embeddings/backend/internal/adapter/environment/environment.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::environment {
namespace {

// getenv returns null for an unset name, and a std::string must not be built from null. Unset and
// empty look the same to callers.
std::string Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

int64_t ParsePositiveInt(std::string_view text) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that does not fit, so "12x" parses as 12 with the end
  // short of the text; comparing the end rejects it.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  if (n < 1 || n > std::numeric_limits<int32_t>::max()) return 0;
  return n;
}

domain::model::Overrides Variables::GetOverrides() const {
  domain::model::Overrides o;
  o.model = Get("QUORL_EMBEDDING_MODEL");
  o.repository = Get("QUORL_EMBEDDING_REPO");
  o.dir = Get("QUORL_EMBEDDING_DIR");
  o.file = Get("QUORL_EMBEDDING_FILE");
  o.pooling = Get("QUORL_EMBEDDING_POOLING");
  o.runtime = Get("QUORL_ONNX_RUNTIME");
  o.dimensions = ParsePositiveInt(Get("QUORL_EMBEDDING_DIMENSIONS"));
  o.max_tokens = ParsePositiveInt(Get("QUORL_EMBEDDING_MAX_TOKENS"));
  o.threads = ParsePositiveInt(Get("QUORL_ONNX_THREADS"));
  return o;
}

bool Variables::IsMockModel() const { return Get("QUORL_TEST_MOCK_ML") == "true"; }

std::string Variables::GetMockLogPath() const { return Get("QUORL_TEST_MOCK_EMBED_LOG"); }

base::Result<void> Variables::WaitMockOpenHold(const base::Context& ctx) const {
  const int64_t ms = ParsePositiveInt(Get("QUORL_TEST_MOCK_OPEN_HOLD_MS"));
  if (ms <= 0) return {};
  // A true result means the context ended before the time was up, so its error is passed on.
  if (ctx.WaitFor(std::chrono::milliseconds(ms))) return base::Fail(ctx.Err());
  return {};
}

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::environment
