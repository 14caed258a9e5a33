#include "hostclient.h"

#include <utility>

#include "plugin/sdk/host/changes/changes.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient {

namespace host = plugin::sdk::host;
namespace document = usecase::document;

namespace {

class DocumentFiles final : public document::FileReader {
 public:
  explicit DocumentFiles(host::Client client) : client_(std::move(client)) {}
  base::Result<std::vector<uint8_t>> Read(const base::Context& ctx, std::string_view path) override {
    QUORL_ASSIGN_OR_RETURN(host::FileContent file, client_.Read(ctx, path));
    return std::vector<uint8_t>(file.Content.begin(), file.Content.end());
  }
  base::Result<shared::note::domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) override {
    return client_.StatFile(ctx, path);
  }

 private:
  host::Client client_;
};

class LiveTexts final : public document::LiveTexts {
 public:
  explicit LiveTexts(host::TextClient client) : client_(std::move(client)) {}
  base::Result<document::TextListing> ListVersions(const base::Context& ctx, std::string_view path) override {
    QUORL_ASSIGN_OR_RETURN(host::TextListing listing, client_.ListVersions(ctx, path));
    return document::TextListing{.Versions = std::move(listing.Versions), .Live = std::move(listing.Live)};
  }
  base::Result<document::TextPage> ReadText(const base::Context& ctx, std::string_view path,
                                            const document::TextVersionID& id, std::string_view cursor) override {
    QUORL_ASSIGN_OR_RETURN(host::TextPage page, client_.ReadText(ctx, path, id, cursor));
    return document::TextPage{.Segments = std::move(page.Segments), .NextCursor = std::move(page.NextCursor)};
  }

 private:
  host::TextClient client_;
};

class ExtractFiles final : public usecase::extract::Files {
 public:
  explicit ExtractFiles(host::Client client) : client_(std::move(client)) {}
  base::Result<shared::note::domain::Vault> GetVault(const base::Context& ctx) const override {
    return client_.GetVault(ctx);
  }
  base::Result<host::FileContent> Read(const base::Context& ctx, std::string_view path) const override {
    return client_.Read(ctx, path);
  }

 private:
  host::Client client_;
};

}  // namespace

base::Result<std::unique_ptr<Host>> Host::OpenFromEnv() {
  QUORL_ASSIGN_OR_RETURN(host::TextClient texts, host::NewTextClientFromEnv());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, host::NewStoreClientFromEnv());
  QUORL_ASSIGN_OR_RETURN(host::Client files, host::NewClientFromEnv());
  QUORL_ASSIGN_OR_RETURN(host::QueueClient queue, host::NewQueueClientFromEnv());
  return std::make_unique<Host>(std::move(files), std::move(texts), std::move(store), std::move(queue));
}

Host::Host(host::Client files, host::TextClient texts, host::StoreClient store, host::QueueClient queue)
    : files_(std::move(files)), texts_(std::move(texts)), store_(std::move(store)), queue_(std::move(queue)) {}

std::unique_ptr<document::FileReader> Host::OpenDocumentFiles(const VaultID& vault) const {
  return std::make_unique<DocumentFiles>(files_.With(vault));
}
std::unique_ptr<document::LiveTexts> Host::OpenLiveTexts(const VaultID& vault) const {
  return std::make_unique<LiveTexts>(texts_.With(vault));
}
std::unique_ptr<usecase::extract::Files> Host::OpenFiles(const VaultID& vault) const {
  return std::make_unique<ExtractFiles>(files_.With(vault));
}
std::unique_ptr<host::TextVersions> Host::OpenTexts(const VaultID& vault) const {
  return std::make_unique<host::TextClient>(texts_.With(vault));
}
std::unique_ptr<host::StoreWriter> Host::OpenStore(const VaultID& vault) const {
  return std::make_unique<host::StoreClient>(store_.With(vault));
}
usecase::extract::Feed Host::OpenFeed(const VaultID& vault) const {
  return usecase::extract::Feed{.Changes = std::make_unique<host::Client>(files_.With(vault)),
                                .Store = std::make_unique<host::changes::StoreFiles>(store_.With(vault))};
}
base::Result<shared::note::domain::Vault> Host::GetShownVault(const base::Context& ctx) const {
  return files_.GetVault(ctx);
}

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient
