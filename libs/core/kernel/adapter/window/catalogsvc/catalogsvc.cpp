/*
 * Answers the page's three catalog requests and copies the results into wire messages. The two
 * lookups share AnswerLookup, while the listing builds its own response, and both paths use the
 * same conversions for entries and source errors. The context is checked after the catalog has
 * answered and before its errors are read, so a cancelled request is reported as cancelled and not
 * as the failure that the cancellation caused.
 */
#include "core/kernel/adapter/window/catalogsvc/catalogsvc.h"

#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::catalogsvc {

namespace {

using Code = connect::Code;

// A state outside the three known ones is not an error. For example, "broken" becomes unspecified
// and the entry is still sent.
v1::CatalogState StateOf(std::string_view state) {
  if (state == catalog::kInstalled) return v1::CATALOG_STATE_INSTALLED;
  if (state == catalog::kDisabled) return v1::CATALOG_STATE_DISABLED;
  if (state == catalog::kAvailable) return v1::CATALOG_STATE_AVAILABLE;
  return v1::CATALOG_STATE_UNSPECIFIED;
}

// An unknown reason gives the same value as no incompatibility. The detail text that ToWire sets
// beside it still tells the two apart.
v1::CatalogIncompatibility IncompatibilityOf(std::string_view reason) {
  if (reason == "target") return v1::CATALOG_INCOMPATIBILITY_TARGET;
  if (reason == "protocol") return v1::CATALOG_INCOMPATIBILITY_PROTOCOL;
  return v1::CATALOG_INCOMPATIBILITY_UNSPECIFIED;
}

v1::CatalogSourceError SourceToWire(const catalog::SourceError& err) {
  v1::CatalogSourceError out;
  out.set_source(err.Source);
  out.set_message(err.Err.Message());
  return out;
}

// The lookup's answer: its entry, or not found, with the unreadable sources
// found in its failure beside either.
template <typename Response>
base::Result<connect::Response<Response>> AnswerLookup(const base::Context& ctx, const catalog::Lookup& lookup) {
  if (ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err()));
  std::vector<const catalog::SourceError*> sources;
  // The vector holds pointers, so lookup must stay alive until they have been copied into the
  // response.
  catalog::CollectSourceErrors(lookup.Err, sources);
  connect::Response<Response> response;
  // Added before the not found check, so that answer carries them too and the page can tell that
  // the entry may sit in a source that could not be read.
  for (const auto* err : sources) *response.mutable_msg()->add_source_errors() = SourceToWire(*err);
  // Not found is a normal response with an error code, not an RPC error.
  if (lookup.Err && base::Is(lookup.Err, catalog::ErrNotInCatalog())) {
    response.mutable_msg()->set_error(v1::CATALOG_ERROR_CODE_NOT_FOUND);
    return response;
  }
  // A failure that names sources passes this line: with an entry it is answered beside them,
  // without one it ends as the internal error below.
  if (lookup.Err && sources.empty()) return base::Fail(connect::WrapError(Code::kInternal, lookup.Err));
  if (!lookup.Value) return base::Fail(connect::NewError(Code::kInternal, "the catalog answered no entry"));
  *response.mutable_msg()->mutable_entry() = catalogsvc::ToWire(*lookup.Value);
  return response;
}

}  // namespace

v1::CatalogEntry ToWire(const catalog::Entry& entry) {
  v1::CatalogEntry out;
  out.set_id(entry.ID);
  out.set_name(entry.Name);
  out.set_version(entry.Version);
  out.set_description(entry.Description);
  out.set_category(entry.Category);
  auto& contributes = *out.mutable_contributes();
  // A kind's condition and note editor flag are not copied, so the page sees these fields at their
  // defaults.
  for (const auto& kind : entry.Contributes.TabKinds) {
    auto& wire = *contributes.add_tab_kinds();
    wire.set_kind(kind.Kind);
    wire.set_title(kind.Title);
    wire.set_icon(kind.Icon);
  }
  contributes.set_feature(entry.Contributes.Feature);
  contributes.set_category(entry.Contributes.Category);
  out.set_source(entry.Source);
  out.set_state(StateOf(entry.State));
  if (entry.Incompatibility) {
    out.set_incompatibility(IncompatibilityOf(entry.Incompatibility->Reason));
    out.set_incompatibility_detail(entry.Incompatibility->Detail);
  }
  return out;
}

base::Result<connect::Response<v1::ListCatalogResponse>> Handler::ListCatalog(
    const base::Context& ctx, const connect::Request<v1::ListCatalogRequest>&) {
  catalog::ListResult listed = catalog_.List(ctx);
  if (ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err()));
  // One unreadable source among three must not hide the entries of the other two, so the call
  // fails only when no source error explains the failure.
  if (listed.Err && listed.Value.Errors.empty()) {
    return base::Fail(connect::WrapError(Code::kInternal, listed.Err));
  }
  connect::Response<v1::ListCatalogResponse> response;
  for (const auto& entry : listed.Value.Entries) *response.mutable_msg()->add_entries() = ToWire(entry);
  for (const auto& err : listed.Value.Errors) *response.mutable_msg()->add_source_errors() = SourceToWire(*err);
  return response;
}

base::Result<connect::Response<v1::GetCatalogEntryResponse>> Handler::GetCatalogEntry(
    const base::Context& ctx, const connect::Request<v1::GetCatalogEntryRequest>& request) {
  // The lookup is a temporary that lives until AnswerLookup has returned, which is as long as the
  // pointers taken there are needed.
  return AnswerLookup<v1::GetCatalogEntryResponse>(ctx, catalog_.Get(ctx, request.msg().id()));
}

base::Result<connect::Response<v1::FindCatalogEntryByTabKindResponse>> Handler::FindCatalogEntryByTabKind(
    const base::Context& ctx, const connect::Request<v1::FindCatalogEntryByTabKindRequest>& request) {
  return AnswerLookup<v1::FindCatalogEntryByTabKindResponse>(ctx, catalog_.FindByTabKind(ctx, request.msg().kind()));
}

}  // namespace quorl::core::kernel::adapter::window::catalogsvc
