// Lookups in the index of the call's vault, pages of stored frontmatter and
// pages of the change feed. Nothing here writes; pages are bounded by the
// use cases, and a follower keeps its own cursor.
#include "core/kernel/adapter/plugin/hostendpoint/lookups.h"

#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/notequery/errors.h"
#include "shared/note/yaml/literal_json.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls {

namespace {

std::vector<std::string> Paths(const google::protobuf::RepeatedPtrField<std::string>& paths) {
  return {paths.begin(), paths.end()};
}

}  // namespace

Reply<v1::GetNoteRefsResponse> VaultCalls::GetNoteRefs(const base::Context& ctx,
                                                       const connect::Request<v1::GetNoteRefsRequest>& request) {
  return Look<v1::GetNoteRefsResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::GetNoteRefsResponse& out) -> base::Result<void> {
        auto notes = call.Lent->Lookups->GetNotes(ctx, call.Vault.ID, Paths(request.msg().paths()));
        if (!notes) return base::Fail(std::move(notes).error());
        // In the order asked; a path named twice is answered twice.
        for (const std::string& path : request.msg().paths()) {
          auto it = notes->find(path);
          if (it == notes->end()) continue;
          auto* ref = out.add_notes();
          ref->set_path(path);
          ref->set_title(it->second.Title);
          ref->set_id(it->second.ID);
        }
        return base::Ok();
      });
}

Reply<v1::GetNoteTypesResponse> VaultCalls::GetNoteTypes(const base::Context& ctx,
                                                         const connect::Request<v1::GetNoteTypesRequest>& request) {
  return Look<v1::GetNoteTypesResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::GetNoteTypesResponse& out) -> base::Result<void> {
        auto types = call.Lent->Lookups->GetTypes(ctx, call.Vault.ID, Paths(request.msg().paths()));
        if (!types) return base::Fail(std::move(types).error());
        for (const auto& [path, type] : *types) (*out.mutable_types())[path] = type.str();
        return base::Ok();
      });
}

Reply<v1::GetNamedPathsResponse> VaultCalls::GetNamedPaths(const base::Context& ctx,
                                                           const connect::Request<v1::GetNamedPathsRequest>& request) {
  return Look<v1::GetNamedPathsResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::GetNamedPathsResponse& out) -> base::Result<void> {
        auto paths = call.Lent->Lookups->GetNamedPaths(ctx, call.Vault.ID, request.msg().name());
        if (!paths) return base::Fail(std::move(paths).error());
        for (auto& path : *paths) out.add_paths(std::move(path));
        return base::Ok();
      });
}

Reply<v1::GetPathsOfTypeResponse> VaultCalls::GetPathsOfType(
    const base::Context& ctx, const connect::Request<v1::GetPathsOfTypeRequest>& request) {
  return Look<v1::GetPathsOfTypeResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::GetPathsOfTypeResponse& out) -> base::Result<void> {
        auto paths = call.Lent->Lookups->GetPathsOfType(ctx, call.Vault.ID, request.msg().type());
        if (!paths) return base::Fail(std::move(paths).error());
        for (auto& path : *paths) out.add_paths(std::move(path));
        return base::Ok();
      });
}

Reply<v1::ReadFrontmatterResponse> VaultCalls::ReadFrontmatter(
    const base::Context& ctx, const connect::Request<v1::ReadFrontmatterRequest>& request) {
  const auto& msg = request.msg();
  return Look<v1::ReadFrontmatterResponse>(
      ctx, request.header(), port::notequery::ErrInvalidFrontmatterQuery(),
      [&](const Opened& call, v1::ReadFrontmatterResponse& out) -> base::Result<void> {
        domain::frontmatter::Query query{Paths(msg.paths()), Paths(msg.keys()), msg.page_token(), msg.page_size()};
        auto page = call.Lent->Lookups->ReadFrontmatter(ctx, call.Vault.ID, query);
        if (!page) return base::Fail(std::move(page).error());
        out.mutable_notes()->Reserve(static_cast<int>(page->Notes.size()));
        for (const auto& note : page->Notes) {
          // The stored values as one object, keys sorted, numbers as written.
          std::vector<shared::note::yaml::Value::Member> members(note.Values.begin(), note.Values.end());
          std::string values;
          if (auto written = shared::note::yaml::AppendLiteralJson(
                  values, shared::note::yaml::Value::Map(std::move(members)), true);
              !written) {
            return base::Fail(connect::WrapError(connect::Code::kInternal, written.error()));
          }
          auto* wire = out.add_notes();
          wire->set_path(note.Path);
          wire->set_source_id(note.SourceID);
          wire->set_values(std::move(values));
        }
        out.set_next_page_token(page->After);
        out.mutable_cursor()->set_feed_id(page->Cursor.FeedID);
        out.mutable_cursor()->set_seq(page->Cursor.Seq);
        return base::Ok();
      });
}

Reply<v1::ListFileChangesResponse> VaultCalls::ListFileChanges(
    const base::Context& ctx, const connect::Request<v1::ListFileChangesRequest>& request) {
  const auto& msg = request.msg();
  const std::string plugin = domain::plugin::GetCaller(ctx).first.PluginID;
  return Look<v1::ListFileChangesResponse>(
      ctx, request.header(), port::notequery::ErrInvalidFileChangeQuery(),
      [&](const Opened& call, v1::ListFileChangesResponse& out) -> base::Result<void> {
        domain::filechange::Query query;
        query.Since = {msg.since().feed_id(), msg.since().seq()};
        query.Events = Paths(msg.events());
        query.Limit = msg.limit();
        auto page = call.Lent->Lookups->ListFileChanges(ctx, call.Vault.ID, query);
        if (!page) return base::Fail(std::move(page).error());
        // Changes of files the plugin does not take are dropped, yet still
        // move the cursor on.
        for (const auto& change : page->Changes) {
          std::vector<std::string> types;
          types.reserve(change.NoteTypes.size());
          for (const auto& type : change.NoteTypes) types.push_back(type.str());
          if (!call.Lent->Lookups->IsTakingFile(plugin, change.Path, types)) continue;
          auto* wire = out.add_changes();
          wire->set_source_id(change.SourceID);
          wire->set_path(change.Path);
          wire->set_event(change.Event);
          wire->set_seq(change.Seq);
        }
        out.mutable_next()->set_feed_id(page->Next.FeedID);
        out.mutable_next()->set_seq(page->Next.Seq);
        out.set_is_reset(page->IsReset);
        out.set_has_more(page->HasMore);
        return base::Ok();
      });
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls
