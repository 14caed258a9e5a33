/*
 * Runs a plugin command after checking that the plugin has a backend, that the command exists,
 * that its condition does not rule out the target, and that the arguments fit the declaration.
 * Execute drives these steps in that order and stops at the first failure, before the plugin is
 * called. Arguments are normalised last, because NormalizeArguments relies on values that
 * CheckArguments has accepted. The condition is judged on values gathered from the path, the note
 * and the configuration; what is not supplied stays unknown.
 */
#include "core/kernel/usecase/command/run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ranges>

namespace quorl::core::kernel::usecase::command {

QUORL_DEFINE_ERROR(ErrNoTextVersions, kFailedPrecondition, "the window has no text versions")

namespace {

// The accepted spellings of a boolean, shared by the check and the normalising. The match is
// exact: "yes" and "tRUE" are in neither list.
constexpr std::string_view kTrueForms[] = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::string_view kFalseForms[] = {"0", "f", "F", "FALSE", "false", "False"};

bool IsOneOf(std::string_view value, std::span<const std::string_view> forms) {
  return std::ranges::find(forms, value) != forms.end();
}

bool Names(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool NamesVersion(const std::vector<std::string>& names) {
  return std::ranges::any_of(names, [](const std::string& n) { return n.starts_with("version."); });
}

}  // namespace

bool IsOfType(std::string_view type, std::string_view value) {
  if (type == "boolean") return IsOneOf(value, kTrueForms) || IsOneOf(value, kFalseForms);
  // Types other than "boolean" and "number" accept any value.
  if (type != "number") return true;
  // A 64-bit float in decimal or hexadecimal notation, or the words for
  // infinity and not-a-number; nothing around it, no overflow.
  if (value.empty() || std::isspace(static_cast<unsigned char>(value.front())) ||
      value.find('(') != std::string_view::npos) {
    return false;
  }
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string text(value);
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE could
  // be taken for this one.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: for "12px" parsing stops after 2 of 4 characters, and the
  // value is refused.
  if (end != text.c_str() + text.size()) return false;
  // ERANGE can also mean a result too small, so infinity is tested as well: "1e999" is refused,
  // "1e-999" passes, and the word "inf" passes because it is no range error.
  return !(errno == ERANGE && std::isinf(parsed));
}

base::Result<void> CheckArguments(bool hasItems, const manifest::Command& command, const CommandCall& call) {
  // std::map keeps the names in byte order.
  for (const auto& [name, value] : call.Arguments) {
    // The host adds this argument itself, so a command with items need not declare it. Without
    // items it is checked like the others.
    if (hasItems && name == kVersionIDArgument) continue;
    auto declared = command.GetArgument(name);
    if (!declared) {
      return base::Fail(base::Errorf("%w: %s takes no argument %q", ErrBadArguments(), command.ID, name));
    }
    if (!IsOfType(declared->Type, value)) {
      return base::Fail(
          base::Errorf("%w: %s is a %s, and %q is none", ErrBadArguments(), declared->Name, declared->Type, value));
    }
  }
  for (const auto& argument : command.Arguments) {
    // Only presence counts here: a required text argument given as "" passes.
    if (argument.IsRequired && !call.Arguments.contains(argument.Name)) {
      return base::Fail(base::Errorf("%w: %s needs %s", ErrBadArguments(), command.ID, argument.Name));
    }
  }
  return base::Ok();
}

// Call it after CheckArguments, since a boolean outside the true forms becomes "false" here,
// whatever it says. "T" becomes "true" and "0" becomes "false"; undeclared names, such as the
// version id, pass through as they are.
std::map<std::string, std::string> NormalizeArguments(const manifest::Command& command, const CommandCall& call) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : call.Arguments) {
    auto declared = command.GetArgument(name);
    if (declared && declared->Type == "boolean") {
      out[name] = IsOneOf(value, kTrueForms) ? "true" : "false";
    } else {
      out[name] = value;
    }
  }
  return out;
}

base::Result<void> Run::CheckPath(const base::Context& ctx, const Vault& vault, bool toleratesMissing,
                                  const manifest::Command& command, const std::string& path) const {
  auto condition = ports_.conditions->Parse(command.When);
  if (!condition) return base::Fail(base::Errorf("%w: %s: %w", ErrBadArguments(), command.ID, condition.error()));
  const auto names = condition->ListNames();
  if (NamesVersion(names) && path.empty()) {
    return base::Fail(base::Errorf("%w: %s needs a file", ErrBadArguments(), command.ID));
  }
  const std::string contentType = ports_.types != nullptr ? ports_.types->GetContentType(path) : std::string();
  auto values = domain::plugin::NewTargetValues(path, false, contentType);
  // The note is read only when the condition names its type or properties, so other commands cost
  // no read.
  if (values.IsNote() && (Names(names, "target.noteType") || Names(names, "target.properties")) &&
      ports_.notes != nullptr) {
    auto note = ports_.notes->Execute(ctx, vault, path);
    if (note) {
      values = values.WithNote(note->Type, domain::plugin::ObjectMembers(note->Properties));
    } else if (toleratesMissing && base::Is(note.error(), base::ErrNotExist())) {
      // A missing note is judged as one with no type and no properties, which differs from leaving
      // them unknown.
      values = values.WithNote("", {});
    } else {
      return base::Fail(base::Errorf("read the note %s: %w", path, note.error()));
    }
  }
  if (Names(names, "config") && ports_.config != nullptr) {
    values = values.With({{"config", when::ValueFromJson(ports_.config->GetWhenConfig())}});
  }
  // Only a definite no refuses the call. Version variables are not supplied here, so a condition
  // that hangs on them can stay unknown and pass.
  if (values.Evaluate(*condition) == when::Result::kFalse) {
    return base::Fail(base::Errorf("%w: %s is not available over %q, as its condition %q does not hold there",
                                   ErrBadArguments(), command.ID, path, command.When));
  }
  return base::Ok();
}

base::Result<void> Run::CheckCall(const base::Context& ctx, const Vault& vault, const manifest::Command& command,
                                  const CommandCall& call) const {
  // A single path must have a readable note if the condition asks for one; in a list of paths a
  // missing note is tolerated.
  if (call.Paths.empty()) {
    if (auto checked = CheckPath(ctx, vault, false, command, call.Path); !checked) return checked;
  }
  for (const auto& path : call.Paths) {
    if (auto checked = CheckPath(ctx, vault, true, command, path); !checked) return checked;
  }
  bool hasItems = false;
  if (auto condition = ports_.conditions->Parse(command.When)) hasItems = condition->HasItems();
  return CheckArguments(hasItems, command, call);
}

base::Result<CommandResult> Run::Execute(const base::Context& ctx, const Vault& vault,
                                         const CommandCall& call) const {
  const auto candidates =
      call.Command == kCreateTextCommand ? ports_.commands->ListHandlers() : ports_.commands->ListCommands();
  const auto unknown = [&] {
    return base::Fail(base::Errorf("%w: %s of %s", ErrUnknownCommand(), call.Command, call.PluginID));
  };
  // A plugin with only a front-end has nothing to run here, so its commands are answered as
  // unknown.
  if (!ports_.commands->GetParts(call.PluginID).HasBackend) return unknown();
  auto found = std::ranges::find_if(candidates, [&](const CommandEntry& entry) {
    return entry.PluginID == call.PluginID && entry.Command.ID == call.Command;
  });
  if (found == candidates.end()) return unknown();
  if (auto checked = CheckCall(ctx, vault, found->Command, call); !checked) return base::Fail(checked.error());
  // Works on a copy because the caller's call is const; the plugin receives the normalised
  // arguments.
  CommandCall normalized = call;
  normalized.Arguments = NormalizeArguments(found->Command, call);
  return ports_.runs->RunCommand(ctx, normalized);
}

}  // namespace quorl::core::kernel::usecase::command
