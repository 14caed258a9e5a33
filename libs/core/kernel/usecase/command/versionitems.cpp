/*
 * Offers a file's text versions as the items of a command, and runs or deletes the one chosen.
 * Listing finds the versions together with the live one, then keeps those for which the command's
 * condition holds. Running lists again before it hands the call to the runner, so the same
 * condition governs what is offered and what is run.
 */
#include "core/kernel/usecase/command/versionitems.h"

#include <algorithm>

#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::usecase::command {


namespace {

VersionItem ToItem(const textversion::TextVersion& version, const std::optional<textversion::TextVersion>& live) {
  const auto id = version.GetID();
  // IsLive compares ids; with no live version it is false for each item.
  return VersionItem{id.str(), version.Kind.str(), live && live->GetID() == id, version.PluginID,
                     version.CreateTime};
}

}  // namespace

base::Result<std::vector<VersionItem>> TextVersionItems::ListVersionItems(const base::Context& ctx,
                                                                          const Vault& vault,
                                                                          const std::string& path,
                                                                          const CommandEntry& entry) const {
  auto condition = p_.conditions->Parse(entry.Command.When);
  if (!condition) return base::Fail(condition.error());
  // A command that reads no version offers nothing, and nothing is read.
  if (!condition->HasItems()) return std::vector<VersionItem>{};
  auto found = p_.findLive->FindLive(ctx, vault, path);
  if (found.Err) return base::Fail(found.Err);
  // The window's, the platform's and the note's variables stay unknown.
  const auto target = domain::plugin::NewTargetValues(
      path, false, p_.types != nullptr ? p_.types->GetContentType(path) : std::string());
  std::vector<VersionItem> items;
  for (const auto& version : found.Value.Versions) {
    VersionItem item = ToItem(version, found.Value.Live);
    // Only a definite yes offers a version. This is stricter than Run::CheckPath, which lets an
    // unknown result pass: a condition that also needs the note's type may stay unknown here and
    // then offers nothing.
    if (target.WithVersion(item.Kind, item.IsLive).Evaluate(*condition) == when::Result::kTrue) {
      items.push_back(std::move(item));
    }
  }
  return items;
}

base::Result<std::vector<VersionItem>> TextVersionItems::ListEveryVersion(const base::Context& ctx,
                                                                          const Vault& vault,
                                                                          const std::string& path) const {
  auto found = p_.findLive->FindLive(ctx, vault, path);
  if (found.Err) return base::Fail(found.Err);
  std::vector<VersionItem> items;
  // No condition is applied, so this list can hold versions that a command's own list leaves out.
  for (const auto& version : found.Value.Versions) items.push_back(ToItem(version, found.Value.Live));
  return items;
}

base::Result<CommandResult> TextVersionItems::RunVersionItem(const base::Context& ctx, const Vault& vault,
                                                             const std::string& path, const CommandEntry& entry,
                                                             const std::string& version) const {
  auto items = ListVersionItems(ctx, vault, path, entry);
  if (!items) return base::Fail(items.error());
  // The id must be among the items offered now, so a version that has gone or no longer fits since
  // the page listed it is refused. RunCommand recognises ErrInvalidVersion and reports it as a bad
  // argument.
  if (std::ranges::none_of(*items, [&](const VersionItem& item) { return item.Version == version; })) {
    return base::Fail(base::Errorf("%w: %s of %s offers no version %q over %s", textversion::ErrInvalidVersion(),
                                   entry.Command.ID, entry.PluginID, version, path));
  }
  CommandCall call;
  call.PluginID = entry.PluginID;
  call.Command = entry.Command.ID;
  call.Path = path;
  // The chosen id travels as an argument. CheckArguments accepts it undeclared because a command
  // that gets this far has items.
  call.Arguments = {{std::string(kVersionIDArgument), version}};
  return p_.run->Execute(ctx, vault, call);
}

base::Result<void> TextVersionItems::DeleteVersion(const base::Context& ctx, const Vault& vault,
                                                   const std::string& path, const std::string& version) const {
  return p_.deleteVersion->DeleteVersion(ctx, vault, path, textversion::TextVersionID(version));
}

}  // namespace quorl::core::kernel::usecase::command
