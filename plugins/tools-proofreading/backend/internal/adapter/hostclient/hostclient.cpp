#include "tools-proofreading/backend/internal/adapter/hostclient/hostclient.h"

#include <utility>

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient {

namespace {

namespace host = plugin::sdk::host;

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

Clients::Clients(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                 std::string token)
    : store_(host::NewStoreClientOver(http, base_url, token)),
      texts_(host::NewTextClientOver(http, base_url, token)),
      queue_(host::NewQueueClientOver(http, base_url, token)) {}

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
