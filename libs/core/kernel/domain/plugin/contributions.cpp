/*
 * Flattens a plugin manifest into display sections and checks plugin health items.
 * ListContributions builds three-text items kind by kind with the small helpers above it and hands
 * them to a local function that drops empty sections; the order of those calls is the order of the
 * result. The health checks are separate: CheckHealthItem runs CheckHealthKey and then its own
 * rules, and both wrap ErrInvalidHealthItem so that callers can recognise the failure whatever the
 * message says. An empty base::Error means success.
 */
#include "core/kernel/domain/plugin/contributions.h"

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::core::kernel::domain::plugin {

namespace manifest = quorl::plugin::catalog::manifest::records;

namespace {

// Returns a reference to one of its arguments, so both must outlive the use. The callers here pass
// manifest strings, and nested calls pass such references on.
const std::string& Or(const std::string& first, const std::string& second) { return first.empty() ? second : first; }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  // The separator depends on whether any text was written yet: two types give "text/plain,
  // text/markdown", one gives no comma.
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// Plain texts, each an item of its own.
std::vector<ContributionItem> Texts(const std::vector<std::string>& texts) {
  std::vector<ContributionItem> items;
  for (const auto& text : texts) items.push_back({text, "", ""});
  return items;
}

// A command without a title is shown by its id. Only the first matching binding in manifest order
// supplies the keys; with ctrl+s and then ctrl+t on one command, ctrl+s is shown.
std::vector<ContributionItem> ListCommands(const manifest::Contributes& c) {
  std::vector<ContributionItem> items;
  for (const auto& command : c.Commands) {
    std::string keys;
    for (const auto& binding : c.Keybindings) {
      if (binding.Command == command.ID) {
        keys = binding.Key;
        break;
      }
    }
    items.push_back({Or(command.Title, command.ID), command.ID, keys});
  }
  return items;
}

// The setting's name wins over the fixed number: "mcpPort" with 7000 shows "mcpPort". Port 0
// without a setting gives an empty detail.
std::string GetListenerPort(const manifest::Listener& listener) {
  if (!listener.PortSetting.empty()) return listener.PortSetting;
  return listener.Port != 0 ? std::to_string(listener.Port) : "";
}

std::string JoinContentTypes(const manifest::Reader& reader) {
  std::vector<std::string> types;
  for (const auto& type : reader.ContentTypes) types.push_back(type.str());
  return Join(types);
}

}  // namespace

std::vector<Contribution> ListContributions(const manifest::Manifest& m) {
  const auto& c = m.Contributes;
  std::vector<Contribution> sections;
  // Sections keep the order of these calls, as nothing sorts them later, so a new kind must be
  // added at its place in ContributionKind.
  auto add = [&](ContributionKind kind, std::vector<ContributionItem> items) {
    if (!items.empty()) sections.push_back({kind, std::move(items)});
  };
  add(ContributionKind::kCommands, ListCommands(c));
  {
    std::vector<ContributionItem> items;
    for (const auto& binding : c.Keybindings) {
      // Bindings to the plugin's own commands are left out, since ListCommands looks those up.
      // What remains are bindings to commands this manifest does not declare, shown by command id.
      bool own = false;
      for (const auto& command : c.Commands) own = own || command.ID == binding.Command;
      if (!own) items.push_back({binding.Command, "", binding.Key});
    }
    add(ContributionKind::kKeybindings, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& tab : c.TabKinds) items.push_back({Or(tab.Title, tab.Kind), tab.Kind, ""});
    add(ContributionKind::kTabKinds, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& reader : c.Readers) items.push_back({reader.ID, JoinContentTypes(reader), ""});
    add(ContributionKind::kReaders, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& handler : c.Handlers) items.push_back({Or(handler.Title, handler.Command), handler.Command, ""});
    add(ContributionKind::kHandlers, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& trigger : c.Triggers) items.push_back({trigger.Event, trigger.Command, ""});
    add(ContributionKind::kTriggers, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& kind : c.TextKinds) items.push_back({Or(kind.Title, kind.Kind), kind.Kind, ""});
    add(ContributionKind::kTextKinds, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& type : c.NoteTypes) items.push_back({type.Type, "", ""});
    add(ContributionKind::kNoteTypes, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& theme : c.Themes) items.push_back({Or(theme.Name, theme.ID), theme.ID, ""});
    add(ContributionKind::kThemes, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    // The detail is the first non-empty one of command, view and submenu, and stays empty when a
    // slot has none.
    for (const auto& slot : c.Slots) items.push_back({slot.Slot, Or(slot.Command, Or(slot.View, slot.Submenu)), ""});
    add(ContributionKind::kSlots, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& listener : c.Listeners) items.push_back({listener.Name, GetListenerPort(listener), ""});
    add(ContributionKind::kListeners, std::move(items));
  }
  add(ContributionKind::kViewCapabilities, Texts(c.ViewCapabilities));
  {
    std::vector<ContributionItem> items;
    for (const auto& drop : c.DropHandlers) items.push_back({Join(drop.Types), "", ""});
    add(ContributionKind::kDropHandlers, std::move(items));
  }
  add(ContributionKind::kFrameOrigins, Texts(c.FrameOrigins));
  {
    std::vector<ContributionItem> items;
    for (const auto& type : c.ConnectionTypes) items.push_back({Or(type.Title, type.ID), type.ID, ""});
    add(ContributionKind::kConnectionTypes, std::move(items));
  }
  {
    std::vector<ContributionItem> items;
    for (const auto& op : c.Operations) items.push_back({Or(op.Title, op.Name), op.Name, ""});
    add(ContributionKind::kOperations, std::move(items));
  }
  // From here on the sections come from the manifest itself rather than from its Contributes part.
  add(ContributionKind::kPermissions, Texts(m.Permissions));
  {
    std::vector<ContributionItem> items;
    for (const auto& dep : m.Dependencies) items.push_back({dep.ID, dep.Kind, ""});
    add(ContributionKind::kDependencies, std::move(items));
  }
  add(ContributionKind::kServices, Texts(m.Services));
  add(ContributionKind::kCapabilities, Texts(m.Capabilities));
  add(ContributionKind::kActivationEvents, Texts(m.ActivationEvents));
  return sections;
}

QUORL_DEFINE_ERROR(ErrInvalidHealthItem, kInvalidArgument, "invalid health item")

base::Error CheckHealthKey(std::string_view key) {
  // Length goes first and counts bytes, so an overlong key gets this message even when its
  // characters are wrong too. A key that passes the check below is ASCII, where bytes and
  // characters agree.
  if (key.size() > kMaxHealthKeyBytes) {
    return base::Errorf("%w: the key %q is longer than %d characters", ErrInvalidHealthItem(), key,
                        static_cast<int>(kMaxHealthKeyBytes));
  }
  // The empty test must precede key[0], since an empty view has no first character.
  bool valid = !key.empty() && key[0] >= 'a' && key[0] <= 'z';
  // valid can only turn false here, so one bad byte anywhere rejects the key; "my_key" fails on
  // the underscore.
  for (char c : key) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!valid) {
    return base::Errorf("%w: the key %q is not lowercase letters, digits and hyphens starting with a letter",
                        ErrInvalidHealthItem(), key);
  }
  return {};
}

// Keys are compared whole and by exact case. They also satisfy CheckHealthKey, so a caller that
// must keep them apart has to ask here.
bool IsCoreHealthKey(std::string_view key) {
  return key == "start" || key == "configure" || key == "search" || key == kExitHealthKey || key == kDownloadHealthKey;
}

// Stops at the first broken rule. The key goes first because the later messages quote it to name
// the item. Detail may be empty, text may not.
base::Error CheckHealthItem(const HealthItem& item) {
  if (auto err = CheckHealthKey(item.Key)) return err;
  // Naming the accepted severities makes every other value fail, kOk included.
  if (item.Severity != Severity::kWarning && item.Severity != Severity::kError) {
    return base::Errorf("%w: the item %q has no severity", ErrInvalidHealthItem(), item.Key);
  }
  if (item.Text.empty()) return base::Errorf("%w: the item %q has no text", ErrInvalidHealthItem(), item.Key);
  // Counted in characters, not bytes: 120 characters of three bytes each, 360 bytes in all, still
  // fit.
  if (base::RuneCount(item.Text) > kMaxHealthText) {
    return base::Errorf("%w: the text of the item %q is longer than %d characters", ErrInvalidHealthItem(), item.Key,
                        static_cast<int>(kMaxHealthText));
  }
  if (base::RuneCount(item.Detail) > kMaxHealthDetail) {
    return base::Errorf("%w: the detail of the item %q is longer than %d characters", ErrInvalidHealthItem(),
                        item.Key, static_cast<int>(kMaxHealthDetail));
  }
  return {};
}

}  // namespace quorl::core::kernel::domain::plugin
