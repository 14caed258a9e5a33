/*
 * Carries the link tools' records into calls of links::UseCase and builds their results from what
 * it returns. A failed call ends the function with its error before a result record is built.
 * Adding is the exception in shape: the call as a whole can succeed while single links fail, and
 * those failures travel inside the result items.
 */
#include "agents-tools-vault/backend/wire/linkswire/linkswire.h"

namespace quorl::plugins::agents_tools_vault::backend::linkswire {

namespace {

api::ResolvedLinkItem ItemOf(const shared::note::domain::ResolvedLink& link) {
  api::ResolvedLinkItem item;
  item.from = link.From;
  item.to = link.To;
  item.address = link.Target.GetWritten();
  // The address as written wins; the target's String() form is used just when no written form is
  // there.
  if (item.address.empty()) item.address = link.Target.String();
  item.role = link.Role.str();
  item.label = link.Label;
  item.isAmbiguous = link.IsAmbiguous;
  return item;
}

}  // namespace

base::Result<api::LinkListOutput> ListLinks(const base::Context& ctx, const links::UseCase& uc,
                                            const api::LinkListInput& in) {
  QUORL_ASSIGN_OR_RETURN(links::Listed listed, uc.List(ctx, in.path));
  api::LinkListOutput out;
  out.path = std::move(listed.Path);
  for (const auto& l : listed.Links) out.links.push_back(ItemOf(l));
  for (const auto& l : listed.Backlinks) out.backlinks.push_back(ItemOf(l));
  return out;
}

base::Result<api::LinkAddOutput> AddLinks(const base::Context& ctx, const links::UseCase& uc,
                                          const api::LinkAddInput& in) {
  std::vector<links::LinkChange> changes;
  // The braces fill LinkChange by position, so this order has to follow the order of its fields.
  for (const auto& l : in.links) changes.push_back({l.from, l.fingerprint, l.address, l.role, l.type, l.label, l.note});
  QUORL_ASSIGN_OR_RETURN(std::vector<links::AddResult> results, uc.Add(ctx, changes));
  api::LinkAddOutput out;
  // Results are matched to the requested links by index: result 2 is reported with the from and
  // address of in.links[2]. This relies on uc.Add giving its results in the order of the changes,
  // and no more of them than there were changes.
  for (size_t i = 0; i < results.size(); ++i) {
    api::LinkAddItem item;
    item.from = in.links[i].from;
    item.address = in.links[i].address;
    // An item carries either an error message or a new fingerprint, so one refused link doesn't
    // hide the outcome of the others.
    if (results[i].Err) {
      item.error = results[i].Err.Message();
    } else {
      item.fingerprint = std::move(results[i].Fingerprint);
    }
    out.results.push_back(std::move(item));
  }
  return out;
}

base::Result<api::LinkEditOutput> UpdateLink(const base::Context& ctx, const links::UseCase& uc,
                                             const api::LinkUpdateInput& in) {
  QUORL_ASSIGN_OR_RETURN(links::Edited edited,
                         uc.Update(ctx, {in.from, in.fingerprint, in.address, in.role, in.type, in.label, in.note}));
  return api::LinkEditOutput{std::move(edited.Path), std::move(edited.Fingerprint)};
}

base::Result<api::LinkEditOutput> RemoveLinks(const base::Context& ctx, const links::UseCase& uc,
                                              const api::LinkRemoveInput& in) {
  QUORL_ASSIGN_OR_RETURN(links::Edited edited, uc.Remove(ctx, in.from, in.fingerprint, in.address, in.role));
  return api::LinkEditOutput{std::move(edited.Path), std::move(edited.Fingerprint)};
}

}  // namespace quorl::plugins::agents_tools_vault::backend::linkswire
