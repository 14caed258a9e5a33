// Link edits: entries of the frontmatter "links" list changed in place, and
// wikilinks of the prose renamed after a move.
//
// Entries are visited from the last to the first wherever several change, so
// the byte ranges of the entries not yet visited stay valid.
#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/internal.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/notation.h"
#include "shared/note/markdown/wikilink.h"

namespace quorl::shared::note::edit {
namespace {

using internal::LinkEntry;
using internal::LinksBlock;

// Wrapping with %w keeps the identity of ErrForeignLink, so callers can still match it while the
// text names the entry.
base::Error ForeignLink(const LinkEntry& entry) {
  return base::Errorf("%w: %s", ErrForeignLink(), entry.link.Target.GetWritten());
}

// A link as it reads back once written: values trimmed, the target as its
// written form parses.
domain::Link AsRead(domain::Link link) {
  // LinkOf gives targets through ParseAddress, so the planned target takes the same path; one
  // built from parts could otherwise compare unequal to its own written form.
  link.Target = domain::ParseAddress(link.Target.GetWritten());
  link.Role = domain::LinkRole(base::TrimSpace(link.Role.view()));
  link.Type = std::string(base::TrimSpace(link.Type));
  link.Why = std::string(base::TrimSpace(link.Why));
  link.Label = std::string(base::TrimSpace(link.Label));
  link.Marker = domain::LinkMarker(base::TrimSpace(link.Marker.view()));
  return link;
}

// An empty role matches entries of any role, but an empty type matches only entries without a
// type.
bool MatchesTargetAndType(const LinkEntry& e, const domain::Address& target, std::string_view role,
                          std::string_view type) {
  return e.link.Target == target && e.link.Type == type && (role.empty() || e.link.Role == role);
}

// The type is ignored. The unnamed parameter is there so that both matchers fit the function
// pointer RemoveEntries takes.
bool MatchesTarget(const LinkEntry& e, const domain::Address& target, std::string_view role, std::string_view) {
  return e.link.Target == target && (role.empty() || e.link.Role == role);
}

}  // namespace

// Takes a copy of the frontmatter and its tree to go back to, and a plan with one item per entry
// in list order. Each item starts as "unchanged", naming its old node. Those nodes belong to the
// block's tree, so the block must outlive the edits.
Document::LinkEdits Document::StartLinkEdits(const LinksBlock& block) const {
  LinkEdits edits{front_, parsed_, {}, false};
  for (const LinkEntry& e : block.entries) edits.items.push_back({e.item, std::nullopt});
  return edits;
}

// The byte range is the one read into the block, so nothing in front of this entry may have
// changed since. The plan is searched by node and not by index, because earlier drops shift the
// positions in edits.items.
void Document::DropEntry(LinkEdits& edits, const LinksBlock& block, size_t index) {
  const LinkEntry& e = block.entries[index];
  ReplaceFront(e.start, e.end, "");
  std::erase_if(edits.items, [&](const LinkEdits::Item& item) { return item.old == e.item; });
}

// Replaces the entry's lines and marks its planned item as new: a null old node tells
// CheckLinkEdits to compare with the link instead of the former node.
void Document::RewriteEntry(LinkEdits& edits, const LinksBlock& block, size_t index, std::string_view rendered,
                            const domain::Link& link) {
  const LinkEntry& e = block.entries[index];
  ReplaceFront(e.start, e.end, rendered);
  for (LinkEdits::Item& item : edits.items) {
    if (item.old == e.item) item = {nullptr, link};
  }
}

// Puts the new entry after the last line of an existing "links" block, or creates the key with
// this entry as its first. The offset block.end is as read, so this must come before any other
// edit of the same block.
base::Result<void> Document::AppendEntry(LinkEdits& edits, const LinksBlock& block, const domain::Link& link) {
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, link));
  edits.items.push_back({nullptr, link});
  if (block.is_present) {
    ReplaceFront(block.end, block.end, rendered);
    return base::Ok();
  }
  return Set("links", std::string("links:").append(eol_).append(rendered), Intent{true, nullptr});
}

// Ends a link edit: reads the changed frontmatter again and accepts it only if the other keys are
// as before and the list matches the plan item by item. Otherwise the text and tree from
// StartLinkEdits come back, so a refused edit leaves the document as it was.
base::Result<void> Document::CheckLinkEdits(LinkEdits edits) {
  if (front_ == edits.front) return base::Ok();
  // Stays null when there was no mapping before, which SameExcept takes as holding no keys.
  const yaml::Node* before =
      edits.parsed && !edits.parsed->children.empty() ? &edits.parsed->children[0] : nullptr;
  base::Error err;
  if (auto after = ReadMapping(); !after) {
    err = after.error();
  } else {
    // Each item must read as planned: one that landed inside its neighbour,
    // or a neighbour that took it in, reads otherwise.
    const yaml::Node* list = *after == nullptr ? nullptr : (*after)->Find("links");
    bool as_planned = internal::SameExcept(before, *after, "links");
    if (edits.key_removed) {
      as_planned = as_planned && list == nullptr;
    } else if (list == nullptr || !list->IsSequence() || list->children.size() != edits.items.size()) {
      // A list of another length fails, such as three planned items of which two read back. The
      // one exception is an empty plan, where a bare "links:" with an empty null value is
      // accepted.
      as_planned = as_planned && edits.items.empty() && list != nullptr && list->IsScalar() &&
                   list->tag == yaml::kNullTag && list->value.empty();
    } else {
      for (size_t i = 0; i < edits.items.size() && as_planned; ++i) {
        const LinkEdits::Item& want = edits.items[i];
        const yaml::Node& got = list->children[i];
        if (want.old != nullptr) {
          // Styles are compared too, so an untouched entry must keep its quoting as well as its
          // data.
          as_planned = internal::SameNode(*want.old, got, true);
        } else {
          as_planned = internal::IsOwned(got) && internal::LinkOf(got) == AsRead(*want.link);
        }
      }
    }
    if (!as_planned) {
      err = base::Errorf("%w: writing links there would change what it says", ErrUnreadableFrontmatter());
    }
  }
  if (err) {
    // Text and tree go back together, since the tree must describe the text it was read from.
    front_ = std::move(edits.front);
    parsed_ = std::move(edits.parsed);
    return base::Fail(err);
  }
  return base::Ok();
}

// Target and type identify the link; the role does not. The first match takes over the new role,
// label and marker, even when these are empty, but an empty Why keeps the old one. Without a match
// the link is appended.
base::Result<void> Document::AddLink(const domain::Link& link) {
  QUORL_ASSIGN_OR_RETURN(LinksBlock block, Block());
  LinkEdits edits = StartLinkEdits(block);
  const auto found = std::ranges::find_if(
      block.entries, [&](const LinkEntry& e) { return e.link.Target == link.Target && e.link.Type == link.Type; });
  if (found == block.entries.end()) {
    QUORL_RETURN_IF_ERROR(AppendEntry(edits, block, link));
    return CheckLinkEdits(std::move(edits));
  }
  domain::Link updated = found->link;
  updated.Role = link.Role;
  updated.Label = link.Label;
  updated.Marker = link.Marker;
  if (!link.Why.empty()) updated.Why = link.Why;
  // This comes before the ownership check, so an entry with foreign keys is accepted as long as
  // nothing in it would have to change.
  if (updated == found->link) return base::Ok();
  if (!found->is_owned) return base::Fail(ForeignLink(*found));
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, updated));
  RewriteEntry(edits, block, found - block.entries.begin(), rendered, updated);
  return CheckLinkEdits(std::move(edits));
}

// Merges the entries of link.Type that point to link.Target or to one of others into a single
// entry at the place of the first. Unlike in AddLink, an empty Why clears the old one. Ownership
// is checked for all of them before the first edit.
base::Result<void> Document::SetLink(const std::vector<domain::Address>& others, const domain::Link& link) {
  QUORL_ASSIGN_OR_RETURN(LinksBlock block, Block());
  LinkEdits edits = StartLinkEdits(block);
  std::vector<size_t> selected;
  for (size_t i = 0; i < block.entries.size(); ++i) {
    const LinkEntry& e = block.entries[i];
    if (e.link.Type != link.Type) continue;
    if (e.link.Target != link.Target && std::ranges::find(others, e.link.Target) == others.end()) continue;
    if (!e.is_owned || !e.is_readable) return base::Fail(ForeignLink(e));
    selected.push_back(i);
  }
  if (selected.empty()) {
    QUORL_RETURN_IF_ERROR(AppendEntry(edits, block, link));
    return CheckLinkEdits(std::move(edits));
  }
  // With entries 1, 3 and 4 selected, this drops 4 and then 3, which leaves the range of entry 1
  // valid for the rewrite below. The subtraction relies on selected not being empty here.
  for (size_t i = selected.size() - 1; i > 0; --i) DropEntry(edits, block, selected[i]);
  // The kept entry keeps its own address; the other fields are the link's.
  domain::Link kept = link;
  kept.Target = block.entries[selected[0]].link.Target;
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, kept));
  RewriteEntry(edits, block, selected[0], rendered, kept);
  return CheckLinkEdits(std::move(edits));
}

// Drops the entries that match and counts them. Ownership is not asked for, so a matching entry
// goes together with any foreign keys it has.
Changed Document::RemoveEntries(bool (*match)(const LinkEntry&, const domain::Address&, std::string_view,
                                              std::string_view),
                                const domain::Address& target, std::string_view role, std::string_view type) {
  auto block = Block();
  if (!block) return Changed{0, block.error()};
  LinkEdits edits = StartLinkEdits(*block);
  Changed out;
  int kept = 0;
  // The test compares before it decrements, so the body sees size - 1 down to 0 and an empty list
  // is skipped without the unsigned index wrapping into it.
  for (size_t i = block->entries.size(); i-- > 0;) {
    if (!match(block->entries[i], target, role, type)) {
      ++kept;
      continue;
    }
    DropEntry(edits, *block, i);
    ++out.Value;
  }
  // Once the last entry is gone the key goes too, and the plan is told so that the check expects
  // no "links" at all. If nothing matched, the key stays even when its list is empty.
  if (out.Value > 0 && kept == 0) {
    edits.key_removed = true;
    out.Err = base::ErrorOf(Remove("links"));
  }
  if (!out.Err) {
    // The count is 0 on failure because the check has put the dropped entries back.
    if (auto checked = CheckLinkEdits(std::move(edits)); !checked) return Changed{0, checked.error()};
  }
  return out;
}

Changed Document::RemoveLink(const domain::Address& target, std::string_view role, std::string_view type) {
  return RemoveEntries(MatchesTargetAndType, target, role, type);
}

Changed Document::RemoveTargetLinks(const domain::Address& target, std::string_view role) {
  return RemoveEntries(MatchesTarget, target, role, {});
}

// Leaves at most one readable entry of this type, pointing to target; a target with an empty value
// removes them all. Unreadable entries are passed over and stay.
base::Result<void> Document::SetLinkOfType(std::string_view type, const domain::Address& target,
                                           std::string_view role) {
  QUORL_ASSIGN_OR_RETURN(LinksBlock block, Block());
  LinkEdits edits = StartLinkEdits(block);
  std::vector<size_t> selected;
  for (size_t i = 0; i < block.entries.size(); ++i) {
    const LinkEntry& e = block.entries[i];
    if (!e.is_readable || e.link.Type != type) continue;
    if (!e.is_owned) return base::Fail(ForeignLink(e));
    selected.push_back(i);
  }
  // Counts entries of other types and unreadable ones. With three entries and two selected it is
  // 1, so clearing the type keeps the key.
  const size_t others = block.entries.size() - selected.size();
  if (target.Value.empty()) {
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) DropEntry(edits, block, *it);
    if (!selected.empty() && others == 0) {
      edits.key_removed = true;
      QUORL_RETURN_IF_ERROR(Remove("links"));
    }
    return CheckLinkEdits(std::move(edits));
  }
  if (selected.empty()) {
    domain::Link link;
    link.Target = target;
    link.Role = domain::LinkRole(role);
    link.Type = std::string(type);
    QUORL_RETURN_IF_ERROR(AppendEntry(edits, block, link));
    return CheckLinkEdits(std::move(edits));
  }
  for (size_t i = selected.size() - 1; i > 0; --i) DropEntry(edits, block, selected[i]);
  // An existing entry changes its target only; the role argument is used just for a new entry.
  domain::Link rewritten = block.entries[selected[0]].link;
  rewritten.Target = target;
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, rewritten));
  RewriteEntry(edits, block, selected[0], rendered, rewritten);
  return CheckLinkEdits(std::move(edits));
}

// Changes the fields that are given in all entries with this target; an empty field means "leave
// as is", so nothing can be cleared here. All entries are checked and rendered before the first is
// written, so a foreign one refuses the whole call with the text untouched.
Changed Document::UpdateLink(const domain::Address& target, const domain::Link& fields) {
  auto block = Block();
  if (!block) return Changed{0, block.error()};
  LinkEdits edits = StartLinkEdits(*block);
  struct Rewrite {
    size_t index;
    std::string rendered;
    domain::Link link;
  };
  std::vector<Rewrite> plan;
  int matched = 0;
  for (size_t i = block->entries.size(); i-- > 0;) {
    const LinkEntry& e = block->entries[i];
    if (e.link.Target != target) continue;
    if (!e.is_owned) return Changed{0, ForeignLink(e)};
    ++matched;
    domain::Link updated = e.link;
    if (!fields.Role.empty()) updated.Role = fields.Role;
    if (!fields.Type.empty()) updated.Type = fields.Type;
    if (!fields.Why.empty()) updated.Why = fields.Why;
    if (!fields.Label.empty()) updated.Label = fields.Label;
    if (!fields.Marker.empty()) updated.Marker = fields.Marker;
    // An entry that keeps every field keeps its bytes too.
    if (updated == e.link) continue;
    auto rendered = internal::RenderEntry(block->indent, eol_, updated);
    if (!rendered) return Changed{0, rendered.error()};
    plan.push_back(Rewrite{i, std::move(*rendered), std::move(updated)});
  }
  // The plan was filled from the last entry to the first, so applying it in order keeps the
  // remaining ranges valid.
  for (const Rewrite& r : plan) RewriteEntry(edits, *block, r.index, r.rendered, r.link);
  if (auto checked = CheckLinkEdits(std::move(edits)); !checked) return Changed{0, checked.error()};
  // Entries that already had these values count too: two matches of which one changed give 2.
  return Changed{matched, {}};
}

// Replaces just the address scalar, so the rest of the entry keeps its bytes. Entries that are
// foreign, unreadable or without a locatable address are skipped and not counted, and a name that
// is not nameable changes nothing.
Changed Document::RedirectLinks(const domain::Address& old_target, std::string_view new_name) {
  if (!domain::IsNameable(new_name)) return {};
  auto block = Block();
  if (!block) return Changed{0, block.error()};
  LinkEdits edits = StartLinkEdits(*block);
  Changed out;
  for (size_t i = block->entries.size(); i-- > 0;) {
    const LinkEntry& e = block->entries[i];
    if (e.link.Target != old_target || !e.is_readable || !e.is_owned || e.address == nullptr) continue;
    const auto span = ScalarSpan(*e.address);
    if (!span) continue;
    const std::string written = markdown::KeepLinkNotation(base::TrimSpace(e.address->value), new_name);
    // The old scalar's style is tried first, so a quoted address stays quoted where the new text
    // allows it.
    auto spelled = internal::ScalarLike(written, e.address->style);
    if (!spelled) {
      out.Err = spelled.error();
      return out;
    }
    ReplaceFront(span->start, span->end, *spelled);
    domain::Link moved = e.link;
    // The plan takes the target from the text just written, since that is what the check will read
    // back.
    moved.Target = domain::ParseAddress(written);
    for (LinkEdits::Item& item : edits.items) {
      if (item.old == e.item) item = {nullptr, moved};
    }
    ++out.Value;
  }
  if (auto checked = CheckLinkEdits(std::move(edits)); !checked) return Changed{0, checked.error()};
  return out;
}

// Rebuilds the body line by line, renaming matching wikilinks outside fenced code. The body is
// replaced only after the loop, because the views used here point into it.
Changed Document::RedirectProse(const domain::Address& old_target, std::string_view new_name) {
  if (unterminated_) return Changed{0, ErrUnterminatedFrontmatter()};
  if (!domain::IsNameable(new_name)) return {};
  Changed out;
  std::string rebuilt;
  rebuilt.reserve(body_.size());
  markdown::Fence fence;
  const std::string_view body = body_;
  size_t start = 0;
  for (;;) {
    const size_t end = body.find('\n', start);
    const size_t next = end == std::string_view::npos ? body.size() : end + 1;
    const std::string_view whole = body.substr(start, next - start);
    const std::string_view line =
        base::TrimRight(body.substr(start, (end == std::string_view::npos ? body.size() : end) - start), "\r");
    // IsCrossedBy comes first because it is the call that shows the fence this line; IsInside
    // alone would never learn of it. A line that opens or closes a fence counts as code too.
    const bool in_code = fence.IsCrossedBy(line) || fence.IsInside();
    size_t copied = 0;
    if (!in_code && line.find("[[") != std::string_view::npos) {
      for (const markdown::Wikilink& link : markdown::WikilinksIn(line)) {
        if (link.Target != old_target) continue;
        // For "see [[B|x]] now" the link runs from 4 to 11: "see [[" is copied, the new name and
        // the suffix follow, and copying resumes at 9, so the closing brackets come from the
        // original.
        rebuilt.append(whole.substr(copied, link.At + 2 - copied));
        rebuilt.append(new_name).append(markdown::GetWikilinkSuffix(link.Inside));
        copied = link.To - 2;
        ++out.Value;
      }
    }
    // Copies from whole and not from line, so a "\r\n" or "\n" break survives; offsets agree
    // because line is trimmed only at its end.
    rebuilt.append(whole.substr(copied));
    if (end == std::string_view::npos) break;
    start = next;
  }
  if (out.Value > 0) body_ = std::move(rebuilt);
  return out;
}

}  // namespace quorl::shared::note::edit
