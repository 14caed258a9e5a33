/*
 * Lists, adds, updates and removes links on a note, with each edit tied to the fingerprint of the
 * note it was based on. The edits check address, role and fingerprint before they call the host,
 * and hand back the note's new hash as the next fingerprint. Add works on a batch and reports
 * failures link by link, while Update and Remove fail as a whole. Only List resolves the path; the
 * edits use it as given.
 */
#include "agents-tools-vault/backend/usecase/links/links.h"

#include <algorithm>

#include "agents-tools-vault/backend/fingerprint/fingerprint.h"
#include "agents-tools-vault/backend/linkrule/linkrule.h"
#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::agents_tools_vault::backend::links {

namespace domain = shared::note::domain;

namespace {

// Used by Update and Remove. The fingerprint does not supply the path, so it is filled in here
// before the host compares the baseline with the file.
base::Result<domain::FileStat> NewBaseline(std::string_view from, std::string_view fingerprint) {
  if (base::TrimSpace(from).empty()) return base::Fail(base::NewError("from is required"));
  QUORL_ASSIGN_OR_RETURN(domain::FileStat baseline, fingerprint::Parse(fingerprint));
  baseline.Path = std::string(from);
  return baseline;
}

// Builds one entry of Add's batch. An error from here concerns this link alone: Add stores it in
// the link's own result and goes on.
base::Result<ports::LinkAddition> NewAddition(const LinkChange& change) {
  ports::LinkAddition addition;
  addition.From = change.From;
  addition.Link.Target = domain::ParseAddress(change.Address);
  addition.Link.Role = domain::LinkRole(change.Role);
  addition.Link.Type = change.Type;
  addition.Link.Label = change.Label;
  addition.Link.Why = change.Note;
  QUORL_RETURN_IF_ERROR(linkrule::CheckWritable(addition.Link));
  QUORL_ASSIGN_OR_RETURN(addition.Baseline, fingerprint::Parse(change.Fingerprint));
  addition.Baseline.Path = change.From;
  return addition;
}

}  // namespace

base::Result<Listed> UseCase::List(const base::Context& ctx, std::string_view path) const {
  if (base::TrimSpace(path).empty()) return base::Fail(base::NewError("path is required"));
  Listed out;
  // The answer carries the resolved path, so the caller sees which note the links belong to.
  out.Path = resolver_.Resolve(ctx, path);
  QUORL_ASSIGN_OR_RETURN(out.Links, lookup_.GetLinks(ctx, out.Path));
  QUORL_ASSIGN_OR_RETURN(out.Backlinks, lookup_.GetBacklinks(ctx, out.Path));
  return out;
}

base::Result<std::vector<AddResult>> UseCase::Add(const base::Context& ctx,
                                                  const std::vector<LinkChange>& changes) const {
  if (changes.empty()) return base::Fail(base::NewError("links is required"));
  std::vector<AddResult> results(changes.size());
  std::vector<ports::LinkAddition> batch;
  // Maps a batch index back to the index in changes. If the second of three changes is refused,
  // the batch holds two entries and positions is {0, 2}, so the host's answer 1 lands in
  // results[2].
  std::vector<size_t> positions;
  for (size_t i = 0; i < changes.size(); ++i) {
    auto addition = NewAddition(changes[i]);
    if (!addition) {
      results[i].Err = addition.error();
      continue;
    }
    batch.push_back(std::move(*addition));
    positions.push_back(i);
  }
  // Every change was refused, so the host is not called and the errors already stored are the
  // answer.
  if (batch.empty()) return results;
  auto added = editor_.AddLinks(ctx, batch);
  if (!added) return base::Fail(base::Errorf("write the links: %w", added.error()));
  // Answers are matched to links by index alone; with another count the loop below could read past
  // the end or credit the wrong link.
  if (added->size() != batch.size()) {
    return base::Fail(base::Errorf("the host returned %d of %d links", added->size(), batch.size()));
  }
  for (size_t j = 0; j < batch.size(); ++j) {
    AddResult& result = results[positions[j]];
    const ports::LinkAdded& answer = (*added)[j];
    if (answer.Err) {
      result.Err = fingerprint::WrapStale(changes[positions[j]].From, answer.Err);
    } else {
      result.Fingerprint = answer.Stat.Hash;
    }
  }
  return results;
}

// The address selects what to change and is passed beside the link; link.Target stays unset. The
// link carries the new role, type, reason and label.
base::Result<Edited> UseCase::Update(const base::Context& ctx, const LinkChange& change) const {
  const domain::Address target = domain::ParseAddress(change.Address);
  if (target.Value.empty()) return base::Fail(base::NewError("address is required"));
  const domain::LinkRole role(change.Role);
  QUORL_RETURN_IF_ERROR(linkrule::CheckRole(role));
  QUORL_ASSIGN_OR_RETURN(domain::FileStat baseline, NewBaseline(change.From, change.Fingerprint));
  domain::Link link;
  link.Role = role;
  link.Type = change.Type;
  link.Why = change.Note;
  link.Label = change.Label;
  auto stat = editor_.UpdateLinks(ctx, change.From, target, link, baseline);
  if (!stat) return base::Fail(fingerprint::WrapStale(change.From, stat.error()));
  return Edited{change.From, stat->Hash};
}

// The role goes to the host along with the address, so it takes part in choosing what is removed.
base::Result<Edited> UseCase::Remove(const base::Context& ctx, std::string_view from, std::string_view fingerprint,
                                     std::string_view address, std::string_view role_text) const {
  const domain::Address target = domain::ParseAddress(address);
  if (target.Value.empty()) return base::Fail(base::NewError("address is required"));
  const domain::LinkRole role(role_text);
  QUORL_RETURN_IF_ERROR(linkrule::CheckRole(role));
  QUORL_ASSIGN_OR_RETURN(domain::FileStat baseline, NewBaseline(from, fingerprint));
  auto stat = editor_.RemoveLinks(ctx, from, target, role, baseline);
  if (!stat) return base::Fail(fingerprint::WrapStale(from, stat.error()));
  return Edited{std::string(from), stat->Hash};
}

}  // namespace quorl::plugins::agents_tools_vault::backend::links
