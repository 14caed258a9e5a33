/*
 * Answers the page's two text calls on the vault its window shows. Both handlers take that vault
 * from the page session when the call arrives and pass the work to the lent LiveTexts. Versions go
 * out through ConvertVersionToWire in either reply. With no vault or no texts, a read answers
 * empty while an edit is refused.
 */
#include "core/kernel/adapter/window/textsvc/textsvc.h"

#include "base/error.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/textversion/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::textsvc {

using connect::Code;

v1::TextVersion ConvertVersionToWire(const TextVersion& version) {
  v1::TextVersion out;
  // Plugin "r.pdf" with key "text" gives "r.pdf/text", the same form a page sends back as
  // source_version_id when it edits that version.
  out.set_id(version.PluginID + "/" + version.Key);
  out.set_path(version.Path);
  out.set_plugin_id(version.PluginID);
  out.set_key(version.Key);
  out.set_source_version_id(version.Source.str());
  out.set_kind(version.Kind.str());
  out.set_input_hash(version.InputHash);
  out.set_text_hash(version.TextHash);
  out.set_create_time_unix_ms(version.CreateTime.UnixMillis());
  out.set_file(version.File);
  // The message field stays unset without a key, so has_source_property() is false for the reader
  // instead of true with empty strings.
  if (!version.SourceProperty.Key.empty()) {
    out.mutable_source_property()->set_key(version.SourceProperty.Key);
    out.mutable_source_property()->set_value(version.SourceProperty.Value);
  }
  return out;
}

base::Result<connect::Response<v1::ReadLiveTextResponse>> Handler::ReadLiveText(
    const base::Context& ctx, const connect::Request<v1::ReadLiveTextRequest>& request) {
  connect::Response<v1::ReadLiveTextResponse> response;
  const Vault vault = p_.vaults->GetCurrentVault();
  // An empty vault id stands for no vault shown. The default reply has no version and no segments,
  // just as for a file without a text.
  if (!p_.text || vault.ID.str().empty()) return response;
  auto live = p_.text->ReadLiveText(ctx, vault, request.msg().path());
  if (!live) {
    const Code code = base::Is(live.error(), base::ErrNotExist()) ? Code::kNotFound : Code::kInternal;
    return base::Fail(connect::WrapError(code, live.error()));
  }
  // Two layers: the failure is handled above, and here an empty optional means the file has no
  // text, which must be caught before it is dereferenced.
  if (!*live) return response;
  *response.mutable_msg()->mutable_version() = ConvertVersionToWire((*live)->Version());
  for (const TextSegment& segment : (*live)->GetSegments()) {
    v1::TextSegment& out = *response.mutable_msg()->add_segments();
    out.set_text(segment.Text);
    out.set_heading(segment.Heading);
    out.set_selector(segment.Selector.str());
  }
  return response;
}

base::Result<connect::Response<v1::CreateTextEditResponse>> Handler::CreateTextEdit(
    const base::Context& ctx, const connect::Request<v1::CreateTextEditRequest>& request) {
  const Vault vault = p_.vaults->GetCurrentVault();
  if (!p_.text || vault.ID.str().empty()) {
    return base::Fail(connect::NewError(Code::kFailedPrecondition, "the window shows no vault"));
  }
  const v1::CreateTextEditRequest& in = request.msg();
  port::textversion::TextEdit edit{.PluginID = in.plugin_id(), .Path = in.path(), .Source = TextVersionID(in.source_version_id()),
            .Segments = {}};
  edit.Segments.reserve(static_cast<size_t>(in.segments_size()));
  for (const v1::TextSegment& s : in.segments()) {
    edit.Segments.push_back(
        TextSegment{.Text = s.text(), .Heading = s.heading(), .Selector = shared::note::domain::Selector(s.selector())});
  }
  connect::Response<v1::CreateTextEditResponse> response;
  auto made = p_.text->CreateEdit(ctx, vault, edit);
  if (made) {
    *response.mutable_msg()->mutable_version() = ConvertVersionToWire(*made);
    return response;
  }
  // Refusals the page can act on travel in the reply, as a successful call.
  if (base::Is(made.error(), domain::vault::ErrNoSuchText())) {
    // The version stays unset beside an error code, so a reply carries one or the other.
    response.mutable_msg()->set_error(v1::TEXT_ERROR_CODE_MISSING);
    return response;
  }
  if (base::Is(made.error(), port::textversion::ErrInvalidVersion())) {
    response.mutable_msg()->set_error(v1::TEXT_ERROR_CODE_INVALID);
    return response;
  }
  // Whatever wraps neither refusal fails the call itself and keeps its message.
  return base::Fail(connect::WrapError(Code::kInternal, made.error()));
}

}  // namespace quorl::core::kernel::adapter::window::textsvc
