// The plugin's client of its own store in a vault: a private folder of files
// the host keeps per plugin and vault, reached only through the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/domain/records.h"
#include "shared/note/domain/textversion.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1::quorlv1connect {
class HostStoreServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::host {

struct StoreFile {
  std::string Name;
  int64_t Size = 0;

  friend bool operator==(const StoreFile&, const StoreFile&) = default;
};

class StoreReader {
 public:
  virtual ~StoreReader() = default;
  virtual base::Result<std::vector<StoreFile>> List(const base::Context& ctx) const = 0;
  // A missing file is domain::ErrNotFound, as a missing local file is.
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const = 0;
};

class StoreWriter {
 public:
  virtual ~StoreWriter() = default;
  virtual base::Result<void> Append(const base::Context& ctx, std::string_view name, std::string content) const = 0;
  virtual base::Result<void> Delete(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string content) const = 0;
};

class StoreClient final : public StoreReader, public StoreWriter {
 public:
  explicit StoreClient(std::shared_ptr<v1::quorlv1connect::HostStoreServiceClient> rpc);

  // A copy for that vault's store (empty: the vault the host shows).
  StoreClient With(domain::VaultID vault) const;

  base::Result<std::vector<StoreFile>> List(const base::Context& ctx) const override;
  base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override;
  base::Result<void> Append(const base::Context& ctx, std::string_view name, std::string content) const override;
  base::Result<void> Delete(const base::Context& ctx, std::string_view name) const override;
  base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const override;
  base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string content) const override;

 private:
  // Shared by the copies With makes; it holds no per-vault state.
  std::shared_ptr<v1::quorlv1connect::HostStoreServiceClient> rpc_;
  domain::VaultID vault_;
};

StoreClient NewStoreClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                               std::string_view base_url, std::string token);
StoreClient NewStoreClient(std::string_view base_url, std::string token);
base::Result<StoreClient> NewStoreClientFromEnv();

// The segments as JSON lines, replacing the file; nothing is written when a
// segment cannot be encoded.
base::Result<void> WriteText(const base::Context& ctx, const StoreWriter& store, std::string_view name,
                             const std::vector<shared::note::domain::TextSegment>& segments);
// The same lines added to the file's end, so batches form one file.
base::Result<void> AppendText(const base::Context& ctx, const StoreWriter& store, std::string_view name,
                              const std::vector<shared::note::domain::TextSegment>& segments);

}  // namespace quorl::plugin::sdk::host
