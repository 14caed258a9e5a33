/*
 * Turns an address into one the page can load, together with its media type. The shown vault is
 * fetched first, then the resolver finds the file, and the file server's part builds the address
 * from what was found. A failure at any step ends the call with a coded error.
 */
#include "core/kernel/adapter/window/mediasvc/mediasvc.h"

#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::mediasvc {

using connect::Code;

namespace {

// An address that names no file or lies outside the vault, no files of
// plugins and a missing file are told by their codes.
base::Error ResolveError(const base::Error& err) {
  return connect::AnswerError(err, {Code::kInvalidArgument, Code::kUnavailable, Code::kNotFound});
}

}  // namespace

base::Result<connect::Response<v1::ResolveAddressResponse>> Handler::ResolveAddress(
    const base::Context& ctx, const connect::Request<v1::ResolveAddressRequest>& request) {
  // Comes before the resolver check, so a window without a vault gets that error even while the
  // resolver is absent.
  QUORL_ASSIGN_OR_RETURN(auto vault, notesvc::GetShownVault(*p_.vault));
  if (p_.resolve == nullptr) return base::Fail(connect::NewError(Code::kUnavailable, "the vault is still coming up"));
  auto resolved = p_.resolve->Execute(ctx, vault, request.msg().address());
  if (!resolved) return base::Fail(ResolveError(resolved.error()));
  connect::Response<v1::ResolveAddressResponse> response;
  // A plugin's file is addressed by plugin id, path and size, as in
  // "/acme.reader/page%201.png?size=7"; a vault file by its stat, which gives both size and mtime.
  response.mutable_msg()->set_src(
      resolved->Address.IsPluginFile()
          ? p_.addresses->GetPluginFileAddress(vault, resolved->Size, resolved->Address.PluginID,
                                               resolved->Address.Path)
          : p_.addresses->GetMediaAddress(vault, resolved->Stat));
  response.mutable_msg()->set_media_type(resolved->MediaType);
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::mediasvc
