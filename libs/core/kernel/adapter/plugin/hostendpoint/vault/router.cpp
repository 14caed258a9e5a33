#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"

#include <map>

#include "core/kernel/domain/vault/errors.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/files.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

std::optional<v1::HostVaultErrorCode> GetErrorCode(const base::Error& err, const UseCaseErrors& errors) {
  // The order is the contract: an error that wraps two of these takes the first.
  static const std::vector<std::pair<const base::Error*, v1::HostVaultErrorCode>> table = {
      {&ErrNoVault(), v1::HOST_VAULT_ERROR_CODE_NO_VAULT},
      {&domain::vault::ErrOutside(), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {&domain::vault::ErrChanged(), v1::HOST_VAULT_ERROR_CODE_CONFLICT},
      {&domain::vault::ErrExists(), v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS},
      {&domain::vault::ErrHeldByAnother(), v1::HOST_VAULT_ERROR_CODE_LOCKED},
      {&domain::vault::ErrNotANote(), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {&base::ErrNotExist(), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
  };
  if (!err) return std::nullopt;
  for (const auto& [sentinel, code] : table) {
    if (base::Is(err, *sentinel)) return code;
  }
  if (errors.NotText && base::Is(err, errors.NotText)) return v1::HOST_VAULT_ERROR_CODE_NOT_TEXT;
  return std::nullopt;
}

base::Result<v1::HostVaultErrorCode> Answer(const base::Context& ctx, const base::Error& err,
                                            const UseCaseErrors& errors) {
  if (!err) return v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED;
  if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  if (auto code = GetErrorCode(err, errors)) return *code;
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

namespace {

const google::protobuf::ServiceDescriptor* ServiceDescriptor() {
  (void)shared::protocol::ProtocolFiles();
  return google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("quorl.v1.HostVaultService");
}

constexpr std::string_view kPrefix = "/quorl.v1.HostVaultService/";

class Router final : public connect::HttpHandler {
 public:
  Router(const Source* source, std::vector<connect::Option> options, UseCaseErrors errors)
      : source_(source), options_(std::move(options)), errors_(std::move(errors)), methods_(ServiceDescriptor()) {
    AddUnary<v1::GetHostVaultRequest, v1::GetHostVaultResponse>(
        "GetHostVault", [this](const base::Context& ctx, const auto& request) { return GetHostVault(ctx, request); });
    AddUnary<v1::ListHostVaultsRequest, v1::ListHostVaultsResponse>(
        "ListHostVaults", [this](const base::Context& ctx, const auto& request) { return ListHostVaults(ctx, request); });
    AddUnary<v1::EnsureVaultIndexedRequest, v1::EnsureVaultIndexedResponse>(
        "EnsureVaultIndexed",
        [this](const base::Context& ctx, const auto& request) { return EnsureVaultIndexed(ctx, request); });
    // The procedures whose services have not come yet answer unimplemented,
    // behind the same checks.
    auto rest = v1::quorlv1connect::NewHostVaultServiceHandler(
        std::make_shared<v1::quorlv1connect::UnimplementedHostVaultServiceHandler>(), options_);
    for (int i = 0; i < methods_->method_count(); ++i) {
      routes_.try_emplace(std::string(kPrefix) + methods_->method(i)->name(), rest.second);
    }
  }

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    auto it = routes_.find(request.path);
    if (it == routes_.end()) return connect::WriteNotFound(response);
    it->second->ServeHTTP(request, response);
  }

 private:
  template <typename Req, typename Res>
  using Unary = std::function<base::Result<connect::Response<Res>>(const base::Context&, const connect::Request<Req>&)>;

  template <typename Req, typename Res>
  void AddUnary(const std::string& name, Unary<Req, Res> fn) {
    std::vector<connect::Option> options = {connect::WithSchema(methods_->FindMethodByName(name)),
                                            connect::WithOptions(options_)};
    routes_[std::string(kPrefix) + name] =
        connect::NewUnaryHandler<Req, Res>(std::string(kPrefix) + name, std::move(fn), std::move(options));
  }

  base::Result<std::optional<Access>> SelectVault(const connect::Headers& header) const {
    return Select(source_->GetPluginVault(), header);
  }

  template <typename Res>
  static connect::Response<Res> Coded(v1::HostVaultErrorCode code) {
    connect::Response<Res> response;
    response.mutable_msg()->set_error(code);
    return response;
  }

  base::Result<connect::Response<v1::GetHostVaultResponse>> GetHostVault(
      const base::Context&, const connect::Request<v1::GetHostVaultRequest>& request) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    if (!*access) return Coded<v1::GetHostVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    auto vault = (*access)->Switch->GetVault();
    if (!vault) return Coded<v1::GetHostVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    connect::Response<v1::GetHostVaultResponse> response;
    response.mutable_msg()->set_path(vault->Path);
    response.mutable_msg()->set_id(vault->ID.str());
    response.mutable_msg()->set_name(vault->Name);
    return response;
  }

  base::Result<connect::Response<v1::ListHostVaultsResponse>> ListHostVaults(
      const base::Context&, const connect::Request<v1::ListHostVaultsRequest>& request) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    connect::Response<v1::ListHostVaultsResponse> response;
    if (!*access) return response;
    auto vaults = (*access)->Switch->GetVaults();
    if (!vaults) return base::Fail(connect::WrapError(connect::Code::kInternal, vaults.error()));
    const List* list = source_->GetPluginVaultList();
    for (const Vault& vault : *vaults) {
      auto* info = response.mutable_msg()->add_vaults();
      info->set_id(vault.ID.str());
      info->set_name(vault.Name);
      info->set_path(vault.Path);
      info->set_is_missing(list != nullptr && list->IsMissing(vault.ID.view(), vault.Name, vault.Path));
    }
    return response;
  }

  base::Result<connect::Response<v1::EnsureVaultIndexedResponse>> EnsureVaultIndexed(
      const base::Context& ctx, const connect::Request<v1::EnsureVaultIndexedRequest>& request) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    if (!*access) return Coded<v1::EnsureVaultIndexedResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    auto state = (*access)->Switch->EnsureIndexed(ctx);
    if (!state) {
      auto code = Answer(ctx, state.error(), errors_);
      if (!code) return base::Fail(std::move(code).error());
      return Coded<v1::EnsureVaultIndexedResponse>(*code);
    }
    connect::Response<v1::EnsureVaultIndexedResponse> response;
    switch (state->Status) {
      case IndexStatus::kIndexed: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_INDEXED); break;
      case IndexStatus::kIndexing: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_INDEXING); break;
      case IndexStatus::kFailed: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_FAILED); break;
      case IndexStatus::kUnknown: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_UNSPECIFIED); break;
    }
    response.mutable_msg()->set_reason(state->Reason);
    return response;
  }

  const Source* source_;
  std::vector<connect::Option> options_;
  UseCaseErrors errors_;
  const google::protobuf::ServiceDescriptor* methods_;
  std::map<std::string, std::shared_ptr<connect::HttpHandler>, std::less<>> routes_;
};

}  // namespace

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewHandler(const Source* source,
                                                                           std::vector<connect::Option> options,
                                                                           UseCaseErrors errors) {
  return {std::string(kPrefix), std::make_shared<Router>(source, std::move(options), std::move(errors))};
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
