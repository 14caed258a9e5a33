// The window's CatalogService: the installed, disabled and available plugins
// with the tab kinds they contribute. Unreadable catalog sources travel
// beside the entries; only a failure with none of them is an RPC error.
#pragma once

#include "base/context.h"
#include "plugin/catalog/catalog/catalog.h"
#include "quorl/v1/quorlv1connect/catalog.connect.h"

namespace quorl::core::kernel::adapter::window::catalogsvc {

namespace catalog = ::quorl::plugin::catalog::catalog;
namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// An entry as the page reads it: of the contributions only the tab kinds
// (kind, title, icon), the feature and the category.
v1::CatalogEntry ToWire(const catalog::Entry& entry);

class Handler final : public v1::quorlv1connect::CatalogServiceHandler {
 public:
  // catalog is lent: it outlives the handler.
  explicit Handler(const catalog::Service& catalog) : catalog_(catalog) {}

  base::Result<connect::Response<v1::ListCatalogResponse>> ListCatalog(
      const base::Context& ctx, const connect::Request<v1::ListCatalogRequest>& request) override;
  base::Result<connect::Response<v1::GetCatalogEntryResponse>> GetCatalogEntry(
      const base::Context& ctx, const connect::Request<v1::GetCatalogEntryRequest>& request) override;
  base::Result<connect::Response<v1::FindCatalogEntryByTabKindResponse>> FindCatalogEntryByTabKind(
      const base::Context& ctx, const connect::Request<v1::FindCatalogEntryByTabKindRequest>& request) override;

 private:
  const catalog::Service& catalog_;
};

}  // namespace quorl::core::kernel::adapter::window::catalogsvc
