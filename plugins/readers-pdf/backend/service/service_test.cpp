/*
 * Checks the two mappings from failures to answers: GetPageStatus for the page route and
 * GetAPIError for the JSON methods. The errors are built by hand, some bare and some wrapped, so
 * no server, host or worker is needed. The page cases also pin the order of the checks, with an
 * error that matches two of them.
 */
#include "readers-pdf/backend/service/service.h"

#include <string>

#include <gtest/gtest.h>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"

namespace quorl::plugins::readers_pdf::backend::service {
namespace {

namespace document = usecase::document;
namespace hostdomain = plugin::sdk::host::domain;

// Page requests answer plain text, so the status alone tells the view what
// went wrong; the first match wins when one failure wraps another.
TEST(PageStatusTest, EachFailureHasItsStatus) {
  // The cause inside both gave-up cases. The type around it gives the 408; by itself this error
  // would fall through to 404.
  const base::Error canceled = base::NewError("context canceled");
  struct Case {
    // Printed when a case fails, as several cases share a status.
    std::string name;
    base::Error err;
    int status;
  };
  // The render that met a refusal matches two checks. It expects 422 because RenderError is tested
  // first; with the checks swapped it would get 403.
  const Case cases[] = {
      {"render", base::MakeError<document::RenderError>(base::NewError("pdf: page 9 of 9")), 422},
      {"gave up", base::MakeError<document::GaveUpError>(canceled), 408},
      {"gave up, wrapped", base::Errorf("render page 0: %w", base::MakeError<document::GaveUpError>(canceled)), 408},
      {"outside the vault", base::Errorf("read a.pdf: %w", hostdomain::ErrOutsideVault()), 403},
      {"no vault shown", hostdomain::ErrNoVault(), 403},
      {"a render that met a refusal", base::MakeError<document::RenderError>(hostdomain::ErrOutsideVault()), 422},
      {"missing", hostdomain::ErrNotFound(), 404},
      {"anything else", base::NewError("odd"), 404},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPageStatus(c.err), c.status) << c.name;
}

TEST(APIErrorTest, EachFailureHasItsCode) {
  struct Case {
    base::Error err;
    std::string code;
  };
  // Wrapping with %w adds a detail and keeps the inner error findable by Is. If the text alone
  // were copied, these cases would fall through to not_found.
  const Case cases[] = {
      {base::MakeError<document::RangeError>("expected between one and 64 ranges, got 65"), "invalid_argument"},
      {base::Errorf("%w: encrypted", document::ErrReadPDF()), "failed_precondition"},
      {base::Errorf("%w: page 3", document::ErrPageSize()), "internal"},
      {base::Errorf("%w: busy", document::ErrClosePDF()), "internal"},
      {base::Errorf("%w: down", document::ErrReadText()), "unavailable"},
      {hostdomain::ErrOutsideVault(), "permission_denied"},
      {hostdomain::ErrNoVault(), "permission_denied"},
      {hostdomain::ErrNotFound(), "not_found"},
  };
  for (const Case& c : cases) {
    // Turns the general error back into the API's own type, so that code and message can be
    // compared separately.
    const plugin::sdk::server::APIError api = plugin::sdk::server::ToAPIError(GetAPIError(c.err));
    EXPECT_EQ(api.code(), c.code) << c.err.Message();
    // The message must arrive whole, with its detail: "encrypted" or "page 3" is what tells the
    // reader the cause.
    EXPECT_EQ(api.message(), c.err.Message());
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::service
