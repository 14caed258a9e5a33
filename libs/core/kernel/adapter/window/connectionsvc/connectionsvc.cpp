/*
 * Turns the page's connection requests into calls on the lent use cases and writes their results
 * back as wire messages. Field values pass through FromValue on the way in and ToValue on the way
 * out, under the same nesting limit. When creating, updating, deleting or refreshing row options
 * fails, the error goes through FindCode: a known one becomes a code and detail in a normal
 * response, an unknown one an internal RPC error. Failures of the two listings are internal errors
 * throughout. The handler keeps nothing between calls except the use case pointers.
 */
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"

#include <cmath>

#include "base/json.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::connectionsvc {

namespace {

using Code = connect::Code;
namespace manifest = ::quorl::plugin::catalog::manifest;

// The method has to be spelled as in the service, since the text names the full procedure, for
// example quorl.v1.ProviderConnectionService.ListProviderConnections.
base::Error Absent(std::string_view method) {
  return connect::UnimplementedError(std::string("quorl.v1.ProviderConnectionService.") + std::string(method));
}

// Carries no RPC code, because the caller decides whose fault it is: invalid argument for values
// in a request, internal for values the program itself holds.
base::Error TooDeep() { return base::NewError("a value nests too deeply"); }

// Serves both the uses shown with a connection and those a deletion removed, so the page reads one
// shape for both.
v1::ProviderConnectionUse UseToWire(const dc::Use& use) {
  v1::ProviderConnectionUse out;
  out.set_plugin_id(use.PluginID);
  out.set_plugin_name(use.PluginName);
  for (const auto& op : use.Operations) out.add_operations(op);
  return out;
}

// Fails as a whole when a single field has no wire form, so a connection is never shown with some
// fields missing. Of the secrets it writes only the keys that are set.
base::Result<v1::ProviderConnection> EntryToWire(const port::provider::ConnectionEntry& entry) {
  v1::ProviderConnection out;
  out.set_id(entry.ID);
  out.set_type_id(entry.TypeID);
  out.set_name(entry.Name);
  // The page sends this number back with an update, which is refused as stale if the connection
  // has changed since.
  out.set_revision(static_cast<int32_t>(entry.Revision));
  for (const auto& [key, value] : entry.Fields) {
    QUORL_ASSIGN_OR_RETURN(auto wire, ToValue(value));
    (*out.mutable_fields())[key] = std::move(wire);
  }
  for (const auto& key : entry.SecretKeysSet) out.add_secret_keys_set(key);
  out.set_is_type_available(entry.IsTypeAvailable);
  out.set_is_complete(entry.IsComplete);
  out.set_is_detected(entry.IsDetected);
  out.set_path(entry.Path);
  for (const auto& use : entry.Uses) *out.add_uses() = UseToWire(use);
  return out;
}

// One value nested too deeply refuses the whole set. Keys are unique in the wire map, so emplace
// never meets a duplicate.
base::Result<dc::Fields> FieldsFromWire(const google::protobuf::Map<std::string, google::protobuf::Value>& fields) {
  dc::Fields out;
  for (const auto& [key, value] : fields) {
    QUORL_ASSIGN_OR_RETURN(auto json, FromValue(value));
    out.emplace(key, std::move(json));
  }
  return out;
}

// A known failure is an answer; any other ends the call as internal.
template <typename Message>
base::Result<void> Answer(const base::Error& err, Message& msg) {
  // On a match the failure is written into msg and Ok is returned, which tells the handler to send
  // the response as a normal answer. Without a match the returned error ends the call.
  auto code = FindCode(err);
  if (!code) return base::Fail(connect::WrapError(Code::kInternal, err));
  msg.set_error(code->first);
  msg.set_detail(code->second);
  return base::Ok();
}

}  // namespace

std::optional<std::pair<v1::ProviderConnectionErrorCode, std::string>> FindCode(const base::Error& err) {
  // The order matters when an error wraps several of these: the first row that matches wins. A
  // field without options shares the code of an invalid field.
  const std::pair<const base::Error*, v1::ProviderConnectionErrorCode> table[] = {
      {&dc::ErrNoSuchConnection(), v1::PROVIDER_CONNECTION_ERROR_CODE_NOT_FOUND},
      {&dc::ErrNameTaken(), v1::PROVIDER_CONNECTION_ERROR_CODE_NAME_TAKEN},
      {&dc::ErrInvalidField(), v1::PROVIDER_CONNECTION_ERROR_CODE_INVALID_FIELD},
      {&dc::ErrTypeUnavailable(), v1::PROVIDER_CONNECTION_ERROR_CODE_TYPE_UNAVAILABLE},
      {&dc::ErrKeyStoreFailed(), v1::PROVIDER_CONNECTION_ERROR_CODE_KEY_STORE_FAILED},
      {&dc::ErrStaleRevision(), v1::PROVIDER_CONNECTION_ERROR_CODE_STALE_REVISION},
      {&dc::ErrProviderUnavailable(), v1::PROVIDER_CONNECTION_ERROR_CODE_PROVIDER_UNAVAILABLE},
      {&dc::ErrNoFieldOptions(), v1::PROVIDER_CONNECTION_ERROR_CODE_INVALID_FIELD},
  };
  // An empty error is no failure and so has no code.
  if (!err) return std::nullopt;
  for (const auto& [sentinel, code] : table) {
    // Looks through the wrapping, so context added in front, as in "saving: ...", does not hide
    // the known failure.
    if (!base::Is(err, *sentinel)) continue;
    std::string detail = err.Message();
    // Removed only from the very front. For a failure reading S, "S: model" gives "model", while
    // "saving: S: model" and a bare "S" are kept whole.
    const std::string front = sentinel->Message() + ": ";
    if (detail.starts_with(front)) detail.erase(0, front.size());
    return std::pair{code, std::move(detail)};
  }
  return std::nullopt;
}

// Recurses once per nesting level, and the limit bounds that recursion. The root is at depth 0 and
// depth 64 is still accepted, so a scalar inside 64 arrays passes and one inside 65 fails. An
// error at any level discards everything built so far.
base::Result<google::protobuf::Value> ToValue(const nlohmann::json& json, int depth) {
  if (depth > kMaxDepth) return base::Fail(TooDeep());
  google::protobuf::Value out;
  switch (json.type()) {
    case nlohmann::json::value_t::null:
      out.set_null_value(google::protobuf::NULL_VALUE);
      break;
    case nlohmann::json::value_t::boolean:
      out.set_bool_value(json.get<bool>());
      break;
    // The wire has a single number kind, a double, so the three JSON kinds merge here. Integers
    // keep their exact value up to 2^53.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      const double number = json.get<double>();
      // A JSON object in memory can hold NaN or infinity, but JSON text has no way to write them.
      if (!std::isfinite(number)) return base::Fail(base::NewError("a number that JSON cannot carry"));
      out.set_number_value(number);
      break;
    }
    case nlohmann::json::value_t::string:
      out.set_string_value(json.get<std::string>());
      break;
    case nlohmann::json::value_t::array:
      for (const auto& item : json) {
        QUORL_ASSIGN_OR_RETURN(auto wire, ToValue(item, depth + 1));
        *out.mutable_list_value()->add_values() = std::move(wire);
      }
      // Selects the list kind even when the loop ran zero times. Otherwise [] would leave the
      // value without a kind and FromValue would read it back as null.
      out.mutable_list_value();
      break;
    case nlohmann::json::value_t::object:
      for (const auto& [key, item] : json.items()) {
        QUORL_ASSIGN_OR_RETURN(auto wire, ToValue(item, depth + 1));
        (*out.mutable_struct_value()->mutable_fields())[key] = std::move(wire);
      }
      // Does the same for {}, which would also come back as null.
      out.mutable_struct_value();
      break;
    // Reached by the library's binary and discarded kinds.
    default:
      return base::Fail(base::NewError("a value with no JSON form"));
  }
  return out;
}

// Reverses ToValue under the same depth limit. Numbers come back as floating point, so 8080
// returns as 8080.0, which the JSON library still compares equal to the integer.
base::Result<nlohmann::json> FromValue(const google::protobuf::Value& value, int depth) {
  if (depth > kMaxDepth) return base::Fail(TooDeep());
  switch (value.kind_case()) {
    case google::protobuf::Value::kBoolValue:
      return nlohmann::json(value.bool_value());
    case google::protobuf::Value::kNumberValue:
      return nlohmann::json(value.number_value());
    case google::protobuf::Value::kStringValue:
      return nlohmann::json(value.string_value());
    case google::protobuf::Value::kListValue: {
      // Created as an array up front, so an empty list stays [] and does not become null; the
      // struct case below does likewise.
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value.list_value().values()) {
        QUORL_ASSIGN_OR_RETURN(auto json, FromValue(item, depth + 1));
        out.push_back(std::move(json));
      }
      return out;
    }
    case google::protobuf::Value::kStructValue: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : value.struct_value().fields()) {
        QUORL_ASSIGN_OR_RETURN(auto json, FromValue(item, depth + 1));
        out[key] = std::move(json);
      }
      return out;
    }
    // Takes in both an explicit null and a value whose kind was never set.
    default:
      return nlohmann::json(nullptr);
  }
}

// Sets optional parts only when the manifest declares them, so the page can tell a minimum of 0
// from no minimum.
base::Result<v1::ManifestConnectionField> ToWire(const manifest::ConnectionField& field) {
  v1::ManifestConnectionField out;
  out.set_key(field.Key);
  out.set_type(field.Type);
  out.set_title(field.Title);
  out.set_description(field.Description);
  out.set_is_required(field.IsRequired);
  out.set_is_address(field.IsAddress);
  out.set_options_from(field.OptionsFrom);
  if (field.FixedValue) out.set_fixed_value(*field.FixedValue);
  if (field.Min) out.set_min(*field.Min);
  if (field.Max) out.set_max(*field.Max);
  if (field.Step) out.set_step(*field.Step);
  if (field.Default) {
    // The default is kept as JSON text: "small" with its quotes is a string, while the bare word
    // small does not parse. The error names the field's key so that the faulty declaration can be
    // found.
    auto parsed = base::ParseJson(*field.Default);
    if (!parsed) return base::Fail(base::Errorf("%s: the default is no JSON value: %w", field.Key, parsed.error()));
    QUORL_ASSIGN_OR_RETURN(*out.mutable_default_(), ToValue(*parsed));
  }
  // With no options the list is left unset, not sent empty.
  if (!field.Options.empty()) {
    auto& options = *out.mutable_options();
    for (const auto& option : field.Options) {
      google::protobuf::Value& item = *options.add_values();
      // The page gets two shapes. An option with only a value is written as a plain string, such
      // as "small"; one with a title or detail becomes an object.
      if (option.Title.empty() && option.Detail.empty()) {
        item.set_string_value(option.Value);
        continue;
      }
      // All three keys are written, even when the title or detail is empty, so a reader of the
      // object form finds each of them.
      auto& fields = *item.mutable_struct_value()->mutable_fields();
      fields["value"].set_string_value(option.Value);
      fields["title"].set_string_value(option.Title);
      fields["detail"].set_string_value(option.Detail);
    }
  }
  return out;
}

base::Result<connect::Response<v1::ListProviderConnectionTypesResponse>> Handler::ListProviderConnectionTypes(
    const base::Context&, const connect::Request<v1::ListProviderConnectionTypesRequest>&) {
  if (uses_.list_types == nullptr) return base::Fail(Absent("ListProviderConnectionTypes"));
  const port::provider::ConnectionTypes listed = uses_.list_types->Execute();
  connect::Response<v1::ListProviderConnectionTypesResponse> response;
  // Unavailable types are listed too, marked by their flag. One field declaration that cannot be
  // written fails the entire listing as internal, because the fault lies in a plugin's manifest
  // and not in the request.
  for (const auto& type : listed.Types) {
    auto& wire = *response.mutable_msg()->add_types();
    wire.set_type_id(type.GetID());
    wire.set_plugin_id(type.PluginID);
    wire.set_plugin_name(type.PluginName);
    wire.set_title(type.Declaration.Title);
    wire.set_description(type.Declaration.Description);
    for (const auto& op : type.Declaration.Operations) wire.add_operations(op);
    wire.set_is_available(type.IsAvailable);
    for (const auto& field : type.Declaration.Fields) {
      auto written = ToWire(field);
      if (!written) return base::Fail(connect::WrapError(Code::kInternal, written.error()));
      *wire.add_fields() = std::move(*written);
    }
    for (const auto& field : type.Declaration.RowFields) {
      auto written = ToWire(field);
      if (!written) return base::Fail(connect::WrapError(Code::kInternal, written.error()));
      *wire.add_row_fields() = std::move(*written);
    }
  }
  // The types above name their operations as bare strings; these entries pair such names with
  // titles.
  for (const auto& op : listed.Operations) {
    auto& wire = *response.mutable_msg()->add_operations();
    wire.set_name(op.Name);
    wire.set_title(op.Title);
  }
  return response;
}

base::Result<connect::Response<v1::ListProviderConnectionsResponse>> Handler::ListProviderConnections(
    const base::Context& ctx, const connect::Request<v1::ListProviderConnectionsRequest>&) {
  if (uses_.list == nullptr) return base::Fail(Absent("ListProviderConnections"));
  auto listed = uses_.list->Execute(ctx);
  if (!listed) return base::Fail(connect::WrapError(Code::kInternal, listed.error()));
  connect::Response<v1::ListProviderConnectionsResponse> response;
  for (const auto& entry : *listed) {
    auto wire = EntryToWire(entry);
    // One entry that cannot be written fails the whole list, so the page never takes a shortened
    // list for the full one.
    if (!wire) return base::Fail(connect::WrapError(Code::kInternal, wire.error()));
    *response.mutable_msg()->add_connections() = std::move(*wire);
  }
  return response;
}

base::Result<connect::Response<v1::CreateProviderConnectionResponse>> Handler::CreateProviderConnection(
    const base::Context& ctx, const connect::Request<v1::CreateProviderConnectionRequest>& request) {
  if (uses_.create == nullptr) return base::Fail(Absent("CreateProviderConnection"));
  const auto& msg = request.msg();
  // Decoded before the use case runs, so a request with unusable fields changes nothing. The fault
  // is the caller's, hence invalid argument.
  auto fields = FieldsFromWire(msg.fields());
  if (!fields) return base::Fail(connect::WrapError(Code::kInvalidArgument, fields.error()));
  // Secrets travel apart from the fields all the way to the use case, and the entry that comes
  // back gives only their keys.
  const port::provider::CreateRequest change{.TypeID = msg.type_id(),
                                             .Name = msg.name(),
                                             .Fields = std::move(*fields),
                                             .Secrets = {msg.secrets().begin(), msg.secrets().end()}};
  connect::Response<v1::CreateProviderConnectionResponse> response;
  auto created = uses_.create->Execute(ctx, change);
  if (!created) {
    // A known failure leaves the response with a code and detail and no connection, and the page
    // tells the outcomes apart by that. An unknown failure returns from here as an RPC error.
    QUORL_RETURN_IF_ERROR(Answer(created.error(), *response.mutable_msg()));
    return response;
  }
  auto wire = EntryToWire(*created);
  // The connection already exists at this point; an error here concerns only writing it for the
  // page.
  if (!wire) return base::Fail(connect::WrapError(Code::kInternal, wire.error()));
  *response.mutable_msg()->mutable_connection() = std::move(*wire);
  return response;
}

base::Result<connect::Response<v1::UpdateProviderConnectionResponse>> Handler::UpdateProviderConnection(
    const base::Context& ctx, const connect::Request<v1::UpdateProviderConnectionRequest>& request) {
  if (uses_.update == nullptr) return base::Fail(Absent("UpdateProviderConnection"));
  const auto& msg = request.msg();
  auto fields = FieldsFromWire(msg.fields());
  if (!fields) return base::Fail(connect::WrapError(Code::kInvalidArgument, fields.error()));
  // Revision is the one the page last read. If the same update is sent twice, the second still
  // carries the old number and is refused as stale.
  const port::provider::UpdateRequest change{.ID = msg.id(),
                                             .Revision = msg.revision(),
                                             .Name = msg.name(),
                                             .Fields = std::move(*fields),
                                             .Secrets = {msg.secrets().begin(), msg.secrets().end()}};
  connect::Response<v1::UpdateProviderConnectionResponse> response;
  // A failure to refresh the rows after the change leaves the change
  // standing; the use case reports it in its own log.
  auto updated = uses_.update->Execute(ctx, change);
  if (!updated) {
    QUORL_RETURN_IF_ERROR(Answer(updated.error(), *response.mutable_msg()));
    return response;
  }
  // The result is a pair, and only its first part, the changed entry, goes to the page.
  auto wire = EntryToWire(updated->first);
  if (!wire) return base::Fail(connect::WrapError(Code::kInternal, wire.error()));
  *response.mutable_msg()->mutable_connection() = std::move(*wire);
  return response;
}

base::Result<connect::Response<v1::DeleteProviderConnectionResponse>> Handler::DeleteProviderConnection(
    const base::Context& ctx, const connect::Request<v1::DeleteProviderConnectionRequest>& request) {
  if (uses_.remove == nullptr) return base::Fail(Absent("DeleteProviderConnection"));
  connect::Response<v1::DeleteProviderConnectionResponse> response;
  auto removed = uses_.remove->Execute(ctx, request.msg().id());
  if (!removed) {
    QUORL_RETURN_IF_ERROR(Answer(removed.error(), *response.mutable_msg()));
    return response;
  }
  // Tells the page which uses went away together with the connection.
  for (const auto& use : removed->first) *response.mutable_msg()->add_removed_uses() = UseToWire(use);
  return response;
}

base::Result<connect::Response<v1::ListRowOptionsResponse>> Handler::ListRowOptions(
    const base::Context& ctx, const connect::Request<v1::ListRowOptionsRequest>& request) {
  connect::Response<v1::ListRowOptionsResponse> response;
  // Unlike the other methods, a missing use case here is an empty answer without an error code, so
  // the page simply has nothing to offer.
  if (uses_.options == nullptr) return response;
  const auto& msg = request.msg();
  auto options = uses_.options->RefreshOptions(ctx, msg.connection_id(), msg.field(), {msg.options().begin(), msg.options().end()},
                                {msg.operations().begin(), msg.operations().end()});
  if (!options) {
    // Checked before the error is mapped. A refresh cut short because the caller left could
    // otherwise pass for a provider failure or an internal error.
    if (ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err()));
    QUORL_RETURN_IF_ERROR(Answer(options.error(), *response.mutable_msg()));
    return response;
  }
  for (const auto& option : *options) {
    auto& wire = *response.mutable_msg()->add_options();
    wire.set_value(option.Value);
    wire.set_title(option.Title);
    wire.set_group(option.Group);
  }
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::connectionsvc
