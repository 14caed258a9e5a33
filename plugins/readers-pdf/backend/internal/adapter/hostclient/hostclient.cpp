/*
 * Adapts the readers' host clients to the ports of the document use cases. Each open function asks
 * the host for a client of one vault and wraps it in an adapter that owns it, so callers name only
 * paths from then on. The adapters pass host errors on unchanged and translate results into the
 * use cases' own types.
 */
#include "readers-pdf/backend/internal/adapter/hostclient/hostclient.h"

#include <utility>

namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient {

namespace host = plugin::sdk::host;
namespace document = usecase::document;

namespace {

class DocumentFiles final : public document::FileReader {
 public:
  explicit DocumentFiles(host::Client client) : client_(std::move(client)) {}
  base::Result<std::vector<uint8_t>> Read(const base::Context& ctx, std::string_view path) override {
    QUORL_ASSIGN_OR_RETURN(host::FileContent file, client_.Read(ctx, path));
    // The host gives the content as characters and the port wants bytes, so the whole file is
    // copied once here.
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
    // Only the wrapper type differs: the versions and the live entry are moved across as they are.
    return document::TextListing{.Versions = std::move(listing.Versions), .Live = std::move(listing.Live)};
  }
  base::Result<document::TextPage> ReadText(const base::Context& ctx, std::string_view path,
                                            const document::TextVersionID& id, std::string_view cursor) override {
    // Reads a single page. The caller gets the next cursor back and must pass it in again to go
    // on.
    QUORL_ASSIGN_OR_RETURN(host::TextPage page, client_.ReadText(ctx, path, id, cursor));
    return document::TextPage{.Segments = std::move(page.Segments), .NextCursor = std::move(page.NextCursor)};
  }

 private:
  host::TextClient client_;
};

}  // namespace

std::unique_ptr<document::FileReader> OpenDocumentFiles(const Host& host, const VaultID& vault) {
  return std::make_unique<DocumentFiles>(host.Files(vault));
}

std::unique_ptr<document::LiveTexts> OpenLiveTexts(const Host& host, const VaultID& vault) {
  return std::make_unique<LiveTexts>(host.Texts(vault));
}

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient
