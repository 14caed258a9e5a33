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

base::Error ForeignLink(const LinkEntry& entry) {
  return base::Errorf("%w: %s", ErrForeignLink(), entry.link.Target.GetWritten());
}

bool MatchesTargetAndType(const LinkEntry& e, const domain::Address& target, std::string_view role,
                          std::string_view type) {
  return e.link.Target == target && e.link.Type == type && (role.empty() || e.link.Role == role);
}

bool MatchesTarget(const LinkEntry& e, const domain::Address& target, std::string_view role, std::string_view) {
  return e.link.Target == target && (role.empty() || e.link.Role == role);
}

}  // namespace

base::Result<void> Document::AppendEntry(const LinksBlock& block, const domain::Link& link) {
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, link));
  if (block.is_present) {
    ReplaceFront(block.end, block.end, rendered);
    return base::Ok();
  }
  return Set("links", std::string("links:").append(eol_).append(rendered));
}

base::Result<void> Document::AddLink(const domain::Link& link) {
  QUORL_ASSIGN_OR_RETURN(LinksBlock block, Block());
  const auto found = std::ranges::find_if(
      block.entries, [&](const LinkEntry& e) { return e.link.Target == link.Target && e.link.Type == link.Type; });
  if (found == block.entries.end()) return AppendEntry(block, link);
  domain::Link updated = found->link;
  updated.Role = link.Role;
  updated.Label = link.Label;
  updated.Marker = link.Marker;
  if (!link.Why.empty()) updated.Why = link.Why;
  if (updated == found->link) return base::Ok();
  if (!found->is_owned) return base::Fail(ForeignLink(*found));
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, updated));
  ReplaceFront(found->start, found->end, rendered);
  return base::Ok();
}

base::Result<void> Document::SetLink(const std::vector<domain::Address>& others, const domain::Link& link) {
  QUORL_ASSIGN_OR_RETURN(LinksBlock block, Block());
  std::vector<const LinkEntry*> selected;
  for (const LinkEntry& e : block.entries) {
    if (e.link.Type != link.Type) continue;
    if (e.link.Target != link.Target && std::ranges::find(others, e.link.Target) == others.end()) continue;
    if (!e.is_owned || !e.is_readable) return base::Fail(ForeignLink(e));
    selected.push_back(&e);
  }
  if (selected.empty()) return AppendEntry(block, link);
  for (size_t i = selected.size() - 1; i > 0; --i) ReplaceFront(selected[i]->start, selected[i]->end, "");
  domain::Link rewritten = link;
  rewritten.Target = selected[0]->link.Target;
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, rewritten));
  ReplaceFront(selected[0]->start, selected[0]->end, rendered);
  return base::Ok();
}

Changed Document::RemoveEntries(bool (*match)(const LinkEntry&, const domain::Address&, std::string_view,
                                              std::string_view),
                                const domain::Address& target, std::string_view role, std::string_view type) {
  auto block = Block();
  if (!block) return Changed{0, block.error()};
  Changed out;
  int kept = 0;
  for (auto it = block->entries.rbegin(); it != block->entries.rend(); ++it) {
    if (!match(*it, target, role, type)) {
      ++kept;
      continue;
    }
    ReplaceFront(it->start, it->end, "");
    ++out.Count;
  }
  if (out.Count > 0 && kept == 0) out.Err = base::ErrorOf(Remove("links"));
  return out;
}

Changed Document::RemoveLink(const domain::Address& target, std::string_view role, std::string_view type) {
  return RemoveEntries(MatchesTargetAndType, target, role, type);
}

Changed Document::RemoveTargetLinks(const domain::Address& target, std::string_view role) {
  return RemoveEntries(MatchesTarget, target, role, {});
}

base::Result<void> Document::SetLinkOfType(std::string_view type, const domain::Address& target,
                                           std::string_view role) {
  QUORL_ASSIGN_OR_RETURN(LinksBlock block, Block());
  std::vector<const LinkEntry*> selected;
  for (const LinkEntry& e : block.entries) {
    if (!e.is_readable || e.link.Type != type) continue;
    if (!e.is_owned) return base::Fail(ForeignLink(e));
    selected.push_back(&e);
  }
  const size_t others = block.entries.size() - selected.size();
  if (target.Value.empty()) {
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) ReplaceFront((*it)->start, (*it)->end, "");
    if (!selected.empty() && others == 0) return Remove("links");
    return base::Ok();
  }
  if (selected.empty()) {
    domain::Link link;
    link.Target = target;
    link.Role = domain::LinkRole(role);
    link.Type = std::string(type);
    return AppendEntry(block, link);
  }
  for (size_t i = selected.size() - 1; i > 0; --i) ReplaceFront(selected[i]->start, selected[i]->end, "");
  domain::Link rewritten = selected[0]->link;
  rewritten.Target = target;
  QUORL_ASSIGN_OR_RETURN(std::string rendered, internal::RenderEntry(block.indent, eol_, rewritten));
  ReplaceFront(selected[0]->start, selected[0]->end, rendered);
  return base::Ok();
}

Changed Document::UpdateLink(const domain::Address& target, const domain::Link& fields) {
  auto block = Block();
  if (!block) return Changed{0, block.error()};
  struct Rewrite {
    size_t start, end;
    std::string rendered;
  };
  std::vector<Rewrite> plan;
  int matched = 0;
  for (auto it = block->entries.rbegin(); it != block->entries.rend(); ++it) {
    if (it->link.Target != target) continue;
    if (!it->is_owned) return Changed{0, ForeignLink(*it)};
    ++matched;
    domain::Link updated = it->link;
    if (!fields.Role.empty()) updated.Role = fields.Role;
    if (!fields.Type.empty()) updated.Type = fields.Type;
    if (!fields.Why.empty()) updated.Why = fields.Why;
    if (!fields.Label.empty()) updated.Label = fields.Label;
    if (!fields.Marker.empty()) updated.Marker = fields.Marker;
    // An entry that keeps every field keeps its bytes too.
    if (updated == it->link) continue;
    auto rendered = internal::RenderEntry(block->indent, eol_, updated);
    if (!rendered) return Changed{0, rendered.error()};
    plan.push_back(Rewrite{it->start, it->end, std::move(*rendered)});
  }
  for (const Rewrite& r : plan) ReplaceFront(r.start, r.end, r.rendered);
  return Changed{matched, {}};
}

Changed Document::RedirectLinks(const domain::Address& old_target, std::string_view new_name) {
  if (!domain::IsNameable(new_name)) return {};
  auto block = Block();
  if (!block) return Changed{0, block.error()};
  Changed out;
  for (auto it = block->entries.rbegin(); it != block->entries.rend(); ++it) {
    if (it->link.Target != old_target || !it->is_readable || !it->is_owned || it->address == nullptr) continue;
    const auto span = ScalarSpan(*it->address);
    if (!span) continue;
    const std::string written =
        markdown::KeepLinkNotation(base::TrimSpace(it->address->value), new_name);
    auto spelled = internal::ScalarLike(written, it->address->style);
    if (!spelled) {
      out.Err = spelled.error();
      return out;
    }
    ReplaceFront(span->start, span->end, *spelled);
    ++out.Count;
  }
  return out;
}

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
    std::string_view line = body.substr(start, (end == std::string_view::npos ? body.size() : end) - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool in_code = fence.IsCrossedBy(line) || fence.IsInside();
    size_t copied = 0;
    if (!in_code && line.find("[[") != std::string_view::npos) {
      for (const markdown::Wikilink& link : markdown::WikilinksIn(line)) {
        if (link.Target != old_target) continue;
        rebuilt.append(whole.substr(copied, link.At + 2 - copied));
        rebuilt.append(new_name).append(markdown::GetWikilinkSuffix(link.Inside));
        copied = link.To - 2;
        ++out.Count;
      }
    }
    rebuilt.append(whole.substr(copied));
    if (end == std::string_view::npos) break;
    start = next;
  }
  if (out.Count > 0) body_ = std::move(rebuilt);
  return out;
}

}  // namespace quorl::shared::note::edit
