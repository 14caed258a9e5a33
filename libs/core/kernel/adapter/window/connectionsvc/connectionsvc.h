// The window's ProviderConnectionService: the connection types provider
// plugins declare, the connections, creating, updating and deleting them,
// and a row field's options. Secrets travel one way: a request may carry
// them, no answer does, only the keys of the secret fields that hold one.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/domain/modelcall/records.h"
#include "quorl/v1/quorlv1connect/providerconnection.connect.h"

namespace quorl::core::kernel::adapter::window::connectionsvc {

namespace connect = shared::protocol::connect;
namespace dc = domain::connection;
namespace v1 = quorl::v1;

struct TypeList {
  std::vector<dc::Type> Types;
  std::vector<::quorl::plugin::catalog::manifest::Operation> Operations;
};

// A connection as the window shows it: never its secrets.
struct Entry {
  std::string ID;
  std::string TypeID;
  std::string Name;
  int64_t Revision = 0;
  dc::Fields Fields;
  std::vector<std::string> SecretKeysSet;
  bool IsTypeAvailable = false;
  bool IsComplete = false;
  bool IsDetected = false;
  std::string Path;
  std::vector<dc::Use> Uses;
};

struct Change {
  std::string ID;  // empty for a create
  int64_t Revision = 0;
  std::string TypeID;  // for a create
  std::string Name;
  dc::Fields Fields;
  dc::Secrets Secrets;
};

struct ConnectionCalls {
  std::function<TypeList()> ListTypes;
  std::function<base::Result<std::vector<Entry>>(const base::Context&)> List;
  std::function<base::Result<Entry>(const base::Context&, const Change&)> Create;
  std::function<base::Result<Entry>(const base::Context&, const Change&)> Update;
  std::function<base::Result<std::vector<dc::Use>>(const base::Context&, const std::string& id)> Delete;
  // Absent: a row field has no options to ask for.
  std::function<base::Result<std::vector<domain::modelcall::Option>>(
      const base::Context&, const std::string& connection_id, const std::string& field,
      const std::map<std::string, std::string>& options, const std::vector<std::string>& operations)>
      Options;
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
  explicit Handler(ConnectionCalls calls) : calls_(std::move(calls)) {}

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
  ConnectionCalls calls_;
};

}  // namespace quorl::core::kernel::adapter::window::connectionsvc
