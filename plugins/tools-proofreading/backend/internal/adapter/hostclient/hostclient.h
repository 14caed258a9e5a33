// The host clients of the proofreading: the store, text and queue clients
// over one HTTP client, each bound per vault when the use case asks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "shared/protocol/connect/http.h"
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient {

class Clients {
 public:
  Clients(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url, std::string token);

  // The functions borrow these clients, which must outlive them.
  usecase::proofread::Host GetHost() const;

 private:
  plugin::sdk::host::StoreClient store_;
  plugin::sdk::host::TextClient texts_;
  plugin::sdk::host::QueueClient queue_;
};

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient
