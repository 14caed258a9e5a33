// The floor API's codes and messages for each error the floors give.
#include "tools-search-relevance/backend/service/service.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/server/api.h"
#include "tools-search-relevance/backend/usecase/relevance/calibration.h"
#include "tools-search-relevance/backend/usecase/relevance/floors.h"

namespace quorl::plugins::tools_search_relevance::backend::service {
namespace {

namespace host = plugin::sdk::host;
namespace server = plugin::sdk::server;
namespace relevance = usecase::relevance;

// Bare errors and wrapped ones are both in the table, since ConvertError has to find the cause
// beneath added context. A wrapped ErrNotStarted still gives the fixed text, while the other
// wrapped errors keep their prefix in the message.
TEST(ConvertError, EachErrorItsCodeAndMessage) {
  struct Case {
    base::Error err;
    std::string code, message;
  };
  // ErrNoHostParts and the unknown error match none of the listed causes, so they show the
  // fallback to "internal" with the text unchanged.
  const Case cases[] = {
      {relevance::ErrNotStarted(), "unavailable", "the plugin is not ready"},
      {base::Errorf("get the floor: %w", relevance::ErrNotStarted()), "unavailable", "the plugin is not ready"},
      {host::ErrInvalidFloor(), "invalid_argument", host::ErrInvalidFloor().Message()},
      {relevance::ErrModelChanged(), "failed_precondition", "the embedding model changed during the calibration"},
      {host::ErrRecipeMismatch(), "failed_precondition", host::ErrRecipeMismatch().Message()},
      {base::Errorf("read the embedding state: %w", host::domain::ErrNoVault()), "failed_precondition",
       "read the embedding state: " + host::domain::ErrNoVault().Message()},
      {base::Errorf("read the embedding state: %w", host::ErrNoEmbeddingModel()), "unavailable",
       "read the embedding state: " + host::ErrNoEmbeddingModel().Message()},
      {host::ErrEmbeddingFailed(), "unavailable", host::ErrEmbeddingFailed().Message()},
      {base::ErrCanceled(), "unavailable", base::ErrCanceled().Message()},
      {host::domain::ErrNoPermission(), "permission_denied", host::domain::ErrNoPermission().Message()},
      {host::domain::ErrVaultNotListed(), "not_found", host::domain::ErrVaultNotListed().Message()},
      {relevance::ErrNoHostParts(), "internal",
       "search relevance needs the search index, the store and the queue of the host"},
      {base::NewError("something else"), "internal", "something else"},
  };
  for (const Case& c : cases) {
    const base::Error got = ConvertError(c.err);
    // The code and the message are fields of APIError, not of the general error, so the result has
    // to be seen as that type first.
    const auto* api = base::As<server::APIError>(got);
    // An assertion and not an expectation, because the lines below would follow a null pointer.
    // The error's own text tells which row failed.
    ASSERT_NE(api, nullptr) << c.err.Message();
    EXPECT_EQ(api->code(), c.code) << c.err.Message();
    EXPECT_EQ(api->message(), c.message) << c.err.Message();
  }
}

}  // namespace
}  // namespace quorl::plugins::tools_search_relevance::backend::service
