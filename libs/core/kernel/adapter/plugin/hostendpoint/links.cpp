// Link edits, frontmatter writes and link lookups. Edits are optimistic:
// each names the stat the plugin read, and the use cases refuse a note that
// changed since. A link into a vault the plugin cannot select answers as
// reaching nothing, so no answer names what the plugin could not reach.
#include <algorithm>

#include "base/format.h"
#include "core/kernel/adapter/plugin/hostendpoint/lookups.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/vaultport/errors.h"
#include "shared/note/yaml/literal_json.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls {

namespace {

using shared::note::domain::Address;
using shared::note::domain::Link;
using shared::note::domain::LinkRole;
using shared::note::domain::ResolvedLink;

// Unspecified becomes the empty role. A number this build has no name for is kept as its decimal
// text, so 42 turns into "42" and cannot pass for an unset role.
LinkRole ReadRole(v1::Role role) {
  switch (role) {
    case v1::ROLE_UNSPECIFIED: return LinkRole("");
    case v1::ROLE_PARENT: return LinkRole("parent");
    case v1::ROLE_CHILD: return LinkRole("child");
    case v1::ROLE_JUMP: return LinkRole("jump");
    case v1::ROLE_REF: return LinkRole("ref");
    case v1::ROLE_ATTACHMENT: return LinkRole("attachment");
    default: return LinkRole(std::to_string(static_cast<int>(role)));  // refused by the use cases
  }
}

// Undoes ReadRole for the five named roles only. The empty role and any other text, such as the
// "42" above, both come out as unspecified, so an unknown role does not survive a round trip.
v1::Role DescribeRole(const LinkRole& role) {
  if (role == "parent") return v1::ROLE_PARENT;
  if (role == "child") return v1::ROLE_CHILD;
  if (role == "jump") return v1::ROLE_JUMP;
  if (role == "ref") return v1::ROLE_REF;
  if (role == "attachment") return v1::ROLE_ATTACHMENT;
  return v1::ROLE_UNSPECIFIED;
}

// The wire's note is stored in Why, and DescribeLink reads it back from there. Type, label and
// note are all plain strings, so swapping two of them at a call still compiles and silently files
// the text under the wrong field.
Link ReadLink(std::string_view to, v1::Role role, const std::string& type, const std::string& label,
              const std::string& note) {
  Link link;
  link.Target = shared::note::domain::ParseAddress(to);
  link.Role = ReadRole(role);
  link.Type = type;
  link.Why = note;
  link.Label = label;
  return link;
}

// Copies the link as it stands and checks nothing about reach. Callers pass the link through
// Hidden first or skip it by Reachable; a new caller has to do one of the two, or the answer names
// a vault the plugin cannot select.
v1::HostLink DescribeLink(const ResolvedLink& link) {
  v1::HostLink out;
  out.set_from(link.From);
  out.set_to(link.To);
  out.set_to_vault(link.ToVault.str());
  out.set_is_ambiguous(link.IsAmbiguous);
  out.set_link_type(link.Type);
  out.set_target_scheme(link.Target.Scheme);
  out.set_target_value(link.Target.Value);
  out.set_label(link.Label);
  out.set_note(link.Why);
  out.set_role(DescribeRole(link.Role));
  out.set_marker(link.Marker == "arrow" ? v1::MARKER_ARROW : v1::MARKER_UNSPECIFIED);
  return out;
}

// Whether the plugin could select the vault a link reaches: the call's own,
// or one on the list.
class Reachable {
 public:
  // Keeps a reference to the opened call, so it must not outlive it. Each lookup makes its own,
  // which limits the remembered vault list to a single answer.
  explicit Reachable(const Opened& call) : call_(call) {}
  bool operator()(const shared::note::domain::VaultID& id) {
    // An empty id is a link that names no vault, so there is nothing to hide. Together with the
    // call's own vault it is settled here without asking for the list, and an answer with only
    // such links never fetches it.
    if (id.str().empty() || id == call_.Vault.ID) return true;
    if (!listed_) {
      // The list is set, still empty, before the vaults are asked for. If GetVaults fails it stays
      // empty: the request is not repeated for the next link, and every vault but the call's own
      // counts as out of reach for the rest of this answer.
      listed_.emplace();
      if (auto vaults = call_.Access.vault_switch->GetVaults()) {
        for (const auto& vault : *vaults) listed_->push_back(vault.ID);
      }
    }
    return std::find(listed_->begin(), listed_->end(), id) != listed_->end();
  }

 private:
  const Opened& call_;
  std::optional<std::vector<shared::note::domain::VaultID>> listed_;
};

// A link into a vault the plugin cannot reach reaches nothing.
ResolvedLink Hidden(ResolvedLink link, Reachable& reachable) {
  // Only the resolved end is blanked. Target, role, label and note stay, so the plugin still sees
  // that the link exists. The link is taken by value, which leaves the lookup's own result as it
  // was.
  if (!reachable(link.ToVault)) {
    link.To.clear();
    link.ToVault = shared::note::domain::VaultID("");
  }
  return link;
}

}  // namespace

// One edit's answer: a refusal is the note's own; losing the vault or the
// call fails the whole.
template <typename Out>
static base::Result<void> WriteEdit(const NoteEdited& edited, Out* out,
                                    const std::function<base::Result<v1::HostVaultErrorCode>(const base::Error&)>& code) {
  if (edited) {
    *out->mutable_stat() = vault::DescribeFileStat(*edited);
    // Link and frontmatter edits write notes only.
    out->mutable_stat()->set_is_note(true);
    return base::Ok();
  }
  // The callback either turns the refusal into a wire code or fails itself, and its failure then
  // ends the whole call instead of being written into this note's result.
  auto coded = code(edited.error());
  if (!coded) return base::Fail(std::move(coded).error());
  // Returned as an error because out may be just one entry of a batch, while a lost vault concerns
  // the whole call. EditFailed recognises this error and turns it back into the reply's NO_VAULT
  // code.
  if (*coded == v1::HOST_VAULT_ERROR_CODE_NO_VAULT) return base::Fail(vault::ErrNoVault());
  out->set_error(*coded);
  out->set_detail(edited.error().Message());
  return base::Ok();
}

// A failed WriteEdit as the call's answer: the vault gone while it wrote is
// the NO_VAULT answer, anything else the call's own failure.
template <typename Res>
static Reply<Res> EditFailed(base::Error err) {
  if (base::Is(err, vault::ErrNoVault())) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  return base::Fail(std::move(err));
}

Reply<v1::HostVaultServiceAddLinksResponse> VaultCalls::AddLinks(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceAddLinksRequest>& request) {
  using Res = v1::HostVaultServiceAddLinksResponse;
  // Three outcomes: a failure ends the call, an empty value answers NO_VAULT, and otherwise the
  // double dereference below reaches the opened call. That is a reference into this variable,
  // which therefore has to stay alive until the method returns.
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  std::vector<LinkAddition> additions;
  additions.reserve(request.msg().links_size());
  for (const auto& wire : request.msg().links()) {
    // A missing baseline is passed as null. The protobuf getter would hand back a default message
    // instead, and a stat of zeros could not be told from one the plugin really sent.
    additions.push_back({wire.from(), vault::ReadFileStat(wire.has_baseline() ? &wire.baseline() : nullptr),
                         ReadLink(wire.to(), wire.role(), wire.type(), wire.label(), wire.note())});
  }
  auto added = call.Lent->Notes->AddLinks(ctx, call.Vault, additions);
  std::vector<base::Error> outcomes;
  for (const auto& result : added) outcomes.push_back(base::ErrorOf(result));
  // Reported before the answer is built, so the outcomes are handed over even when Results then
  // fails the whole call.
  call.Access.vault_switch->ReportWrites(call.Vault.ID, outcomes);
  return Results<Res>(ctx, added, [](Res& res) { return res.add_results(); });
}

Reply<v1::WriteFrontmatterResponse> VaultCalls::WriteFrontmatter(
    const base::Context& ctx, const connect::Request<v1::WriteFrontmatterRequest>& request) {
  using Res = v1::WriteFrontmatterResponse;
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  // Every text is read before anything is written: a bad one writes nothing.
  std::vector<FrontmatterWrite> writes;
  writes.reserve(request.msg().notes_size());
  for (const auto& wire : request.msg().notes()) {
    auto values = shared::note::yaml::ReadLiteralJson(wire.values());
    base::Error bad;
    if (!values) {
      // Text that parses can still be the wrong shape: [1, 2] is valid JSON but has no keys to
      // write, so it is refused in the same way as text that does not parse.
      bad = values.error();
    } else if (!values->is_map()) {
      bad = base::NewError("not a JSON object");
    }
    if (bad) {
      return base::Fail(connect::WrapError(connect::Code::kInvalidArgument,
                                           base::Errorf("values of %s: %w", wire.path(), bad)));
    }
    FrontmatterWrite write{wire.path(), vault::ReadFileStat(wire.has_baseline() ? &wire.baseline() : nullptr), {}};
    for (const auto& [key, value] : values->members()) {
      // A null is kept as a key without a value, which differs from a key left out. {"a": null,
      // "b": 1} gives two entries, a empty and b holding 1, and a key not named has no entry at
      // all.
      write.Values[key] = value.is_null() ? std::nullopt : std::optional(value);
    }
    writes.push_back(std::move(write));
  }
  auto written = call.Lent->Notes->WriteFrontmatter(ctx, call.Vault, writes);
  std::vector<base::Error> outcomes;
  for (const auto& result : written) outcomes.push_back(base::ErrorOf(result));
  call.Access.vault_switch->ReportWrites(call.Vault.ID, outcomes);
  return Results<Res>(ctx, written, [](Res& res) { return res.add_results(); });
}

// Builds a batch answer with one entry per result, in the same order. The add callback appends the
// entry, since each response type has its own results field. For an edit that worked, one refused
// and one not attempted, the entries hold a stat, then a code with detail, then NOT_ATTEMPTED with
// detail.
template <typename Res, typename Add>
Reply<Res> VaultCalls::Results(const base::Context& ctx, const std::vector<NoteEdited>& results, Add add) const {
  connect::Response<Res> response;
  response.mutable_msg()->mutable_results()->Reserve(static_cast<int>(results.size()));
  // A call canceled after its writes still answers them.
  const base::Context kept = base::WithoutCancel(ctx);
  for (const auto& result : results) {
    auto* out = add(*response.mutable_msg());
    // Checked before NoteCode, because this error already says which code it gets. The loop goes
    // on, so later results are still answered.
    if (!result && base::Is(result.error(), port::vaultport::ErrNotAttempted())) {
      out->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
      out->set_detail(result.error().Message());
      continue;
    }
    auto done = WriteEdit(result, out, [&](const base::Error& err) { return NoteCode(kept, err); });
    // Leaving here drops the entries already added: the plugin gets one answer for the whole call
    // and no partial list.
    if (!done) return EditFailed<Res>(std::move(done).error());
  }
  return response;
}

Reply<v1::HostVaultServiceUpdateLinksResponse> VaultCalls::UpdateLinks(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceUpdateLinksRequest>& request) {
  using Res = v1::HostVaultServiceUpdateLinksResponse;
  const auto& msg = request.msg();
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  // The request has a single address, used below both to find the link and as the target in the
  // new fields. The call can therefore change role, type, label and note, but not point the link
  // elsewhere.
  const Link fields = ReadLink(msg.to(), msg.role(), msg.type(), msg.label(), msg.note());
  auto edited = call.Lent->Notes->UpdateLinks(ctx, call.Vault, msg.from(), fields.Target, fields,
                                              vault::ReadFileStat(msg.has_baseline() ? &msg.baseline() : nullptr));
  call.Access.vault_switch->ReportWrites(call.Vault.ID, {base::ErrorOf(edited)});
  connect::Response<Res> response;
  // With a single edit the response message itself takes the stat or the error and detail, so
  // there is no results list.
  auto done = WriteEdit(edited, response.mutable_msg(), [&](const base::Error& err) { return NoteCode(ctx, err); });
  if (!done) return EditFailed<Res>(std::move(done).error());
  return response;
}

Reply<v1::HostVaultServiceRemoveLinksResponse> VaultCalls::RemoveLinks(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceRemoveLinksRequest>& request) {
  using Res = v1::HostVaultServiceRemoveLinksResponse;
  const auto& msg = request.msg();
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  // An unset role reaches the use case as the empty role, not as one of the named ones.
  auto edited = call.Lent->Notes->RemoveLinks(ctx, call.Vault, msg.from(), shared::note::domain::ParseAddress(msg.to()),
                                              ReadRole(msg.role()),
                                              vault::ReadFileStat(msg.has_baseline() ? &msg.baseline() : nullptr));
  call.Access.vault_switch->ReportWrites(call.Vault.ID, {base::ErrorOf(edited)});
  connect::Response<Res> response;
  auto done = WriteEdit(edited, response.mutable_msg(), [&](const base::Error& err) { return NoteCode(ctx, err); });
  if (!done) return EditFailed<Res>(std::move(done).error());
  return response;
}

Reply<v1::GetLinksResponse> VaultCalls::GetLinks(const base::Context& ctx,
                                                 const connect::Request<v1::GetLinksRequest>& request) {
  return Look<v1::GetLinksResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::GetLinksResponse& out) -> base::Result<void> {
        auto links = call.Lent->Lookups->GetLinks(ctx, call.Vault.ID, request.msg().path());
        if (!links) return base::Fail(std::move(links).error());
        Reachable reachable(call);
        // A link out of reach stays in the answer with its destination blanked, so the number of
        // links matches what the lookup found.
        for (const auto& link : *links) *out.add_links() = DescribeLink(Hidden(link, reachable));
        return base::Ok();
      });
}

Reply<v1::GetBacklinksResponse> VaultCalls::GetBacklinks(const base::Context& ctx,
                                                         const connect::Request<v1::GetBacklinksRequest>& request) {
  return Look<v1::GetBacklinksResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::GetBacklinksResponse& out) -> base::Result<void> {
        auto links = call.Lent->Lookups->GetBacklinks(ctx, call.Vault.ID, request.msg().path());
        if (!links) return base::Fail(std::move(links).error());
        Reachable reachable(call);
        for (const auto& link : *links) {
          // Here the link is dropped whole, not blanked as in GetLinks, so the list can be shorter
          // than the lookup's.
          if (!reachable(link.ToVault)) continue;  // held where the plugin cannot look
          auto* wire = out.add_links();
          *wire = DescribeLink(link);
          // DescribeLink leaves this field unset, so it has to be filled here, after the
          // assignment that overwrites the entire message.
          wire->set_source_role(DescribeRole(link.SourceRole));
        }
        return base::Ok();
      });
}

Reply<v1::ResolveLinksResponse> VaultCalls::ResolveLinks(const base::Context& ctx,
                                                         const connect::Request<v1::ResolveLinksRequest>& request) {
  return Look<v1::ResolveLinksResponse>(
      ctx, request.header(), {}, [&](const Opened& call, v1::ResolveLinksResponse& out) -> base::Result<void> {
        const std::vector<std::string> addresses(request.msg().addresses().begin(), request.msg().addresses().end());
        auto links = call.Lent->Lookups->ResolveLinks(ctx, call.Vault.ID, request.msg().path(), addresses);
        if (!links) return base::Fail(std::move(links).error());
        Reachable reachable(call);
        // Entries are keyed by the text the lookup returns. One that leads out of reach keeps its
        // key and loses only its destination.
        for (const auto& [text, link] : *links) (*out.mutable_links())[text] = DescribeLink(Hidden(link, reachable));
        return base::Ok();
      });
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls
