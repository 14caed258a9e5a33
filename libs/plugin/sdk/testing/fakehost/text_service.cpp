// The fake host's text service: versions put from the plugins' store files,
// listed per file and read by page or by byte range.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "base/format.h"
#include "plugin/sdk/testing/fakehost/files.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "quorl/v1/quorlv1connect/hosttext.connect.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"
#include "shared/note/textfile/textfile.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace note = shared::note::domain;

// The size is raised to at least 1. With 0, ReadText would return an empty page whose next cursor
// equals the current one, and a client following the cursors would never finish.
void Texts::SetPageSize(int64_t size) {
  std::lock_guard lock(mu);
  page_size = std::max<int64_t>(size, 1);
}

// Affects later puts only: PutTextVersion answers NOT_OWNER for this plugin, while versions
// already kept stay listed and readable.
void Texts::RefuseMaker(std::string plugin_id) {
  std::lock_guard lock(mu);
  refused.insert(std::move(plugin_id));
}

// Returns copies, so the caller can use them after the lock is released. A vault without texts
// gives an empty list, and find, unlike the index operator, adds no entry for it.
std::vector<v1::TextVersion> Texts::Versions(std::string_view vault) const {
  std::lock_guard lock(mu);
  std::vector<v1::TextVersion> out;
  auto it = texts.find(vault);
  if (it == texts.end()) return out;
  for (const auto& [id, stored] : it->second) out.push_back(stored.version);
  return out;
}

namespace {

template <typename Res>
base::Result<connect::Response<Res>> Coded(v1::TextErrorCode code) {
  Res out;
  out.set_error(code);
  return connect::Response<Res>(std::move(out));
}

// True for the second and later bytes of a UTF-8 character, whose top two bits are 10. In "é",
// bytes C3 A9, the mask gives C0 for the first and 80 for the second. Offsets 0 and size give
// false, which stops the loops in ReadText at both ends of the text.
bool IsContinuation(const std::string& text, int64_t at) {
  return at > 0 && at < static_cast<int64_t>(text.size()) && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The host's chain rule, as far as this host keeps it: a version made from
// the file holds while its input hash is the hash of the file as it is now
// (none: not checked), one made from another version while that one is
// recorded, has the text hash it was made from, and holds; a property's
// version holds. An edited file thus loses the versions made from it.
bool Holds(const std::map<std::string, const v1::TextVersion*>& byID, const v1::TextVersion& version,
           const std::optional<std::string>& hash) {
  // Sources could refer to each other in a circle. Meeting an id again ends the walk as not
  // holding.
  std::set<std::string> seen;
  for (const v1::TextVersion* at = &version;;) {
    if (!seen.insert(at->id()).second) return false;
    if (at->has_source_property()) return true;
    // The end of the chain decides. If B was made from A, and A from a file that hashed to h1, a
    // file now hashing to h2 makes both fail, though B's own link to A is intact.
    if (at->source_version_id().empty()) return !hash || at->input_hash() == *hash;
    auto source = byID.find(at->source_version_id());
    // The lookup holds the versions of a single path, so a source recorded under another path
    // counts as not recorded.
    if (source == byID.end() || source->second->text_hash() != at->input_hash()) return false;
    at = source->second;
  }
}

class TextService final : public v1::quorlv1connect::UnimplementedHostTextServiceHandler {
 public:
  explicit TextService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<connect::Response<v1::PutTextVersionResponse>> PutTextVersion(
      const base::Context& ctx, const connect::Request<v1::PutTextVersionRequest>& request) override {
    using Res = v1::PutTextVersionResponse;
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return Coded<Res>(v1::TEXT_ERROR_CODE_NO_VAULT);
    const std::string plugin = CallerOf(ctx).id;
    Texts& texts = state->controls.texts;
    {
      // The lock covers this test alone and is taken again for the store step, so the file is read
      // and decoded without holding it.
      std::lock_guard lock(texts.mu);
      if (texts.refused.contains(plugin)) return Coded<Res>(v1::TEXT_ERROR_CODE_NOT_OWNER);
    }
    const std::string& file = msg.file();
    // The name is joined to the plugin's store folder below, so it has to be a bare file name:
    // separators of either kind, a leading dot and an empty name are refused.
    if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos ||
        file.starts_with(".")) {
      return Coded<Res>(v1::TEXT_ERROR_CODE_INVALID);
    }
    auto content = ReadWhole(state->storage.Path() / "stores" / vault->id / plugin / file);
    if (!content) return Coded<Res>(v1::TEXT_ERROR_CODE_INVALID);
    auto segments = shared::note::textfile::Decode(*content);
    if (!segments) return Coded<Res>(v1::TEXT_ERROR_CODE_INVALID);
    v1::TextVersion version;
    // The id joins plugin and key, so two plugins may use the same key without clashing: plugin
    // "p" with key "en" gives "p/en".
    version.set_id(plugin + "/" + msg.key());
    version.set_path(msg.path());
    version.set_plugin_id(plugin);
    version.set_key(msg.key());
    version.set_source_version_id(msg.source_version_id());
    version.set_kind(msg.kind());
    version.set_input_hash(msg.input_hash());
    // The hash is taken over the file's bytes as read, not over the decoded segments. Versions
    // made from this one must give it as their input hash to hold.
    version.set_text_hash(note::HashContent(*content));
    version.set_file(file);
    if (msg.has_source_property()) *version.mutable_source_property() = msg.source_property();
    std::lock_guard lock(texts.mu);
    // The same id may exist for several paths, so the map key is path, newline and id, as in
    // "a.pdf\np/en". ReadText has to build it the same way. A new key gets a blank entry, whose
    // creation time of 0 marks it as new below.
    auto& kept = texts.texts[vault->id][msg.path() + "\n" + version.id()];
    // Registering an identity again keeps its first creation time.
    version.set_create_time_unix_ms(kept.version.create_time_unix_ms() != 0 ? kept.version.create_time_unix_ms()
                                                                             : ++texts.created);
    kept.version = version;
    // A repeated put replaces the old text; without clearing, the new segments would follow the
    // old ones.
    kept.segments.clear();
    for (const note::TextSegment& s : *segments) {
      v1::TextSegment out;
      out.set_text(s.Text);
      out.set_heading(s.Heading);
      out.set_selector(s.Selector.str());
      kept.segments.push_back(std::move(out));
    }
    Res out;
    *out.mutable_version() = std::move(version);
    return connect::Response<Res>(std::move(out));
  }

  base::Result<connect::Response<v1::ListTextVersionsResponse>> ListTextVersions(
      const base::Context&, const connect::Request<v1::ListTextVersionsRequest>& request) override {
    using Res = v1::ListTextVersionsResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return Coded<Res>(v1::TEXT_ERROR_CODE_NO_VAULT);
    const std::string& path = request.msg().path();
    // A file the vault lacks is not checked, so that tests may give texts alone.
    std::optional<std::string> hash;
    if (auto file = ResolvePath(vault->root, path); file && KindOf(file->abs) == FileKind::kFile) {
      if (auto content = ReadWhole(file->abs)) hash = note::HashContent(*content);
    }
    Texts& texts = state->controls.texts;
    std::lock_guard lock(texts.mu);
    Res out;
    std::map<std::string, const v1::TextVersion*> byID;
    for (const auto& [key, stored] : texts.texts[vault->id]) {
      if (stored.version.path() != path) continue;
      *out.add_versions() = stored.version;
      // These pointers lead into the shared map and are valid only while texts.mu is held, which
      // lasts to the end of the method.
      byID.emplace(stored.version.id(), &stored.version);
    }
    const v1::TextVersion* newest = nullptr;
    for (const auto& [id, version] : byID) {
      // Versions that no longer hold are still in the list above; they only cannot become the live
      // one. With creation times 1, 2 and 3, where the third does not hold, the second is live. If
      // none holds, the live id stays unset.
      if (!Holds(byID, *version, hash)) continue;
      if (!newest || version->create_time_unix_ms() >= newest->create_time_unix_ms()) newest = version;
    }
    if (newest) out.set_live_version_id(newest->id());
    return connect::Response<Res>(std::move(out));
  }

  base::Result<connect::Response<v1::ReadTextResponse>> ReadText(
      const base::Context&, const connect::Request<v1::ReadTextRequest>& request) override {
    using Res = v1::ReadTextResponse;
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return Coded<Res>(v1::TEXT_ERROR_CODE_NO_VAULT);
    // Having a length, even 0, selects the byte range mode. Without one the call reads pages, and
    // start is ignored.
    if (msg.has_length() && (msg.start() < 0 || msg.length() < 0)) {
      return base::Fail(connect::NewError(
          connect::Code::kInvalidArgument,
          base::Sprintf("invalid range of the text of %s: start %d and length %d must be >= 0", msg.path(),
                        msg.start(), msg.length())));
    }
    Texts& texts = state->controls.texts;
    std::lock_guard lock(texts.mu);
    auto& of_vault = texts.texts[vault->id];
    auto it = of_vault.find(msg.path() + "\n" + msg.version_id());
    if (it == of_vault.end()) return Coded<Res>(v1::TEXT_ERROR_CODE_MISSING);
    const auto& segments = it->second.segments;
    Res out;
    if (!msg.has_length()) {
      int64_t first = 0;
      if (!msg.cursor().empty()) {
        const auto* end = msg.cursor().data() + msg.cursor().size();
        auto [ptr, ec] = std::from_chars(msg.cursor().data(), end, first);
        // The cursor is the decimal index of the first segment wanted, and all of it must parse:
        // "3x" is refused. An index equal to the count is allowed and gives an empty last page.
        if (ec != std::errc() || ptr != end || first < 0 || first > static_cast<int64_t>(segments.size())) {
          return Coded<Res>(v1::TEXT_ERROR_CODE_MISSING);
        }
      }
      // With five segments and a page size of 2, the pages start at 0, 2 and 4, with next cursors
      // "2", "4" and none.
      const int64_t last = std::min<int64_t>(first + texts.page_size, static_cast<int64_t>(segments.size()));
      for (int64_t i = first; i < last; ++i) *out.add_segments() = segments[i];
      if (last < static_cast<int64_t>(segments.size())) out.set_next_cursor(std::to_string(last));
      return connect::Response<Res>(std::move(out));
    }
    std::vector<note::TextSegment> parts;
    for (const auto& s : segments) {
      parts.push_back({.Text = s.text(), .Heading = s.heading(), .Selector = note::Selector(s.selector())});
    }
    const note::VersionText whole(note::TextVersion{}, std::move(parts));
    const std::string& text = whole.Text();
    const auto size = static_cast<int64_t>(text.size());
    // A start beyond the text is pulled back to its end, which gives an empty range instead of an
    // error.
    int64_t start = std::min(msg.start(), size);
    // Length 0 means up to the end. Comparing with size - start avoids a sum that could overflow:
    // size 10, start 8 and length 5 give end 10. Both ends then move outwards to whole characters,
    // so in "aéb" start 2 and length 1 become bytes 1 to 3, the whole "é".
    int64_t end = msg.length() == 0 || msg.length() > size - start ? size : start + msg.length();
    while (IsContinuation(text, start)) --start;
    while (IsContinuation(text, end)) ++end;
    for (const note::TextSegment& s : whole.GetSegmentsIn(start, end)) {
      auto* seg = out.add_segments();
      seg->set_text(s.Text);
      seg->set_heading(s.Heading);
      seg->set_selector(s.Selector.str());
    }
    // The start reported is the one after clamping and widening, so it may differ from the one
    // requested. The size is that of the whole text in bytes, not of the range.
    out.set_start(start);
    out.set_size(size);
    return connect::Response<Res>(std::move(out));
  }

 private:
  std::weak_ptr<FakeHost::State> state_;
};

}  // namespace

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewTextService(std::weak_ptr<FakeHost::State> state,
                                                                             std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewHostTextServiceHandler(std::make_shared<TextService>(std::move(state)),
                                                       std::move(options));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
