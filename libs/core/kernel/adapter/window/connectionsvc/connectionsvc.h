// The window's ProviderConnectionService: the connection types provider
// plugins declare, the connections, creating, updating and deleting them,
// and a row field's options. Secrets travel one way: a request may carry
// them, no answer does, only the keys of the secret fields that hold one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/domain/modelcall/records.h"
#include "core/kernel/port/provider/connection_pages.h"
#include "quorl/v1/quorlv1connect/providerconnection.connect.h"

namespace quorl::core::kernel::adapter::window::connectionsvc {

namespace connect = shared::protocol::connect;
namespace dc = domain::connection;
namespace v1 = quorl::v1;

// The connection use cases the service calls; each absent one answers
// unimplemented, absent options an empty list. Lent: they outlive the
// service.
struct ConnectionUses {
  const port::provider::ConnectionTypeListing* list_types = nullptr;
  const port::provider::ConnectionListing* list = nullptr;
  const port::provider::ConnectionCreation* create = nullptr;
  const port::provider::ConnectionUpdate* update = nullptr;
  const port::provider::ConnectionDeletion* remove = nullptr;
  port::provider::RowOptionRefresh* options = nullptr;
};

// The code of the first known failure err wraps, and the detail: the text
// less that failure's text and ": " in front. None for an unknown failure.
std::optional<std::pair<v1::ProviderConnectionErrorCode, std::string>> FindCode(const base::Error& err);

// A field declaration as the page reads it; fails for a default that has no
// JSON form.
base::Result<v1::ManifestConnectionField> ToWire(const ::quorl::plugin::catalog::manifest::ConnectionField& field);

// JSON values and the wire's JSON-like values, nested at most kMaxDepth.
inline constexpr int kMaxDepth = 64;
base::Result<google::protobuf::Value> ToValue(const nlohmann::json& json, int depth = 0);
base::Result<nlohmann::json> FromValue(const google::protobuf::Value& value, int depth = 0);

class Handler final : public v1::quorlv1connect::ProviderConnectionServiceHandler {
 public:
  explicit Handler(ConnectionUses uses) : uses_(uses) {}

  base::Result<connect::Response<v1::ListProviderConnectionTypesResponse>> ListProviderConnectionTypes(
      const base::Context& ctx, const connect::Request<v1::ListProviderConnectionTypesRequest>& request) override;
  base::Result<connect::Response<v1::ListProviderConnectionsResponse>> ListProviderConnections(
      const base::Context& ctx, const connect::Request<v1::ListProviderConnectionsRequest>& request) override;
  base::Result<connect::Response<v1::CreateProviderConnectionResponse>> CreateProviderConnection(
      const base::Context& ctx, const connect::Request<v1::CreateProviderConnectionRequest>& request) override;
  base::Result<connect::Response<v1::UpdateProviderConnectionResponse>> UpdateProviderConnection(
      const base::Context& ctx, const connect::Request<v1::UpdateProviderConnectionRequest>& request) override;
  base::Result<connect::Response<v1::DeleteProviderConnectionResponse>> DeleteProviderConnection(
      const base::Context& ctx, const connect::Request<v1::DeleteProviderConnectionRequest>& request) override;
  base::Result<connect::Response<v1::ListRowOptionsResponse>> ListRowOptions(
      const base::Context& ctx, const connect::Request<v1::ListRowOptionsRequest>& request) override;

 private:
  ConnectionUses uses_;
};

}  // namespace quorl::core::kernel::adapter::window::connectionsvc
