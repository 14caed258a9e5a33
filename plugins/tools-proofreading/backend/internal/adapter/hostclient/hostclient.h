// The host clients of the proofreading: the store, text and queue clients
// of the SDK's hosts, each bound per vault when the use case asks.
#pragma once

#include "base/result.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient {

class Clients {
 public:
  Clients(plugin::sdk::host::StoreClient store, plugin::sdk::host::TextClient texts,
          plugin::sdk::host::QueueClient queue);
  // The three of the hosts; the first that cannot be made fails.
  static base::Result<Clients> Open(const plugin::sdk::host::Hosts& hosts);

  // The functions borrow these clients, which must outlive them.
  usecase::proofread::Host GetHost() const;

 private:
  plugin::sdk::host::StoreClient store_;
  plugin::sdk::host::TextClient texts_;
  plugin::sdk::host::QueueClient queue_;
};

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient
