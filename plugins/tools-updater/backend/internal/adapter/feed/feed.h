// The fetch of a release feed's files over HTTP: one GET, a 200 answer, a
// body of at most 1 MiB, the whole exchange within the client's time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugins::tools_updater::backend::internal::adapter::feed {

inline constexpr size_t kMaxBodyBytes = 1u << 20;  // 1,048,576
inline constexpr std::chrono::seconds kFetchTimeLimit{10};

// "the endpoint is not a web address", wrapped with the address.
const base::Error& ErrNotWebAddress();
// "the endpoint did not answer 200", wrapped with the status.
const base::Error& ErrNot200();

// An http or https address with a host part; the scheme in any case.
base::Result<void> CheckEndpoint(std::string_view address);

class Client {
 public:
  // The connection holds no state of one fetch, so one client serves the
  // whole process (shared with whoever made it).
  explicit Client(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                  std::chrono::milliseconds time_limit = kFetchTimeLimit)
      : http_(std::move(http)), timeLimit_(time_limit) {}

  // The body of a 200 answer to a GET of address. Nothing is sent for an
  // address that CheckEndpoint refuses; a body past kMaxBodyBytes is not
  // read further and fails.
  base::Result<std::string> Fetch(const base::Context& ctx, std::string_view address) const;

 private:
  std::shared_ptr<shared::protocol::connect::HttpClient> http_;
  std::chrono::milliseconds timeLimit_;
};

}  // namespace quorl::plugins::tools_updater::backend::internal::adapter::feed
