/*
 * Registers, lists and reads text versions through the host's text service. Each client method
 * builds a request for its vault, sends it through Called, which folds both kinds of failure into
 * one Result, and converts the answer into plain structs. ReadWholeText works on the TextReader
 * interface instead of the client and follows cursors from page to page until the text is
 * complete.
 */
#include "plugin/sdk/host/text.h"

#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/request.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/quorlv1connect/hosttext.connect.h"

namespace quorl::plugin::sdk::host {
namespace {

using domain::Service;

// The call's own failure, read as the store's: not found is the vault the
// host does not list.
template <typename Res>
base::Result<Res> Called(const base::Context& ctx, base::Result<shared::protocol::connect::Response<Res>> got) {
  QUORL_ASSIGN_OR_RETURN(Res res, Answered(Service::kStore, ctx, std::move(got)));
  // ReadTextCode gives an empty error for an answer without a refusal, and an empty error tests
  // false here. With this check in one place, the methods below can use the response without
  // looking at its code.
  if (base::Error err = ReadTextCode(res.error())) return base::Fail(err);
  return res;
}

// Keeps the order of the answer, which matters because ReadWholeText joins pages by simply
// appending them.
std::vector<TextSegment> ReadSegments(const google::protobuf::RepeatedPtrField<v1::TextSegment>& in) {
  std::vector<TextSegment> out;
  out.reserve(in.size());
  for (const auto& s : in) {
    out.push_back({.Text = s.text(), .Heading = s.heading(), .Selector = shared::note::domain::Selector(s.selector())});
  }
  return out;
}

TextVersion ReadTextVersion(const v1::TextVersion& v) {
  TextVersion out;
  out.Path = v.path();
  out.PluginID = v.plugin_id();
  out.Key = v.key();
  out.Source = TextVersionID(v.source_version_id());
  // The property is an optional message. When it is absent SourceProperty stays empty, which
  // mirrors PutVersion, where an empty Key sends none.
  if (v.has_source_property()) out.SourceProperty = {.Key = v.source_property().key(), .Value = v.source_property().value()};
  out.Kind = TextKind(v.kind());
  out.File = v.file();
  out.InputHash = v.input_hash();
  out.TextHash = v.text_hash();
  out.CreateTime = base::Time::FromUnixMillis(v.create_time_unix_ms());
  return out;
}

}  // namespace

// The first two stand for codes the host answers with, in ReadTextCode. The third is raised on
// this side, by ReadWholeText, when paging makes no progress.
QUORL_DEFINE_ERROR(ErrInvalidVersion, kInvalidArgument, "host: the version is not valid")
QUORL_DEFINE_ERROR(ErrNotOwnVersion, kPermissionDenied, "host: the version is not the plugin's")
QUORL_DEFINE_ERROR(ErrSamePageTwice, kInternal, "host: the same page was returned twice")

base::Error ReadTextCode(int32_t code) {
  switch (code) {
    case v1::TEXT_ERROR_CODE_UNSPECIFIED: return {};
    case v1::TEXT_ERROR_CODE_MISSING: return domain::ErrNotFound();
    case v1::TEXT_ERROR_CODE_NO_VAULT: return domain::ErrNoVault();
    case v1::TEXT_ERROR_CODE_INVALID: return ErrInvalidVersion();
    case v1::TEXT_ERROR_CODE_NOT_OWNER: return ErrNotOwnVersion();
    // The parameter is a plain integer, so a number without a case above can arrive. It still
    // becomes an error, and 9 reads "host: rejected with code 9".
    default: return base::NewError("host: rejected with code " + std::to_string(code));
  }
}

TextClient::TextClient(std::shared_ptr<v1::quorlv1connect::HostTextServiceClient> rpc) : rpc_(std::move(rpc)) {}

// Copies share the service client and differ in vault; the receiver is not changed.
TextClient TextClient::With(domain::VaultID vault) const {
  TextClient copy = *this;
  copy.vault_ = std::move(vault);
  return copy;
}

base::Result<TextVersion> TextClient::PutVersion(const base::Context& ctx, const TextPut& put) const {
  v1::PutTextVersionRequest req;
  req.set_path(put.Path);
  req.set_key(put.Key);
  req.set_source_version_id(put.Source.str());
  req.set_kind(put.Kind.str());
  req.set_input_hash(put.InputHash);
  req.set_file(put.File);
  // Calling mutable_source_property is enough to make the message present, so the guard has to
  // surround both setters, not just the values.
  if (!put.SourceProperty.Key.empty()) {
    req.mutable_source_property()->set_key(put.SourceProperty.Key);
    req.mutable_source_property()->set_value(put.SourceProperty.Value);
  }
  QUORL_ASSIGN_OR_RETURN(auto res, Called(ctx, rpc_->PutTextVersion(ctx, NewRequest(vault_.view(), std::move(req)))));
  // The result is built from the answer, not from put, so it also has what TextPut lacks: the
  // plugin's ID, the text hash and the creation time.
  return ReadTextVersion(res.version());
}

base::Result<TextListing> TextClient::ListVersions(const base::Context& ctx, std::string_view path) const {
  v1::ListTextVersionsRequest req;
  req.set_path(std::string(path));
  QUORL_ASSIGN_OR_RETURN(auto res, Called(ctx, rpc_->ListTextVersions(ctx, NewRequest(vault_.view(), std::move(req)))));
  TextListing out;
  out.Versions.reserve(res.versions_size());
  for (const auto& v : res.versions()) out.Versions.push_back(ReadTextVersion(v));
  // The live version comes as an ID beside the list; the entries themselves are not marked.
  out.Live = TextVersionID(res.live_version_id());
  return out;
}

base::Result<TextPage> TextClient::ReadText(const base::Context& ctx, std::string_view path, const TextVersionID& id,
                                            std::string_view cursor) const {
  v1::ReadTextRequest req;
  req.set_path(std::string(path));
  req.set_version_id(id.str());
  // An empty cursor asks for the first page; later ones are the NextCursor of the page before.
  req.set_cursor(std::string(cursor));
  QUORL_ASSIGN_OR_RETURN(auto res, Called(ctx, rpc_->ReadText(ctx, NewRequest(vault_.view(), std::move(req)))));
  return TextPage{.Segments = ReadSegments(res.segments()), .NextCursor = res.next_cursor()};
}

base::Result<TextRange> TextClient::ReadTextRange(const base::Context& ctx, std::string_view path,
                                                  const TextVersionID& id, int64_t start, int64_t length) const {
  v1::ReadTextRequest req;
  req.set_path(std::string(path));
  req.set_version_id(id.str());
  // Uses the same remote method as ReadText, but sets a start and a length where that one sets a
  // cursor.
  req.set_start(start);
  req.set_length(length);  // present also when 0: a range, to the end
  QUORL_ASSIGN_OR_RETURN(auto res, Called(ctx, rpc_->ReadText(ctx, NewRequest(vault_.view(), std::move(req)))));
  // Start and Size are what the host answered. Use this Start to place the segments rather than
  // the one that was asked for.
  return TextRange{.Segments = ReadSegments(res.segments()), .Start = res.start(), .Size = res.size()};
}

TextClient NewTextClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                             std::string token) {
  const server::hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  return TextClient(v1::quorlv1connect::NewHostTextServiceClient(std::move(http), base_url, endpoint.Options()));
}

TextClient NewTextClient(std::string_view base_url, std::string token) {
  return NewTextClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<TextClient> NewTextClientFromEnv() {
  // A failed lookup is returned before a client is built.
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  return NewTextClient(endpoint.BaseURL, std::move(endpoint.Token));
}

base::Result<VersionText> ReadWholeText(const base::Context& ctx, const TextReader& reader,
                                        const TextVersion& version) {
  const TextVersionID id = version.GetID();
  std::string cursor;
  std::vector<TextSegment> segments;
  for (;;) {
    // An error on a later page drops the segments gathered so far, so the caller gets the whole
    // text or none of it.
    QUORL_ASSIGN_OR_RETURN(TextPage page, reader.ReadText(ctx, version.Path, id, cursor));
    segments.insert(segments.end(), std::make_move_iterator(page.Segments.begin()),
                    std::make_move_iterator(page.Segments.end()));
    // This test must come before the next one. A text of one page is asked for with an empty
    // cursor and answers an empty one; compared first, the two would be equal and a complete text
    // would fail.
    if (page.NextCursor.empty()) break;
    // If "" is answered with "a", and "a" with "a" again, the second round stops here. The error
    // wraps ErrSamePageTwice and adds the version's ID and path.
    if (page.NextCursor == cursor) {
      return base::Fail(base::Errorf("read %s of %s: %w", id.str(), version.Path, ErrSamePageTwice()));
    }
    cursor = std::move(page.NextCursor);
  }
  return VersionText(version, std::move(segments));
}

}  // namespace quorl::plugin::sdk::host
