/*
 * Filters what plugins contribute, turns it into the page's listing and items, and routes the runs
 * the page asks for. Commands, handlers, slots and key bindings all pass through Keep with Counts
 * as the test, so the listing and the lookup for a run agree on which plugins take part. HasItems
 * ties the rest together: it sets the flag in the listing, decides whether ListItems asks for
 * versions, and makes RunCommand choose between the version items and the plain runner.
 */
#include "core/kernel/usecase/command/list.h"

#include <algorithm>

#include "core/kernel/usecase/textversion/versions.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::usecase::command {

// A plugin with only a front-end counts here, so its commands are listed, while Execute drops them
// because it also needs a backend.
bool List::Counts(const std::string& pluginID) const {
  const Parts parts = commands_->GetParts(pluginID);
  return !parts.IsSuspended && (parts.HasBackend || parts.HasFrontend);
}

template <typename Entry>
static std::vector<Entry> Keep(std::vector<Entry> entries, const std::function<bool(const std::string&)>& counts) {
  // The entries that stay keep their order. The test runs per entry, so a plugin with five
  // commands is looked up five times.
  std::erase_if(entries, [&](const Entry& entry) { return !counts(entry.PluginID); });
  return entries;
}

std::vector<CommandEntry> List::ExecuteAll() const {
  return Keep(commands_->ListCommands(), [this](const std::string& id) { return Counts(id); });
}

std::vector<CommandEntry> List::Execute() const {
  return Keep(ExecuteAll(), [this](const std::string& id) { return commands_->GetParts(id).HasBackend; });
}

std::vector<CommandEntry> List::ExecuteHandlers() const {
  return Keep(commands_->ListHandlers(), [this](const std::string& id) { return Counts(id); });
}

std::vector<SlotEntry> List::ExecuteSlots() const {
  return Keep(commands_->ListSlots(), [this](const std::string& id) { return Counts(id); });
}

std::vector<KeybindingEntry> List::ExecuteKeybindings() const {
  return Keep(commands_->ListKeybindings(), [this](const std::string& id) { return Counts(id); });
}

bool List::HasItems(const manifest::Command& command) const {
  auto condition = conditions_->Parse(command.When);
  return !condition || condition->HasItems();
}

std::optional<CommandEntry> List::FindEntry(const std::string& pluginID, const std::string& command) const {
  // Create-text contributions are kept as handlers, apart from the commands, so the command's name
  // decides which list is searched.
  const auto entries = command == kCreateTextCommand ? ExecuteHandlers() : ExecuteAll();
  for (const auto& entry : entries) {
    if (entry.PluginID == pluginID && entry.Command.ID == command) return entry;
  }
  return std::nullopt;
}

std::map<std::string, std::string> ListContentTypes(const ContentTypeTable& types) {
  std::map<std::string, std::string> out;
  // The table is asked about file names, so an extension such as "md" is looked up as "file.md".
  for (const auto& extension : types.ListExtensions("*/*")) out[extension] = types.GetContentType("file." + extension);
  return out;
}

Listing ListCommands::Execute() const {
  Listing listing;
  for (auto& entry : list_->ExecuteAll()) {
    // Read before the entry is moved into the listing: a braced list is evaluated from left to
    // right, so asking inside it would read a command already moved from.
    const bool hasItems = list_->HasItems(entry.Command);
    listing.Commands.push_back({std::move(entry), hasItems});
  }
  listing.Slots = list_->ExecuteSlots();
  listing.Keybindings = list_->ExecuteKeybindings();
  for (auto& entry : list_->ExecuteHandlers()) {
    const bool hasItems = list_->HasItems(entry.Command);
    listing.Handlers.push_back({std::move(entry), hasItems});
  }
  if (types_ != nullptr) listing.ContentTypeByExtension = ListContentTypes(*types_);
  return listing;
}

// The title is the plugin's own non-empty label for the kind, else the kind itself, else "text".
// The detail joins the plugin's name, or its id if it has no name, with the creation date, and
// leaves out whichever is empty.
Item ListItems::ToItem(const VersionItem& version) const {
  const Parts parts = list_->Commands()->GetParts(version.PluginID);
  std::string title = version.Kind;
  if (auto it = parts.TextKinds.find(version.Kind); it != parts.TextKinds.end() && !it->second.empty()) {
    title = it->second;
  }
  if (title.empty()) title = "text";
  // Added after the fallback, so a live version without a kind reads "text (current)".
  if (version.IsLive) title += " (current)";
  std::string detail = parts.Name.empty() ? version.PluginID : parts.Name;
  if (!version.CreateTime.IsZero()) {
    // The first ten characters of an RFC 3339 time are its date, YYYY-MM-DD.
    const std::string date = version.CreateTime.ToRFC3339().substr(0, 10);
    detail = detail.empty() ? date : detail + " · " + date;
  }
  return Item{version.Version, std::move(title), std::move(detail)};
}

std::vector<ItemList> ListItems::Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                                         const std::vector<CommandID>& ids) const {
  // The contributions are read once for the whole request, not once per id:
  // each read walks every switched-on plugin's manifest.
  std::optional<std::vector<CommandEntry>> commands, handlers;
  // An unset optional means "not read yet" and an empty vector "read, nothing there", so an empty
  // list is not read again for the next id.
  const auto find = [&](const CommandID& id) -> std::optional<CommandEntry> {
    auto& entries = id.Command == kCreateTextCommand ? handlers : commands;
    if (!entries) entries = id.Command == kCreateTextCommand ? list_->ExecuteHandlers() : list_->ExecuteAll();
    for (const auto& entry : *entries) {
      if (entry.PluginID == id.PluginID && entry.Command.ID == id.Command) return entry;
    }
    return std::nullopt;
  };
  std::vector<ItemList> lists;
  for (const auto& id : ids) {
    // Starts as an empty success: a known command without items matches no branch below and so
    // answers an empty list, not an error.
    base::Result<std::vector<VersionItem>> versions = std::vector<VersionItem>{};
    // The host's own delete command has no plugin id. It is answered before the lookup, needs no
    // plugin entry and offers the versions unfiltered.
    if (id.PluginID.empty() && id.Command == kDeleteVersionCommand) {
      versions = versions_->ListEveryVersion(ctx, vault, path);
    } else if (auto entry = find(id); !entry) {
      versions = base::Fail(base::Errorf("%w: %s of %s", ErrUnknownCommand(), id.Command, id.PluginID));
    } else if (list_->HasItems(entry->Command)) {
      versions = versions_->ListVersionItems(ctx, vault, path, *entry);
    }
    if (!versions) {
      lists.push_back({id, base::Fail(versions.error())});
      continue;
    }
    std::vector<Item> items;
    for (const auto& version : *versions) items.push_back(ToItem(version));
    lists.push_back({id, std::move(items)});
  }
  return lists;
}

// An invalid version id also becomes a bad argument, with both errors kept in the chain; other
// errors pass unchanged.
static base::Error WrapNotValid(const base::Error& err) {
  if (base::Is(err, textversion::ErrInvalidVersion())) return base::Errorf("%w: %w", ErrBadArguments(), err);
  return err;
}

base::Result<CommandResult> RunCommand::DeleteVersion(const base::Context& ctx, const Vault& vault,
                                                      const CommandCall& call) const {
  if (call.ItemID.empty()) {
    return base::Fail(base::Errorf("%w: %s deletes the version its item names", ErrBadArguments(), call.Command));
  }
  if (auto deleted = versions_->DeleteVersion(ctx, vault, call.Path, call.ItemID); !deleted) {
    return base::Fail(WrapNotValid(deleted.error()));
  }
  return CommandResult{};
}

base::Result<void> CheckOpenedPath(std::string_view path) {
  if (path.empty()) return base::Ok();
  bool escapes = path.front() == '/' || path.find('\\') != std::string_view::npos;
  // The bound includes path.size() so that a trailing slash is caught: in "a/" the first part is
  // "a", start becomes 2, and the empty part there fails the path. For "a/b" start ends at 4, past
  // the size of 3, and the loop stops.
  for (size_t start = 0; !escapes && start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const auto part = path.substr(start, slash - start);
    escapes = part.empty() || part == "." || part == "..";
    start = slash + 1;
  }
  if (escapes) return base::Fail(base::Errorf("%q is no vault path", path));
  return shared::note::domain::CheckPath(path);
}

base::Result<CommandResult> RunCommand::Execute(const base::Context& ctx, const Vault& vault,
                                                const CommandCall& call) const {
  auto result = Dispatch(ctx, vault, call);
  if (result) {
    // The path is known only once the command has answered, so an error from here does not mean
    // that nothing ran.
    if (auto checked = CheckOpenedPath(result->OpenedPath); !checked) {
      return base::Fail(base::Errorf("%s opened a path the window does not open: %w", call.Command, checked.error()));
    }
  }
  return result;
}

base::Result<CommandResult> RunCommand::Dispatch(const base::Context& ctx, const Vault& vault,
                                                 const CommandCall& call) const {
  if (call.PluginID.empty() && call.Command == kDeleteVersionCommand) return DeleteVersion(ctx, vault, call);
  auto entry = list_->FindEntry(call.PluginID, call.Command);
  // A condition that does not compile also counts as having items, so with an item id such a call
  // goes to the version items, not to the runner.
  if (entry && list_->HasItems(entry->Command)) {
    if (call.ItemID.empty()) {
      return base::Fail(base::Errorf("%w: %s runs over an item it offers", ErrBadArguments(), call.Command));
    }
    auto ran = versions_->RunVersionItem(ctx, vault, call.Path, *entry, call.ItemID);
    if (!ran) return base::Fail(WrapNotValid(ran.error()));
    return ran;
  }
  // A call whose entry was not found comes here too and is left to the runner's own lookup.
  return run_->Execute(ctx, vault, call);
}

}  // namespace quorl::core::kernel::usecase::command
