/*
 * Translates between the note tools' records and notes::UseCase. Each function makes one use case
 * call with fields of its input, hands back the error if that call fails, and otherwise moves the
 * strings of the answer into the output record. Reading a note does more than move fields, since
 * its frontmatter values are rendered as JSON and that step can fail too. No function keeps state
 * or depends on an earlier call.
 */
#include "agents-tools-vault/backend/wire/noteswire/noteswire.h"

#include "shared/note/yaml/literal_json.h"

namespace quorl::plugins::agents_tools_vault::backend::noteswire {

base::Result<api::NoteReadOutput> ReadNote(const base::Context& ctx, const notes::UseCase& uc,
                                           const api::NoteReadInput& in) {
  QUORL_ASSIGN_OR_RETURN(notes::ReadNote note, uc.Read(ctx, in.path));
  api::NoteReadOutput out;
  out.path = std::move(note.Path);
  out.title = std::move(note.Title);
  out.text = std::move(note.Text);
  out.body = std::move(note.Body);
  out.fingerprint = std::move(note.Fingerprint);
  for (const auto& [key, value] : note.Frontmatter) {
    std::string json;
    // One value that can't be rendered fails the whole read, so a caller doesn't get a note with
    // part of its frontmatter left out.
    QUORL_RETURN_IF_ERROR(shared::note::yaml::AppendLiteralJson(json, value));
    // The rendered text is wrapped as Json under the same key. The string is declared inside the
    // loop, so each value starts from an empty one.
    out.frontmatter[key] = plugin::sdk::tools::Json{std::move(json)};
  }
  return out;
}

base::Result<api::NoteWriteOutput> WriteNote(const base::Context& ctx, const notes::UseCase& uc,
                                             const api::NoteWriteInput& in) {
  QUORL_ASSIGN_OR_RETURN(notes::Written written, uc.Write(ctx, in.path, in.text, in.fingerprint));
  return api::NoteWriteOutput{std::move(written.Path), std::move(written.Fingerprint), written.Bytes};
}

base::Result<api::NoteHeadingListOutput> ListHeadings(const base::Context& ctx, const notes::UseCase& uc,
                                                      const api::NotePathInput& in) {
  QUORL_ASSIGN_OR_RETURN(auto listed, uc.ListHeadings(ctx, in.path));
  api::NoteHeadingListOutput out;
  out.path = std::move(listed.first);
  // The pair holds the note's path first and its headings second. The loop variable is a non-const
  // reference, which lets the heading text be moved instead of copied.
  for (auto& h : listed.second) out.headings.push_back({h.Level, std::move(h.Text), h.Line, h.Start});
  return out;
}

base::Result<api::NoteSearchOutput> SearchNotes(const base::Context& ctx, const notes::UseCase& uc,
                                                const api::NoteSearchInput& in) {
  QUORL_ASSIGN_OR_RETURN(notes::Matches found, uc.Search(ctx, in.query, in.limit));
  api::NoteSearchOutput out;
  out.query = in.query;
  out.total = found.Total;
  // Found is optional, and the record keeps the difference between no list and an empty one:
  // emplace() creates the list before the loop, so a present list with zero matches comes out as
  // present and empty, while an absent one leaves matches unset.
  if (found.Found) {
    out.matches.emplace();
    for (auto& m : *found.Found) {
      out.matches->push_back({std::move(m.Path), std::move(m.Title), std::move(m.Snippet), m.Line, m.Score});
    }
  }
  return out;
}

base::Result<api::NoteListOutput> ListNotes(const base::Context& ctx, const notes::UseCase& uc,
                                            const api::NoteListInput& in) {
  QUORL_ASSIGN_OR_RETURN(notes::Page page, uc.List(ctx, in.folder, in.limit, in.offset));
  api::NoteListOutput out;
  for (auto& n : page.Notes) out.notes.push_back({std::move(n.Path), std::move(n.Title)});
  out.total = page.Total;
  out.nextOffset = page.NextOffset;
  return out;
}

base::Result<api::NoteTitleListOutput> ListTitles(const base::Context& ctx, const notes::UseCase& uc,
                                                  const api::NoteTitleListInput& in) {
  QUORL_ASSIGN_OR_RETURN(notes::Titles titles, uc.ListTitles(ctx, in.paths));
  api::NoteTitleListOutput out;
  for (auto& n : titles.Notes) out.notes.push_back({std::move(n.Path), std::move(n.Title), std::move(n.ID)});
  // Paths the use case reports as missing are returned beside the titles and don't fail the call.
  out.missingPaths = std::move(titles.Missing);
  return out;
}

base::Result<api::NoteResolveOutput> ResolveName(const base::Context& ctx, const notes::UseCase& uc,
                                                 const api::NoteResolveInput& in) {
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> paths, uc.ResolveName(ctx, in.name));
  return api::NoteResolveOutput{std::move(paths)};
}

}  // namespace quorl::plugins::agents_tools_vault::backend::noteswire
