// Slot entries, submenus and the argument values passed to commands.
#include <set>
#include <tuple>

#include <re2/re2.h>

#include "base/format.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/manifest/vocabulary.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {


// One row for each pair of command and argument, so a command with two arguments takes two rows.
// The views point at string literals, which live as long as the program.
struct AppArgument {
  std::string_view Command;
  std::string_view Name;
  std::vector<std::string_view> Allowed;  // empty: any value
};

// The table is built on first use and stays in place, so a pointer to one of its rows remains
// valid after the call.
const std::vector<AppArgument>& AppArguments() {
  static const std::vector<AppArgument> table = {
      {"app:file.open", "placement", {"current", "split"}},
      {"app:file.reveal", "kind", {}},
      {"app:settings.open", "plugin", {}},
      {"app:settings.open", "setting", {}},
  };
  return table;
}

// Words may be joined by a dot, colon or hyphen, one at a time: "a.b-c" matches, while "a..b" and
// "A.b" do not.
const RE2& LowercaseWordsPattern() {
  static const RE2 re(R"([a-z][a-z0-9]*([.:-][a-z0-9]+)*)");
  return re;
}
const RE2& IconPattern() {
  static const RE2 re(R"([a-z][a-z0-9]*(-[a-z0-9]+)*)");
  return re;
}
// At least one dot is needed, so "editor" fails and "editor.insertLink" matches. Each word starts
// in lowercase but may hold capitals later.
const RE2& SubmenuPattern() {
  static const RE2 re(R"([a-z][a-zA-Z0-9]*(\.[a-z][a-zA-Z0-9]*)+)");
  return re;
}

// Puts the slot sentinel in front of each issue and keeps their order. The value checks below
// leave it out, so they can also serve callers outside the slot checks.
Issues Wrap(Issues in) {
  for (base::Error& e : in) e = base::Errorf("%w: %w", ErrInvalidSlotEntry(), e);
  return in;
}

// Reports an entry that places a view or submenu and still holds values; kind is the word used in
// the message.
Issues ListUnplacedValuesIssues(std::string_view kind, const std::string& target, const SlotEntry& e) {
  if (e.Values.empty()) return {};
  return {base::Errorf("%w: %s %q holds values, and only a command takes them", ErrInvalidSlotEntry(), kind, target)};
}

Issues ListSubmenuIssues(const SlotEntry& e) {
  Issues out;
  // A name gets one issue at most: only a well-formed name is compared with the window's own
  // slots. Title and icon are checked in either case.
  if (!RE2::FullMatch(e.Submenu, SubmenuPattern())) {
    out.push_back(base::Errorf("%w: submenu %q is not words joined by dots", ErrInvalidSlotEntry(), e.Submenu));
  } else if (std::find(std::begin(kWindowSlots), std::end(kWindowSlots), e.Submenu) != std::end(kWindowSlots)) {
    out.push_back(base::Errorf("%w: submenu %q is named as a slot of the window", ErrInvalidSlotEntry(), e.Submenu));
  }
  // A submenu must bring a title, whereas an entry for a command may leave it empty.
  if (IsBlank(e.Title)) out.push_back(base::Errorf("%w: submenu %q has no title", ErrInvalidSlotEntry(), e.Submenu));
  if (!e.Icon.empty() && !RE2::FullMatch(e.Icon, IconPattern())) {
    out.push_back(base::Errorf("%w: submenu %q has icon %q, which is not lowercase words joined by hyphens",
                               ErrInvalidSlotEntry(), e.Submenu, e.Icon));
  }
  return out;
}

Issues ListSlotCommandIssues(const std::map<std::string, const Command*>& commands, const SlotEntry& e) {
  Issues out;
  auto own = commands.find(e.Command);
  // A command the manifest declares is accepted by the id it is declared under; any other must be
  // written as a full id.
  if (own == commands.end() && !IsFullCommandID(e.Command)) {
    out.push_back(base::Errorf("%w: command %q is neither declared by the manifest nor the full id of a command",
                               ErrInvalidSlotEntry(), e.Command));
  }
  // An empty title passes, but one made only of spaces is reported.
  if (!e.Title.empty() && IsBlank(e.Title)) {
    out.push_back(base::Errorf("%w: command %q has a blank title", ErrInvalidSlotEntry(), e.Command));
  }
  if (!e.Icon.empty() && !RE2::FullMatch(e.Icon, IconPattern())) {
    out.push_back(base::Errorf("%w: command %q has icon %q, which is not lowercase words joined by hyphens",
                               ErrInvalidSlotEntry(), e.Command, e.Icon));
  }
  // Values for an own command are checked against its declared arguments. Everything else takes
  // the foreign path, where only ids starting with "app:" are looked at, so an unknown short id
  // gives no second issue about its values.
  Append(out, own != commands.end() ? ListSlotValueIssues(e.Command, e.Values, *own->second)
                                    : ListForeignValueIssues(e.Command, e.Values));
  return out;
}

// Lists what is wrong within one entry; clashes between entries are found in ListSlotIssues. The
// first field set among Command, View and Submenu decides which checks run, and ListSlotIssues
// picks the target in the same order, so change both together.
Issues ListSlotEntryIssues(const std::map<std::string, const Command*>& commands, const SlotEntry& e) {
  Issues out;
  if (IsBlank(e.Slot)) out.push_back(base::Errorf("%w: an entry has no slot", ErrInvalidSlotEntry()));
  if (HasSurroundingSpace(e.Group)) {
    out.push_back(base::Errorf("%w: group %q has surrounding space", ErrInvalidSlotEntry(), e.Group));
  }
  if (auto parsed = ParseWhen(e.When); !parsed) {
    out.push_back(base::Errorf("%w: when %q: %w", ErrInvalidSlotEntry(), e.When, parsed.error()));
  }
  if (!e.Command.empty()) {
    Append(out, ListSlotCommandIssues(commands, e));
  } else if (!e.View.empty()) {
    Append(out, ListUnplacedValuesIssues("view", e.View, e));
    if (!RE2::FullMatch(e.View, LowercaseWordsPattern())) {
      out.push_back(base::Errorf("%w: view %q is not lowercase words", ErrInvalidSlotEntry(), e.View));
    }
  } else if (!e.Submenu.empty()) {
    Append(out, ListUnplacedValuesIssues("submenu", e.Submenu, e));
    Append(out, ListSubmenuIssues(e));
  } else {
    out.push_back(
        base::Errorf("%w: the entry in %q places no command, view or submenu", ErrInvalidSlotEntry(), e.Slot));
  }
  return out;
}

}  // namespace

// Turns the values into one text that is equal for equal maps, for use in the placement key. {a:
// 1, b: 2} gives "a"="1"&"b"="2" with the quotes included, so a value that itself holds & or =
// cannot pass for two pairs. An empty map gives an empty key.
std::string GetValuesKey(const std::map<std::string, std::string>& values) {
  std::string key;
  for (const auto& [k, v] : values) {  // std::map keeps byte order
    if (!key.empty()) key += '&';
    key += base::Sprintf("%q=%q", k, v);
  }
  return key;
}

// Only argument names are compared with the declaration; the values themselves are not judged
// here.
Issues DeclaredValueIssues(const std::string& command, const std::map<std::string, std::string>& values,
                           const Command& declared) {
  Issues out;
  for (const auto& [name, value] : values) {
    if (!declared.GetArgument(name)) {
      out.push_back(base::Errorf("values of command %q name the argument %q, which the command does not declare",
                                 command, name));
    }
  }
  return out;
}

// Checks both the name and, where the row lists allowed values, the value. For "app:file.open"
// with placement "left" the message ends in "is not one of current, split". An argument without a
// row is reported as not taken.
Issues AppValueIssues(const std::string& command, const std::map<std::string, std::string>& values) {
  Issues out;
  for (const auto& [name, value] : values) {
    const AppArgument* arg = nullptr;
    for (const AppArgument& a : AppArguments()) {
      if (a.Command == command && a.Name == name) arg = &a;
    }
    if (!arg) {
      out.push_back(base::Errorf("values of command %q name the argument %q, which the command does not take", command,
                                 name));
    } else if (!arg->Allowed.empty() &&
               std::find(arg->Allowed.begin(), arg->Allowed.end(), value) == arg->Allowed.end()) {
      std::string allowed;
      for (std::string_view a : arg->Allowed) allowed += (allowed.empty() ? "" : ", ") + std::string(a);
      out.push_back(base::Errorf("value %q of the argument %q of command %q is not one of %s", value, name, command,
                                 allowed));
    }
  }
  return out;
}

Issues ListSlotValueIssues(const std::string& command, const std::map<std::string, std::string>& values,
                           const Command& declared) {
  return Wrap(DeclaredValueIssues(command, values, declared));
}

Issues ListForeignValueIssues(const std::string& command, const std::map<std::string, std::string>& values) {
  // Values passed to another plugin's command are that plugin's business.
  if (values.empty() || !command.starts_with("app:")) return {};
  return Wrap(AppValueIssues(command, values));
}

Issues ListSlotIssues(const Manifest& m) {
  auto commands = IndexCommands(m);
  Issues out;
  // The values are part of the key, so one slot may hold "app:file.open" twice, once with
  // placement current and once with split. Only a repeat with the same slot, target and values
  // counts as placed twice.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> placements;
  std::set<std::string> submenus;
  std::set<std::string> viewSlots;
  for (const SlotEntry& e : m.Contributes.Slots) {
    Append(out, ListSlotEntryIssues(commands, e));
    std::string kind, target;
    if (!e.Command.empty()) {
      kind = "command", target = e.Command;
    } else if (!e.View.empty()) {
      kind = "view", target = e.View;
    } else if (!e.Submenu.empty()) {
      kind = "submenu", target = e.Submenu;
    }
    // An entry that places nothing was already reported by the entry checks and has no placement
    // to compare.
    if (!kind.empty()) {
      auto placement = std::make_tuple(e.Slot, kind, target, GetValuesKey(e.Values));
      if (placements.contains(placement)) {
        out.push_back(
            base::Errorf("%w: %s %q is placed twice in %q", ErrInvalidSlotEntry(), kind, target, e.Slot));
      }
      placements.insert(std::move(placement));
    }
    // Submenus are tracked over the whole manifest, not by slot, so the same submenu in two
    // different slots is reported here even though the placements differ.
    if (!e.Submenu.empty()) {
      if (submenus.contains(e.Submenu)) {
        out.push_back(base::Errorf("%w: submenu %q is declared twice", ErrInvalidSlotEntry(), e.Submenu));
      }
      submenus.insert(e.Submenu);
    }
    // These two slots take a single view each; other slots may hold several. The same view placed
    // twice in one of them gives both this issue and the one about the repeated placement.
    if (!e.View.empty() && (e.Slot == "titleBar" || e.Slot == "statusBar")) {
      if (viewSlots.contains(e.Slot)) {
        out.push_back(base::Errorf("%w: the window slot %q holds one view, and the plugin places two",
                                   ErrInvalidSlotEntry(), e.Slot));
      }
      viewSlots.insert(e.Slot);
    }
  }
  return out;
}

}  // namespace issues

// Gives the issues without the slot sentinel that ListSlotValueIssues adds.
std::vector<base::Error> ListDeclaredValueIssues(const std::string& command,
                                                 const std::map<std::string, std::string>& values,
                                                 const Command& declared) {
  return issues::DeclaredValueIssues(command, values, declared);
}

// The caller must pass only commands of the app. The check for the "app:" prefix sits in
// ListForeignValueIssues, and here an id that is not in the table has each of its values reported.
std::vector<base::Error> ListAppValueIssues(const std::string& command,
                                            const std::map<std::string, std::string>& values) {
  return issues::AppValueIssues(command, values);
}

}  // namespace quorl::plugin::catalog::manifest
