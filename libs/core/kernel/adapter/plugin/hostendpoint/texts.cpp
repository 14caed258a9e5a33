/*
 * Serves the three calls by which plugins record, list and read text versions. Each handler packs
 * its port call into a closure and gives it to Run, which loads the lent ports, borrows them,
 * settles the vault and hands the closure an empty reply to fill. A failure of the closure goes
 * through AnswerText, which splits failures in two: those a plugin can act on travel as a code
 * inside an ordinary reply, the rest end the call as an RPC error. The Describe functions turn
 * domain records into wire messages.
 */
#include "core/kernel/adapter/plugin/hostendpoint/texts.h"

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/textversion/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace tv = port::textversion;
namespace v1 = quorl::v1;

// A success holds a code for the reply and a failure holds the RPC error to send, so Run can tell
// the two apart without looking at err again. No error at all gives UNSPECIFIED.
base::Result<v1::TextErrorCode> AnswerText(const base::Context& ctx, const base::Error& err) {
  if (!err) return v1::TEXT_ERROR_CODE_UNSPECIFIED;
  // The context is asked before err is examined: once the call has ended, even a missing text is
  // answered as canceled.
  if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  // In this order: a put whose segment file is missing is missing, not invalid.
  if (base::Is(err, domain::vault::ErrNoSuchText())) return v1::TEXT_ERROR_CODE_MISSING;
  if (base::Is(err, port::textversion::ErrInvalidVersion())) return v1::TEXT_ERROR_CODE_INVALID;
  if (base::Is(err, port::textversion::ErrNoTextPlugin())) return v1::TEXT_ERROR_CODE_NOT_OWNER;
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

namespace {

v1::TextVersion DescribeVersion(const shared::note::domain::TextVersion& version) {
  v1::TextVersion out;
  out.set_id(version.GetID().str());
  out.set_path(version.Path);
  out.set_plugin_id(version.PluginID);
  out.set_key(version.Key);
  out.set_source_version_id(version.Source.str());
  out.set_kind(version.Kind.str());
  out.set_input_hash(version.InputHash);
  out.set_text_hash(version.TextHash);
  // The wire carries whole milliseconds, so the division drops the rest: 1'999'999 ns becomes 1
  // ms.
  out.set_create_time_unix_ms(version.CreateTime.UnixNanos() / 1'000'000);
  out.set_file(version.File);
  // Without a key the submessage stays unset, so a reader can tell "no source property" from one
  // with an empty value.
  if (!version.SourceProperty.Key.empty()) {
    out.mutable_source_property()->set_key(version.SourceProperty.Key);
    out.mutable_source_property()->set_value(version.SourceProperty.Value);
  }
  return out;
}

// Appends in the order given and does not clear out first; it relies on the empty reply that Run
// supplies.
void DescribeSegments(const std::vector<shared::note::domain::TextSegment>& segments,
                      google::protobuf::RepeatedPtrField<v1::TextSegment>* out) {
  for (const auto& segment : segments) {
    auto* wire = out->Add();
    wire->set_text(segment.Text);
    wire->set_heading(segment.Heading);
    wire->set_selector(segment.Selector.str());
  }
}

class TextService final : public v1::quorlv1connect::HostTextServiceHandler {
 public:
  explicit TextService(const Lender* lent) : lent_(lent) {}

  base::Result<connect::Response<v1::PutTextVersionResponse>> PutTextVersion(
      const base::Context& ctx, const connect::Request<v1::PutTextVersionRequest>& request) override {
    const auto& msg = request.msg();
    // The closure may capture msg and the context by reference because Run calls it before it
    // returns.
    return Run<v1::PutTextVersionResponse>(
        ctx, request.header(), [&](const TextAccess& texts, const vault::Vault& vault, v1::PutTextVersionResponse& out) {
          const tv::TextPut put{.path = msg.path(),
                                .key = msg.key(),
                                .source = tv::TextVersionID(msg.source_version_id()),
                                .source_property = {msg.source_property().key(), msg.source_property().value()},
                                .kind = shared::note::domain::TextKind(msg.kind()),
                                .input_hash = msg.input_hash(),
                                .file = msg.file()};
          // The owner is the plugin of the call's context, not a field of the request, so a plugin
          // cannot record a version under another plugin's name.
          auto version = texts.puts->PutVersion(ctx, vault, domain::plugin::GetCaller(ctx).first.PluginID, put);
          if (!version) return base::Result<void>(base::Fail(std::move(version).error()));
          *out.mutable_version() = DescribeVersion(*version);
          return base::Result<void>(base::Ok());
        });
  }

  base::Result<connect::Response<v1::ListTextVersionsResponse>> ListTextVersions(
      const base::Context& ctx, const connect::Request<v1::ListTextVersionsRequest>& request) override {
    return Run<v1::ListTextVersionsResponse>(
        ctx, request.header(),
        [&](const TextAccess& texts, const vault::Vault& vault, v1::ListTextVersionsResponse& out) {
          // The reply is filled after the listing succeeded; the live version's id goes beside the
          // versions, not as a mark on one of them.
          auto listing = texts.reads->ListFileVersions(ctx, vault, request.msg().path());
          if (!listing) return base::Result<void>(base::Fail(std::move(listing).error()));
          for (const auto& version : listing->versions) *out.add_versions() = DescribeVersion(version);
          out.set_live_version_id(listing->live.str());
          return base::Result<void>(base::Ok());
        });
  }

  base::Result<connect::Response<v1::ReadTextResponse>> ReadText(
      const base::Context& ctx, const connect::Request<v1::ReadTextRequest>& request) override {
    const auto& msg = request.msg();
    // The range counts when a length is present, so start alone is not checked. Start -1 with
    // length 10 is refused here, before ports or vault are touched; start 0 with length 0 passes.
    if (msg.has_length() && (msg.start() < 0 || msg.length() < 0)) {
      return base::Fail(connect::NewError(
          connect::Code::kInvalidArgument, base::Sprintf("invalid range of the text of %s: start %d and length %d must be >= 0",
                                                         msg.path(), msg.start(), msg.length())));
    }
    return Run<v1::ReadTextResponse>(
        ctx, request.header(), [&](const TextAccess& texts, const vault::Vault& vault, v1::ReadTextResponse& out) {
          const tv::TextVersionID id(msg.version_id());
          // The presence of length picks the way of reading, not its value: an explicit length of
          // 0 is still a range read, and the cursor is then ignored. Without a length the cursor
          // leads and start is ignored. A range answers with start and size, a page with
          // next_cursor.
          if (msg.has_length()) {
            auto range = texts.reads->GetTextRange(ctx, vault, msg.path(), id, msg.start(), msg.length());
            if (!range) return base::Result<void>(base::Fail(std::move(range).error()));
            DescribeSegments(range->segments, out.mutable_segments());
            out.set_start(range->start);
            out.set_size(range->size);
            return base::Result<void>(base::Ok());
          }
          auto page = texts.reads->GetTextPage(ctx, vault, msg.path(), id, msg.cursor());
          if (!page) return base::Result<void>(base::Fail(std::move(page).error()));
          DescribeSegments(page->segments, out.mutable_segments());
          out.set_next_cursor(page->next_cursor);
          return base::Result<void>(base::Ok());
        });
  }

 private:
  // The text versions and the vault of the call, NO_VAULT without either;
  // work's failure becomes the reply's code, or an RPC error.
  template <typename Res>
  base::Result<connect::Response<Res>> Run(
      const base::Context& ctx, const connect::Headers& header,
      const std::function<base::Result<void>(const TextAccess&, const vault::Vault&, Res&)>& work) const {
    connect::Response<Res> response;
    // Loaded once and kept to the end of the call, so the texts and the vault come from the same
    // lent set even when another is lent meanwhile.
    auto lent = lent_->Get();
    // Tested ahead of the header, so without text ports a call gets NO_VAULT even if it names an
    // unknown vault.
    if (!lent->Texts) {
      response.mutable_msg()->set_error(v1::TEXT_ERROR_CODE_NO_VAULT);
      return response;
    }
    // The pass is held in a local until Run returns and so spans the work below; nothing may use
    // the ports before it is granted.
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    auto access = vault::Select(lent->Vault, header);
    // Select's error already carries its connect code and goes on unwrapped.
    if (!access) return base::Fail(std::move(access).error());
    // Empty in two cases, both answered NO_VAULT: no vault access is lent, or its session shows no
    // vault.
    auto shown = *access ? (*access)->vault_switch->GetVault() : std::nullopt;
    if (!shown) {
      response.mutable_msg()->set_error(v1::TEXT_ERROR_CODE_NO_VAULT);
      return response;
    }
    auto done = work(*lent->Texts, *shown, *response.mutable_msg());
    if (done) return response;
    auto code = AnswerText(ctx, done.error());
    if (!code) return base::Fail(std::move(code).error());
    // A fresh reply carries the code, so fields the work filled before it failed do not go out
    // with it.
    connect::Response<Res> coded;
    coded.mutable_msg()->set_error(*code);
    return coded;
  }

  const Lender* lent_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::HostTextServiceHandler> NewTextService(const Lender* lent) {
  return std::make_shared<TextService>(lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
