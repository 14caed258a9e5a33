/*
 * Translates between the host's frontmatter messages and plain maps of JSON values, and the feed
 * cursor to and from JSON text. A read goes out as one page request, and each note's values come
 * back as JSON text that is decoded on the way into the page. A write encodes all notes first,
 * sends them in one call and gives a separate result for each entry of the answer. Both turn one
 * particular RPC code into an error of their own before the common handling sees it.
 */
#include "plugin/sdk/host/frontmatter.h"

#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/request.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {

QUORL_DEFINE_ERROR(ErrFrontmatterQuery, kInvalidArgument, "host: the frontmatter query exceeds the limits of one read")

namespace {

using domain::Service;
using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;

// Plugins compare numbers one way whatever the host wrote: as doubles.
void NumbersAsDoubles(nlohmann::json& value) {
  // An integer 3 becomes 3.0, so a plugin sees one number type. Integers beyond 2^53 may be
  // rounded, as a double cannot hold them all.
  if (value.is_number()) {
    value = value.get<double>();
  } else if (value.is_structured()) {
    // Goes into arrays and objects at any depth and changes them in place; texts, booleans and
    // null stay as they are.
    for (auto& item : value) NumbersAsDoubles(item);
  }
}

}  // namespace

std::string EncodeCursor(const FileChangeCursor& cursor) {
  // A braced list of pairs that each begin with a text becomes a JSON object, not an array: feed
  // "f1" at 4 gives {"feedId":"f1","seq":4}.
  return nlohmann::json{{"feedId", cursor.FeedID}, {"seq", cursor.Seq}}.dump();
}

// A missing key keeps its default, so "{}" decodes to the zero cursor, which asks the feed for a
// fresh start. A key that is present must have the right type; null is refused.
base::Result<FileChangeCursor> DecodeCursor(std::string_view json) {
  auto parsed = base::ParseJson(json);
  if (!parsed || !parsed->is_object()) return base::Fail(base::NewError("the cursor is not a JSON object"));
  const nlohmann::json& doc = *parsed;
  FileChangeCursor out;
  if (auto it = doc.find("feedId"); it != doc.end()) {
    if (!it->is_string()) return base::Fail(base::NewError("the cursor's feedId is not a text"));
    out.FeedID = it->get<std::string>();
  }
  if (auto it = doc.find("seq"); it != doc.end()) {
    // Tests the JSON type and not the value, so 4 is accepted and 4.0 is not.
    if (!it->is_number_integer()) return base::Fail(base::NewError("the cursor's seq is not an integer"));
    out.Seq = it->get<int64_t>();
  }
  return out;
}

base::Result<FrontmatterValues> DecodeFrontmatterValues(std::string_view json) {
  auto parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(base::Errorf("the values are not JSON: %w", parsed.error()));
  // Not const, so the values can be changed in place and then moved into the map.
  nlohmann::json& doc = *parsed;
  if (doc.is_null()) return FrontmatterValues{};
  if (!doc.is_object()) return base::Fail(base::NewError("the values are not a JSON object"));
  FrontmatterValues out;
  for (auto& [key, value] : doc.items()) {
    NumbersAsDoubles(value);
    out.emplace(key, std::move(value));
  }
  return out;
}

base::Result<FrontmatterPage> Client::ReadFrontmatter(const base::Context& ctx, const FrontmatterQuery& query) const {
  v1::ReadFrontmatterRequest req;
  for (const std::string& p : query.Paths) req.add_paths(p);
  for (const std::string& k : query.Keys) req.add_keys(k);
  req.set_page_size(ClampLimit(query.PageSize));
  req.set_page_token(query.PageToken);
  auto got = rpc_->ReadFrontmatter(ctx, NewRequest(vault_.view(), std::move(req)));
  // Checked before Answered, which takes over the result. The error wraps both the sentinel and
  // the RPC error, so either can be matched.
  if (!got && CodeOf(got.error()) == Code::kInvalidArgument) {
    return base::Fail(base::Errorf("%w: %w", ErrFrontmatterQuery(), got.error()));
  }
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, std::move(got)));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  FrontmatterPage page;
  page.NextPageToken = res.next_page_token();
  if (res.has_cursor()) page.Cursor = {.FeedID = res.cursor().feed_id(), .Seq = res.cursor().seq()};
  page.Notes.reserve(res.notes_size());
  for (const auto& note : res.notes()) {
    auto values = DecodeFrontmatterValues(note.values());
    // One note whose values cannot be decoded fails the whole page; the path in the error tells
    // which note it was.
    if (!values) return base::Fail(base::Errorf("read the frontmatter of %s: %w", note.path(), values.error()));
    page.Notes.push_back({.SourceID = note.source_id(), .Path = note.path(), .Values = std::move(*values)});
  }
  return page;
}

// Nothing is sent until every note has been encoded, so a text that is not UTF-8 in the last note
// stops the whole call before the host has written any of them.
base::Result<std::vector<FrontmatterWritten>> Client::WriteFrontmatter(
    const base::Context& ctx, const std::vector<FrontmatterWrite>& writes) const {
  v1::WriteFrontmatterRequest req;
  for (const FrontmatterWrite& w : writes) {
    std::string values;
    try {
      // strict: a text that is not UTF-8 has no JSON form.
      values = nlohmann::json(w.Values).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      // Turns the JSON library's exception into an error result that names the note, so it does
      // not leave this method.
      return base::Fail(base::Errorf("write the frontmatter of %s: %w", w.Path, base::NewError(e.what())));
    }
    auto* wire = req.add_notes();
    wire->set_path(w.Path);
    wire->set_values(std::move(values));
    // Set only when there is a baseline to check; a zero one leaves the field out, and that note
    // is written without a check.
    if (auto baseline = WriteFileStat(w.Baseline)) *wire->mutable_baseline() = std::move(*baseline);
  }
  auto got = rpc_->WriteFrontmatter(ctx, NewRequest(vault_.view(), std::move(req)));
  // A refused permission arrives as an RPC code and applies to the whole call, unlike the failures
  // of single notes read below.
  if (!got && CodeOf(got.error()) == Code::kPermissionDenied) {
    return base::Fail(base::Errorf("%w: %w", domain::ErrNoPermission(), got.error()));
  }
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, std::move(got)));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::vector<FrontmatterWritten> out;
  out.reserve(res.results_size());
  for (const auto& item : res.results()) {
    // Each note has its own code, so one may fail while others are written, and the call as a
    // whole still succeeds. The caller has to check Err on every entry.
    FrontmatterWritten written{.Stat = {},
                               .Err = domain::ReadFailure(Service::kVault, {.code = item.error(), .detail = item.detail()})};
    // The stat is read only for a note that was written, so a failed one keeps the zero stat.
    // Entries follow the order of the answer and carry no path.
    if (!written.Err) written.Stat = ReadFileStat(item.has_stat() ? &item.stat() : nullptr);
    out.push_back(std::move(written));
  }
  return out;
}

}  // namespace quorl::plugin::sdk::host
