#include "core/kernel/adapter/plugin/hostendpoint/modelfiles.h"

#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

AddressParts LoggedAddress(std::string_view address) {
  AddressParts out;
  if (const size_t cut = address.find_first_of("?#"); cut != std::string_view::npos) address = address.substr(0, cut);
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos) {
    out.Path = std::string(address);
    return out;
  }
  out.Scheme = std::string(address.substr(0, sep));
  std::string_view rest = address.substr(sep + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // Credentials in an address never reach the log.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  out.Host = std::string(authority);
  out.Path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  return out;
}

namespace {

class ModelFileService final : public v1::quorlv1connect::HostDependencyServiceHandler {
 public:
  explicit ModelFileService(const Lender* lent) : lent_(lent) {}

  base::Result<connect::Response<v1::FetchModelFileResponse>> FetchModelFile(
      const base::Context& ctx, const connect::Request<v1::FetchModelFileRequest>& request) override {
    auto lent = lent_->Get();
    if (lent->Models == nullptr) {
      return base::Fail(connect::NewError(connect::Code::kUnavailable, "the host has no dependency service"));
    }
    const std::string plugin = domain::plugin::GetCaller(ctx).first.PluginID;
    auto fetched = lent->Models->Execute(ctx, request.msg().url(), request.msg().sha256());
    // The log line goes only while the window that lent the log keeps it.
    if (auto pass = lent->Borrow(); pass && lent->Logs != nullptr) {
      const AddressParts parts = LoggedAddress(request.msg().url());
      domain::logs::Entry entry;
      entry.Level = fetched ? domain::logs::Level::kInfo : domain::logs::Level::kWarning;
      entry.Source = "core";
      entry.Message = fetched ? "a plugin fetched a model file" : "a plugin's model file fetch failed";
      entry.Properties = {{"plugin", plugin}, {"scheme", parts.Scheme}, {"host", parts.Host}, {"path", parts.Path}};
      (void)lent->Logs->Execute(std::move(entry));  // the fetch stands without its log line
    }
    connect::Response<v1::FetchModelFileResponse> response;
    if (fetched) {
      response.mutable_msg()->set_path(*fetched);
    } else {
      response.mutable_msg()->set_error(fetched.error().Message());
    }
    return response;
  }

 private:
  const Lender* lent_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::HostDependencyServiceHandler> NewModelFileService(const Lender* lent) {
  return std::make_shared<ModelFileService>(lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
