/*
 * Turns the argument records of the library tools into calls of library::UseCase and its answers
 * into result records. Both functions take the same path: the input fields go in unchanged, a
 * failed call returns its error through QUORL_ASSIGN_OR_RETURN, and a good answer is moved over
 * field by field. Nothing is kept between calls, and PlaceOf is the step the two share.
 */
#include "agents-tools-vault/backend/wire/librarywire/librarywire.h"

namespace quorl::plugins::agents_tools_vault::backend::librarywire {

namespace {

api::Place PlaceOf(const library::Place& p) {
  api::Place out;
  out.page = p.Page;
  out.positionSeconds = p.PositionSeconds;
  out.endSeconds = p.EndSeconds;
  out.cfi = p.CFI;
  out.chapter = p.Chapter;
  return out;
}

}  // namespace

base::Result<api::LibrarySearchOutput> SearchLibrary(const base::Context& ctx, const library::UseCase& uc,
                                                     const api::LibrarySearchInput& in) {
  QUORL_ASSIGN_OR_RETURN(std::vector<library::Match> found, uc.Search(ctx, in.query, in.limit, in.kinds, in.folder));
  api::LibrarySearchOutput out;
  out.query = in.query;
  for (auto& m : found) {
    api::LibraryMatch match;
    match.path = std::move(m.Path);
    match.title = std::move(m.Title);
    // A match without a place leaves the record's place at its default.
    if (m.Place) match.place = PlaceOf(*m.Place);
    match.text = std::move(m.Text);
    match.start = m.Start;
    match.length = m.Length;
    match.line = m.Line;
    match.uri = std::move(m.URI);
    out.matches.push_back(std::move(match));
  }
  return out;
}

base::Result<api::LibraryReadOutput> ReadLibrary(const base::Context& ctx, const library::UseCase& uc,
                                                 const api::LibraryReadInput& in) {
  QUORL_ASSIGN_OR_RETURN(library::Read read, uc.ReadText(ctx, in.path, in.page, in.start, in.length));
  api::LibraryReadOutput out;
  out.path = std::move(read.Path);
  out.kind = std::move(read.Kind);
  out.version = std::move(read.Version);
  // Taken before the next line moves Text away. It is the size of the text returned here, while
  // out.size is the use case's own figure.
  out.length = static_cast<int64_t>(read.Text.size());
  out.text = std::move(read.Text);
  out.start = read.Start;
  out.size = read.Size;
  out.nextStart = read.NextStart;
  for (const auto& r : read.Ranges) {
    // A range without a place still gets an entry, with a default Place.
    out.ranges.push_back({r.Start, r.Length, r.Place ? PlaceOf(*r.Place) : api::Place{}});
  }
  return out;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::librarywire
