// Following a vault's file-change feed from a cursor kept in the plugin's
// store: each page goes to the plugin's handler, then the cursor moves on;
// when the host no longer accepts the cursor the plugin's review of every
// file runs once instead.
//
//   if (auto [vault, ok] = host::ReadFilesChangedEvent(event); ok) {
//     changes::StoreFiles store(stores.With(domain::VaultID(vault)));
//     return changes::Follow(ctx, client.With(domain::VaultID(vault)), store, "feed.cursor.json",
//                            {"file.added", "file.changed"}, handle, review);
//   }
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/feed.h"
#include "plugin/sdk/host/store.h"

namespace quorl::plugin::sdk::host::changes {

// "the file change feed reset again after a review"
const base::Error& ErrResetAgain();

// Where the cursor file lives. Read of a missing name must match
// domain::ErrNotFound.
class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string bytes) const = 0;
};

// The plugin's own store of one vault as a cursor store.
class StoreFiles final : public Store {
 public:
  explicit StoreFiles(StoreClient client) : client_(std::move(client)) {}
  base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override {
    return client_.Read(ctx, name);
  }
  base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string bytes) const override {
    return client_.Write(ctx, name, std::move(bytes));
  }

 private:
  StoreClient client_;
};

using Handler = std::function<base::Result<void>(const base::Context&, const std::vector<FileChange>&)>;
using Review = std::function<base::Result<void>(const base::Context&)>;

// Pages the feed from the stored cursor until no more follow, storing the
// cursor after each page its handler (or the review) succeeded for; a page
// whose handling fails is read again by the next run.
base::Result<void> Follow(const base::Context& ctx, const FileChangeLister& lister, const Store& store,
                          std::string_view name, std::vector<std::string> events, const Handler& handler,
                          const Review& review);

// The stored cursor; a missing or undecodable file is the zero cursor.
base::Result<FileChangeCursor> ReadCursor(const base::Context& ctx, const FileChangeLister& lister,
                                          const Store& store, std::string_view name);

// Stores the zero cursor: the next Follow resets and reviews.
base::Result<void> Forget(const base::Context& ctx, const FileChangeLister& lister, const Store& store,
                          std::string_view name);

}  // namespace quorl::plugin::sdk::host::changes
