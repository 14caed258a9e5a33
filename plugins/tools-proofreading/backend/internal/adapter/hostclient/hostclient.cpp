/*
 * Hands the proofreading use case its access to the host's store, texts and queue. Open collects
 * the three clients and stops at the first error, and GetHost turns them into functions that bind
 * the store or text client to a vault on request. VaultTexts fits the text client to the interface
 * the use case expects.
 */
#include "tools-proofreading/backend/internal/adapter/hostclient/hostclient.h"

#include <utility>

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient {

namespace {

namespace host = plugin::sdk::host;

// No method takes a vault: it is fixed by the client passed in, so one object serves one vault.
// Results and errors pass through unchanged.
class VaultTexts final : public usecase::proofread::Texts {
 public:
  explicit VaultTexts(host::TextClient client) : client_(std::move(client)) {}
  base::Result<host::TextListing> ListVersions(const base::Context& ctx, std::string_view path) const override {
    return client_.ListVersions(ctx, path);
  }
  base::Result<host::TextVersion> PutVersion(const base::Context& ctx, const host::TextPut& put) const override {
    return client_.PutVersion(ctx, put);
  }
  base::Result<host::TextPage> ReadText(const base::Context& ctx, std::string_view path,
                                        const host::TextVersionID& id, std::string_view cursor) const override {
    return client_.ReadText(ctx, path, id, cursor);
  }

 private:
  host::TextClient client_;
};

}  // namespace

Clients::Clients(host::StoreClient store, host::TextClient texts, host::QueueClient queue)
    : store_(std::move(store)), texts_(std::move(texts)), queue_(std::move(queue)) {}

base::Result<Clients> Clients::Open(const host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(host::QueueClient queue, hosts.Queue());
  return Clients(std::move(store), std::move(texts), std::move(queue));
}

// Call this once the object has its final place: both functions capture this and Queue points at a
// member, so moving the Clients afterwards would leave them tied to the old object.
usecase::proofread::Host Clients::GetHost() const {
  return usecase::proofread::Host{
      .Store = [this](const usecase::proofread::VaultID& vault) -> std::unique_ptr<host::StoreWriter> {
        return std::make_unique<host::StoreClient>(store_.With(vault));
      },
      .Texts = [this](const usecase::proofread::VaultID& vault) -> std::unique_ptr<usecase::proofread::Texts> {
        return std::make_unique<VaultTexts>(texts_.With(vault));
      },
      .Queue = &queue_};
}

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient
