// The contribution checks as tables of small manifests.
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifest/testing/issue_table.h"
#include "plugin/catalog/when/when.h"

namespace quorl::plugin::catalog::manifest {
namespace {

using shared::note::domain::ErrInvalidContentType;

using testing::Case;
using testing::Want;

// Drives the manifest's contribution checks by editing one small manifest per case and comparing
// the issues reported with an expected list of messages and error kinds. The tables share a base
// manifest that has an id, a name, a version and a frontend, and each case's lambda changes just
// the parts it is about before the checks run. An expected list is complete, so a case also shows
// which issues must stay away, and an empty list means the edit is accepted. The later tests call
// helpers directly: path, content type and connection id checks, the profile built from a note
// type, and the lookups on a manifest.
Manifest ValidWithFrontend() {
  Manifest m;
  m.ID = "org.example.sample";
  m.Name = "Sample";
  m.Version = "1.0.0";
  m.Frontend = Frontend{};
  return m;
}

// Cases depend on starting from an unedited base. The handlers case, for one, removes the frontend
// and leaves bad handlers behind, yet the triggers case after it expects none of those issues. The
// base has a frontend and no backend, so a case about views needs no setup, a case about a missing
// frontend resets it, and cases with triggers, search functions or connection types set
// Backend.Entrypoint first, to keep an unrelated issue out of their lists.
void RunContributionTable(const std::vector<Case>& cases) { testing::RunTable(ValidWithFrontend(), cases); }

// The compile error of the condition "x", which names no variable.
const std::string kWhenX = "\"x\": ERROR: <input>:1:1: undeclared reference to 'x' (in container '')\n | x\n | ^";

// Fills in a usable title so that a command built here raises no title issue of its own. A case
// that needs a blank title, a permission or a condition sets that field on the stored command
// afterwards, by index into Commands.
Command Cmd(std::string id, std::vector<CommandArgument> args = {}) {
  return Command{.ID = std::move(id), .Title = "Title", .Arguments = std::move(args)};
}

// A command whose id is malformed is not also compared for duplicates: "Bad" twice gives the same
// id issue twice, while the well-formed "note.open" twice gives one duplicate issue. A change that
// records ids before checking their shape would add a third issue to the first case.
TEST(CommandChecksTest, Table) {
  RunContributionTable({
      {"bad id twice gives no duplicate",
       [](Manifest& m) { m.Contributes.Commands = {Cmd("Bad"), Cmd("Bad")}; },
       {{"invalid command: id \"Bad\" is not an object and an action, each in camelCase, with a dot between them",
         {ErrInvalidCommand()}},
        {"invalid command: id \"Bad\" is not an object and an action, each in camelCase, with a dot between them",
         {}}}},
      {"valid id twice", [](Manifest& m) { m.Contributes.Commands = {Cmd("note.open"), Cmd("note.open")}; },
       {{"invalid command: \"note.open\" is declared twice", {ErrInvalidCommand()}}}},
      {"blank title",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open")};
         // A title of one space counts as no title, so the check has to look past whitespace and
         // not just at the length.
         m.Contributes.Commands[0].Title = " ";
       },
       {{"invalid command: \"note.open\" has no title", {ErrInvalidCommand()}}}},
      {"permission outside the nine",
       [](Manifest& m) {
         m.Permissions = {};
         m.Contributes.Commands = {Cmd("note.open")};
         // The permission is both unknown and absent from the cleared list, yet one issue is
         // expected. An unknown name is reported as such and ends the check, so the wording about
         // permissions that lack it is kept for known names.
         m.Contributes.Commands[0].Permission = "vault:delete";
       },
       {{"invalid command: \"note.open\": invalid permission: vault:delete",
         {ErrInvalidCommand(), ErrInvalidPermission()}}}},
      {"permission not granted",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open")};
         // "vault:write" is a known name, but the base manifest grants nothing, so the issue says
         // it is missing from permissions. The expected error matches both the command kind and
         // the permission kind, so callers can test for either.
         m.Contributes.Commands[0].Permission = "vault:write";
       },
       {{"invalid command: \"note.open\": invalid permission: vault:write is missing from permissions",
         {ErrInvalidCommand(), ErrInvalidPermission()}}}},
      {"link:open granted as network",
       [](Manifest& m) {
         // Granting "network" is enough for a command that asks for "link:open". The grant and the
         // request are different strings here, so a plain search of the list for the command's
         // permission would wrongly report an issue.
         m.Permissions = {"network"};
         m.Contributes.Commands = {Cmd("note.open")};
         m.Contributes.Commands[0].Permission = "link:open";
       },
       {}},
      {"arguments",
       [](Manifest& m) {
         // The second "to" breaks three rules at once, being a repeated name, an empty title and
         // the type "int", and gets an issue for each. Argument checks therefore carry on after
         // the first problem. "int" is no argument type for a command, though search functions
         // further down do accept it.
         m.Contributes.Commands = {Cmd("note.open", {{"Path", "P", "string"},
                                                     {"to", "To", "string"},
                                                     {"to", "", "int"}})};
       },
       {{"invalid command argument: \"note.open\" takes \"Path\", which is not lowercase words joined by hyphens",
         {ErrInvalidCommandArgument()}},
        {"invalid command argument: \"note.open\" takes \"to\" twice", {}},
        {"invalid command argument: \"note.open\" takes \"to\" with no title", {}},
        {"invalid command argument: \"note.open\" takes \"to\" of type \"int\", expected one of string, number, "
         "boolean",
         {}}}},
      {"condition that does not compile gives no argument issue",
       [](Manifest& m) {
         // Whether "version-id" may be declared depends on what the condition reads, which is
         // known only once the condition compiles. Here it does not, so the compile error stands
         // alone and the argument raises nothing.
         m.Contributes.Commands = {Cmd("note.open", {{"version-id", "V", "string"}})};
         m.Contributes.Commands[0].When = "x";
       },
       {{"invalid command: \"note.open\": when: " + kWhenX, {ErrInvalidCommand()}}}},
      {"condition that gives no bool",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open")};
         // This condition compiles, so the failure lies in its result type and not in an unknown
         // variable. The expected error also matches when::ErrNotBool, which sets it apart from a
         // compile error.
         m.Contributes.Commands[0].When = "config.app.x";
       },
       {{"invalid command: \"note.open\": when: \"config.app.x\": the expression gives no true or false",
         {ErrInvalidCommand(), when::ErrNotBool()}}}},
      {"version-id beside a condition on the version",
       [](Manifest& m) {
         // Reading the version in a condition makes the host supply "version-id", so a command may
         // not declare that argument too. Both commands do, and both are reported.
         m.Contributes.Commands = {Cmd("note.open", {{"version-id", "V", "string"}}),
                                   Cmd("note.read", {{"version-id", "V", "string"}})};
         m.Contributes.Commands[0].When = "version.kind == 'ocr'";
         // The version is read only in the second operand of the "and", so the search for it has
         // to cover the whole expression and not just its start.
         m.Contributes.Commands[1].When = "target.isNote && version.isLive";
       },
       {{"invalid command argument: \"note.open\" declares \"version-id\", which the host gives",
         {ErrInvalidCommandArgument()}},
        {"invalid command argument: \"note.read\" declares \"version-id\", which the host gives",
         {ErrInvalidCommandArgument()}}}},
      {"version-id beside a condition on the target only",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open", {{"version-id", "V", "string"}})};
         // The condition walks the target's own list of versions and binds each element to v. It
         // never reads the variable version, so the host gives no "version-id" and the command is
         // free to declare it. A search of the text for "version" would get this wrong.
         m.Contributes.Commands[0].When = "target.isNote && target.versions.exists(v, v.isLive)";
       },
       {}},
  });
}

TEST(KeybindingChecksTest, Table) {
  RunContributionTable({
      {"keys",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open")};
         // The first two keys are accepted: f12 is a key name, and a modifier may be repeated, as
         // in "ctrl+ctrl+a". The other four each break one rule: an uppercase letter, a function
         // key past f12, modifiers with no key after them, and two keys in one binding.
         m.Contributes.Keybindings = {{"mod+shift+f12", "note.open", {}, ""},
                                      {"ctrl+ctrl+a", "note.open", {}, ""},
                                      {"ctrl+A", "note.open", {}, ""},
                                      {"f13", "note.open", {}, ""},
                                      {"ctrl+", "note.open", {}, ""},
                                      {"a+b", "note.open", {}, ""}};
       },
       {{"invalid keybinding: key \"ctrl+A\" is not modifiers (mod, ctrl, alt, shift, meta) and one key name joined "
         "by plus signs",
         {ErrInvalidKeybinding()}},
        {"invalid keybinding: key \"f13\" is not modifiers (mod, ctrl, alt, shift, meta) and one key name joined by "
         "plus signs",
         {}},
        {"invalid keybinding: key \"ctrl+\" is not modifiers (mod, ctrl, alt, shift, meta) and one key name joined "
         "by plus signs",
         {}},
        {"invalid keybinding: key \"a+b\" is not modifiers (mod, ctrl, alt, shift, meta) and one key name joined by "
         "plus signs",
         {}}}},
      {"commands and values",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open", {{"to", "To", "string"}})};
         // How far values are checked depends on whose command is named. "note.close" belongs to
         // this manifest by its form and is not declared, so only the command is reported and its
         // values are left alone. "app:file.open" has a known argument list without "where".
         // "org.other:note.open" belongs to another plugin, whose arguments cannot be looked up
         // here, so any name passes. "note.open" declares "to" and not "from". Problems with
         // values carry the slot entry error, even inside a keybinding.
         m.Contributes.Keybindings = {{"a", "note.close", {{"x", "1"}}, ""},
                                      {"b", "app:file.open", {{"where", "x"}}, ""},
                                      {"c", "org.other:note.open", {{"any", "x"}}, ""},
                                      {"d", "note.open", {{"from", "x"}, {"to", "y"}}, ""}};
       },
       {{"invalid keybinding: key \"a\": command \"note.close\" is neither declared by the manifest nor the full id "
         "of a command",
         {ErrInvalidKeybinding()}},
        {"invalid slot entry: values of command \"app:file.open\" name the argument \"where\", which the command "
         "does not take",
         {ErrInvalidSlotEntry()}},
        {"invalid slot entry: values of command \"note.open\" name the argument \"from\", which the command does "
         "not declare",
         {ErrInvalidSlotEntry()}}}},
      {"same key under the same trimmed condition",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open")};
         // Two bindings clash when key and condition are both equal after the condition is
         // trimmed. The second differs from the first only by outer spaces and is the duplicate;
         // the third uses the same key under another condition and is allowed.
         m.Contributes.Keybindings = {{"a", "note.open", {}, "window.isTabOpen"},
                                      {"a", "note.open", {}, " window.isTabOpen "},
                                      {"a", "note.open", {}, "window.isVaultOpen"}};
       },
       {{"invalid keybinding: key \"a\" is bound twice under the same condition", {ErrInvalidKeybinding()}}}},
      {"condition that does not compile",
       [](Manifest& m) {
         m.Contributes.Commands = {Cmd("note.open")};
         // The second binding has a condition that compiles and must add nothing, which shows that
         // one bad condition does not affect its neighbours.
         m.Contributes.Keybindings = {{"a", "note.open", {}, "x"}, {"b", "note.open", {}, "window.isTabOpen"}};
       },
       {{"invalid keybinding: key \"a\": when: " + kWhenX, {ErrInvalidKeybinding()}}}},
  });
}

TEST(HandlerTriggerFrameChecksTest, Table) {
  RunContributionTable({
      {"handlers",
       [](Manifest& m) {
         // With the frontend gone the plugin has neither side to run a handler. That is reported
         // once for the plugin, not once for each of the three handlers.
         m.Frontend.reset();
         // A handler must name a command from the shared set, so a well-formed "app:" id is not
         // enough: "app:note.create" is refused. The third handler is both a repeat and untitled
         // and gets both issues.
         m.Contributes.Handlers = {{"app:note.create", "Create", ""},
                                   {"app:file.createText", "Create", ""},
                                   {"app:file.createText", " ", ""}};
       },
       {{"invalid handler: \"app:note.create\" is no shared command", {ErrInvalidHandler()}},
        {"invalid handler: \"app:file.createText\" is handled twice", {}},
        {"invalid handler: the handler of \"app:file.createText\" has no title", {}},
        {"invalid handler: the plugin declares handlers and has no frontend or backend to run them", {}}}},
      {"triggers",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         m.Contributes.Commands = {Cmd("note.tag")};
         // The last two triggers are identical and raise nothing, so one event may run the same
         // command twice. Only the unknown event and the command the plugin does not declare are
         // reported, which makes two issues for four triggers.
         m.Contributes.Triggers = {{"file.removed", "note.tag", ""},
                                   {"file.added", "note.other", ""},
                                   {"file.added", "note.tag", ""},
                                   {"file.added", "note.tag", ""}};
       },
       {{"invalid trigger: \"file.removed\" is no event", {ErrInvalidTrigger()}},
        {"invalid trigger: on \"file.added\" runs \"note.other\", which the plugin does not handle", {}}}},
      {"conditions of handlers and triggers that do not compile",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         m.Contributes.Commands = {Cmd("note.tag")};
         m.Contributes.Handlers = {{"app:file.createText", "Create", "x"}};
         // The second trigger reads both target and window in one condition and is accepted, so
         // trigger conditions must be compiled with both variables known.
         m.Contributes.Triggers = {{"file.added", "note.tag", "x"},
                                   {"file.changed", "note.tag", "target.isNote && window.isVaultReady"}};
       },
       {{"invalid handler: the handler of \"app:file.createText\": when: " + kWhenX, {ErrInvalidHandler()}},
        {"invalid trigger: on \"file.added\": when: " + kWhenX, {ErrInvalidTrigger()}}}},
      {"frame origins",
       [](Manifest& m) {
         // An origin is the scheme https, a host and optionally a port, so the first two pass. The
         // six others each add or change one part: a trailing slash, a path, a query, a fragment,
         // a user name, or the scheme http. Even the bare slash is refused, although many URL
         // parsers treat it as equal to no path.
         m.Contributes.FrameOrigins = {"https://a.example", "https://a.example:8443", "https://a.example/",
                                       "https://a.example/p", "https://a.example?q", "https://a.example#f",
                                       "https://u@a.example", "http://a.example"};
       },
       {{"invalid frame origin: \"https://a.example/\" is not https://host", {ErrInvalidFrameOrigin()}},
        {"invalid frame origin: \"https://a.example/p\" is not https://host", {}},
        {"invalid frame origin: \"https://a.example?q\" is not https://host", {}},
        {"invalid frame origin: \"https://a.example#f\" is not https://host", {}},
        {"invalid frame origin: \"https://u@a.example\" is not https://host", {}},
        {"invalid frame origin: \"http://a.example\" is not https://host", {}}}},
  });
}

// In this table an entry must have a slot and must place something. An entry with a blank slot and
// nothing else breaks both rules and gets both issues.
TEST(SlotChecksTest, Table) {
  RunContributionTable({
      {"only a blank slot",
       [](Manifest& m) { m.Contributes.Slots = {{.Slot = " "}}; },
       {{"invalid slot entry: an entry has no slot", {ErrInvalidSlotEntry()}},
        {"invalid slot entry: the entry in \" \" places no command, view or submenu", {}}}},
      {"same command twice with equal values, once with others",
       [](Manifest& m) {
         // Entries are the same when slot, command and values all agree. The second repeats the
         // first, while the third places the same command with placement "current" in place of
         // "split" and so counts as a different entry.
         m.Contributes.Slots = {{.Slot = "titleBar.commands", .Command = "app:file.open", .Values = {{"placement", "split"}}},
                                {.Slot = "titleBar.commands", .Command = "app:file.open", .Values = {{"placement", "split"}}},
                                {.Slot = "titleBar.commands", .Command = "app:file.open", .Values = {{"placement", "current"}}}};
       },
       {{"invalid slot entry: command \"app:file.open\" is placed twice in \"titleBar.commands\"",
         {ErrInvalidSlotEntry()}}}},
      {"views in the status bar",
       [](Manifest& m) {
         // The limit of one view belongs to the exact slot "statusBar". Two views in
         // "statusBar.left" are fine, so the limit must not be applied by prefix.
         m.Contributes.Slots = {{.Slot = "statusBar", .View = "a"}, {.Slot = "statusBar", .View = "b"},
                                {.Slot = "statusBar.left", .View = "a"}, {.Slot = "statusBar.left", .View = "b"}};
       },
       {{"invalid slot entry: the window slot \"statusBar\" holds one view, and the plugin places two", {}}}},
      {"views need a frontend",
       [](Manifest& m) {
         m.Frontend.reset();
         // The view entry draws three issues: no frontend to register it, values that only a
         // command takes, and the uppercase name. The command entry beside it draws none: for a
         // slot, "app:a.b" passes as a full command id, where a handler would need it to be a
         // shared command.
         m.Contributes.Slots = {{.Slot = "x", .View = "Panel", .Values = {{"a", "b"}}}, {.Slot = "x", .Command = "app:a.b"}};
       },
       {{"invalid contribution: the plugin places views in slots and has no frontend to register them",
         {ErrInvalidContribution()}},
        {"invalid slot entry: view \"Panel\" holds values, and only a command takes them", {}},
        {"invalid slot entry: view \"Panel\" is not lowercase words", {}}}},
      {"submenus",
       [](Manifest& m) {
         // A submenu id needs at least two words joined by dots, which rules out "tools", and may
         // not reuse the name of a window slot, which rules out "titleBar.status". Ids are unique
         // across the whole manifest: "my.tools" in slot "x" and again in slot "y" is a duplicate,
         // even though the slots differ.
         m.Contributes.Slots = {{.Slot = "x", .Submenu = "titleBar.status", .Title = "T"},
                                {.Slot = "x", .Submenu = "tools", .Title = "T"},
                                {.Slot = "x", .Submenu = "my.tools", .Title = " ", .Icon = "Bad"},
                                {.Slot = "y", .Submenu = "my.tools", .Title = "T"}};
       },
       {{"invalid slot entry: submenu \"titleBar.status\" is named as a slot of the window", {}},
        {"invalid slot entry: submenu \"tools\" is not words joined by dots", {}},
        {"invalid slot entry: submenu \"my.tools\" has no title", {}},
        {"invalid slot entry: submenu \"my.tools\" has icon \"Bad\", which is not lowercase words joined by hyphens",
         {}},
        {"invalid slot entry: submenu \"my.tools\" is declared twice", {}}}},
      {"command entries",
       [](Manifest& m) {
         // An entry may leave its title out, as the three after this one do, but a title that is
         // given may not be blank. Values are checked by name and by choice: "placement" is an
         // argument of "app:file.open" that accepts current or split, so "left" is refused, while
         // "app:commands.open" takes neither "a" nor "b" and gets one issue for each name. The
         // values for "org.other:x.y" go unchecked because that command is another plugin's.
         m.Contributes.Slots = {{.Slot = "x", .Command = "open", .Title = " ", .Icon = "a_b", .Group = " g"},
                                {.Slot = "x", .Command = "app:file.open", .Values = {{"placement", "left"}}},
                                {.Slot = "x", .Command = "app:commands.open", .Values = {{"a", "1"}, {"b", "2"}}},
                                {.Slot = "x", .Command = "org.other:x.y", .Values = {{"a", "1"}}}};
       },
       {{"invalid slot entry: group \" g\" has surrounding space", {}},
        {"invalid slot entry: command \"open\" is neither declared by the manifest nor the full id of a command", {}},
        {"invalid slot entry: command \"open\" has a blank title", {}},
        {"invalid slot entry: command \"open\" has icon \"a_b\", which is not lowercase words joined by hyphens", {}},
        {"invalid slot entry: value \"left\" of the argument \"placement\" of command \"app:file.open\" is not one "
         "of current, split",
         {ErrInvalidSlotEntry()}},
        {"invalid slot entry: values of command \"app:commands.open\" name the argument \"a\", which the command "
         "does not take",
         {}},
        {"invalid slot entry: values of command \"app:commands.open\" name the argument \"b\", which the command "
         "does not take",
         {}}}},
      {"entry conditions",
       [](Manifest& m) {
         // Slot entries put the condition's text in the message, as in: when "x", followed by the
         // compile error. Commands, keybindings, handlers and triggers name their own id or key
         // there instead.
         m.Contributes.Slots = {{.Slot = "x", .Command = "app:file.open", .When = "x"},
                                {.Slot = "x", .Command = "app:commands.open", .When = "window.isVaultOpen"}};
       },
       {{"invalid slot entry: when \"x\": " + kWhenX, {ErrInvalidSlotEntry()}}}},
  });
}

TEST(ViewChecksTest, Table) {
  RunContributionTable({
      {"tab kinds without frontend",
       [](Manifest& m) {
         m.Frontend.reset();
         // "1pdf" is refused for its leading digit, and because its form is bad the repeat gives a
         // second form issue and no duplicate issue. "reader:pdf" passes as a kind, so a colon
         // between words is allowed; its three issues concern the title, the icon and the rank.
         m.Contributes.TabKinds = {{.Kind = "1pdf", .Title = "P", .Rank = HandlerRank("default")},
                                   {.Kind = "1pdf", .Title = "P", .Rank = HandlerRank("default")},
                                   {.Kind = "reader:pdf", .Title = " ", .Icon = "X", .Rank = HandlerRank("")}};
       },
       {{"invalid contribution: the plugin declares tab kinds and has no frontend to register them", {}},
        {"invalid contribution: tab kind \"1pdf\" is not lowercase words", {}},
        {"invalid contribution: tab kind \"1pdf\" is not lowercase words", {}},
        {"invalid contribution: tab kind \"reader:pdf\" has no title", {}},
        {"invalid contribution: tab kind \"reader:pdf\" has icon \"X\", which is not lowercase words joined by "
         "hyphens",
         {}},
        {"invalid contribution: tab kind \"reader:pdf\" has rank \"\", expected \"default\" or \"alternate\"", {}}}},
      {"tab kind conditions",
       [](Manifest& m) {
         // The second kind compares target.contentType with a string and adds no issue, so tab
         // kind conditions can read the target's content type.
         m.Contributes.TabKinds = {{.Kind = "pdf", .Title = "P", .When = "x", .Rank = HandlerRank("default")},
                                   {.Kind = "epub",
                                    .Title = "E",
                                    .When = "target.contentType == 'application/epub+zip'",
                                    .Rank = HandlerRank("default")}};
       },
       {{"invalid contribution: tab kind \"pdf\": when: " + kWhenX, {ErrInvalidContribution()}}}},
      {"category and feature",
       [](Manifest& m) {
         // Category and feature follow different rules. A category is an identifier, so the
         // capital and the underscore break it, while a feature is free text that may hold
         // capitals and fails here only for its trailing space.
         m.Contributes.Category = "Note_tools";
         m.Contributes.Feature = "Search ";
       },
       {{"invalid contribution: category \"Note_tools\" is not lowercase words joined by hyphens", {}},
        {"invalid contribution: feature \"Search \" has surrounding space", {}}}},
      {"themes",
       [](Manifest& m) {
         // The second theme repeats an id and is still checked in full, so its name, appearance
         // and file are reported next to the duplicate. File problems come with the theme's id in
         // front; the paths themselves are covered row by row in ThemeFileTest.
         m.Contributes.Themes = {{"dark", "Dark", "dark", "themes/dark.css"},
                                 {"dark", "", "dim", "../dark.css"},
                                 {"Bad", "B", "", "x"}};
       },
       {{"invalid contribution: theme \"dark\" is declared twice", {}},
        {"invalid contribution: theme \"dark\" has no name", {}},
        {"invalid contribution: theme \"dark\" has appearance \"dim\", expected light, dark or none", {}},
        {"invalid contribution: theme \"dark\": file \"../dark.css\" leaves the plugin folder", {}},
        {"invalid contribution: theme id \"Bad\" is not lowercase words joined by hyphens", {}},
        {"invalid contribution: theme \"Bad\": file \"x\" is not a .css stylesheet", {}}}},
      {"readers",
       [](Manifest& m) {
         m.Frontend.reset();
         m.Contributes.Readers = {{" ", {ContentType("text/plain")}, HandlerRank("default")},
                                  {" ", {}, HandlerRank("")},
                                  {"md", {ContentType("Text/Markdown"), ContentType("text"), ContentType("*/*"),
                                          ContentType("image/*")},
                                   HandlerRank("alternate")}};
       },
       {{"invalid reader: the plugin declares readers and has no frontend to show them", {ErrInvalidReader()}},
        {"invalid reader: a reader has no id", {}},
        {"invalid reader: a reader has no id", {}},
        {"invalid reader: \" \" has rank \"\", expected \"default\" or \"alternate\"", {}},
        {"invalid reader: \" \" opens no content type", {}},
        {"invalid reader: invalid content type: \"Text/Markdown\" is not written in lowercase",
         {ErrInvalidReader(), ErrInvalidContentType()}},
        {"invalid reader: invalid content type: \"text\"", {ErrInvalidReader(), ErrInvalidContentType()}}}},
      {"text kinds",
       [](Manifest& m) { m.Contributes.TextKinds = {{" ", "T"}, {"ocr", "OCR"}, {"ocr", ""}}; },
       {{"invalid contribution: a text kind has no kind", {}},
        {"invalid contribution: text kind \"ocr\" is declared twice", {}},
        {"invalid contribution: text kind \"ocr\" has no title", {}}}},
      {"view capabilities",
       [](Manifest& m) {
         // A capability is either one of the fixed names or the plugin's own id, a dot and a
         // further name. "org.example.sample." stops at the dot and is refused. Unlike command
         // ids, a malformed capability still counts for duplicates: its second use gets the
         // duplicate issue as well as the form issue, which makes three in all.
         m.Contributes.ViewCapabilities = {"note-editor", "org.example.sample.", "org.example.sample.chat",
                                           "org.example.sample."};
       },
       {{"invalid contribution: view capability \"org.example.sample.\" is neither one of conversation, "
         "note-editor, vault-summary nor named \"org.example.sample.\" followed by a name",
         {}},
        {"invalid contribution: view capability \"org.example.sample.\" is declared twice", {}},
        {"invalid contribution: view capability \"org.example.sample.\" is neither one of conversation, "
         "note-editor, vault-summary nor named \"org.example.sample.\" followed by a name",
         {}}}},
      {"drop handlers",
       [](Manifest& m) {
         // Drop types must be unique across all of the plugin's handlers, so "Files" in the second
         // handler clashes with the first. The malformed " x" is reported each time for its form
         // and never as a duplicate. A handler with no types could match nothing and is refused.
         m.Contributes.DropHandlers = {{{"Files", " x"}}, {{"Files", " x"}}, {}};
       },
       {{"invalid contribution: drop type \" x\" is empty or has surrounding space", {}},
        {"invalid contribution: drop type \"Files\" is declared twice", {}},
        {"invalid contribution: drop type \" x\" is empty or has surrounding space", {}},
        {"invalid contribution: a drop handler lists no types", {}}}},
      {"note types",
       [](Manifest& m) {
         // Heading levels 0 and 7 fall just outside the range the check accepts, one tested in
         // each list. The pattern "a)|(b" is chosen because it is broken alone but would compile
         // once wrapped in a group, as "(a)|(b)". The check therefore has to compile the pattern
         // as written, before any wrapping, or this one would slip through.
         m.Contributes.NoteTypes = {{.Type = "a/b"},
                                    {.Type = "task", .Headings = std::vector<int64_t>{0}, .IDHeadingLevels = {7},
                                     .IDPattern = "a)|(b"},
                                    {.Type = "task"}};
       },
       {{"invalid note type: \"a/b\"", {ErrInvalidNoteType()}},
        {"invalid note type: \"task\" has an id pattern that is no pattern: unexpected ): a)|(b", {}},
        {"invalid note type: \"task\" names heading level 0", {}},
        {"invalid note type: \"task\" names heading level 7", {}},
        {"invalid note type: \"task\" is declared twice", {}}}},
  });
}

TEST(ListenerSearchFunctionChecksTest, Table) {
  // A search function that passes each check. The functions case captures it by reference and
  // lists it first, so that the second "near" there is the duplicate.
  SearchFunction good{"near", {{"word", "string"}}, "document", "Finds notes near a word.", "near(\"x\")"};
  RunContributionTable({
      {"listeners without backend",
       [](Manifest& m) {
         // A listener may take its port from a setting, but only from one of type number. "port"
         // qualifies and "host", a string, does not; listeners "t" and "s" below use them.
         m.Settings = {{.Key = "port", .Type = "number", .Title = "P"}, {.Key = "host", .Type = "string", .Title = "H"}};
         // A listener needs a fixed port from 1024 to 65535 or a port setting, and not both. Port
         // 0 stands for no fixed port, so "t" passes on its setting alone while "Low" has neither.
         // "both" names the setting "x", which does not exist, yet gets only the issue about
         // having both, so the setting is not looked up in that case. Ports 80 and 70000 fall on
         // either side of the range.
         m.Contributes.Listeners = {{"web", 8080, "", "tcp"},   {"web", 80, "", "tcp"},
                                    {"Low", 0, "", ""},         {"both", 9000, "x", "tcp"},
                                    {"s", 0, "host", "tcp"},    {"t", 0, "port", "tcp"},
                                    {"u", 0, "none", "tcp"},    {"v", 70000, "", "tcp"}};
       },
       {{"invalid contribution: the plugin declares listeners and has no backend to serve them", {}},
        {"invalid contribution: listener \"web\" is declared twice", {}},
        {"invalid contribution: listener \"web\" has port 80, outside 1024 to 65535, and no port setting", {}},
        {"invalid contribution: listener \"Low\" is not lowercase words joined by hyphens", {}},
        {"invalid contribution: listener \"Low\" has port 0, outside 1024 to 65535, and no port setting", {}},
        {"invalid contribution: listener \"Low\" has protocol \"\", want \"tcp\"", {}},
        {"invalid contribution: listener \"both\" has both a port and a port setting", {}},
        {"invalid contribution: listener \"s\" has port setting \"host\", which is not a number setting of the "
         "plugin",
         {}},
        {"invalid contribution: listener \"u\" has port setting \"none\", which is not a number setting of the "
         "plugin",
         {}},
        {"invalid contribution: listener \"v\" has port 70000, outside 1024 to 65535, and no port setting", {}}}},
      {"version 2 only",
       [&](Manifest& m) {
         m.Backend.Entrypoint = "run";
         // The schema version decides how the list is read, so an unsupported one ends the check:
         // "Bad_name" and its empty fields raise nothing more. The case after this one shows that
         // the version matters only when the list has entries.
         m.Contributes.SearchFunctions = {2, {{"Bad_name", {}, "", "", ""}}};
       },
       {{"invalid contribution: search function schema version 2 is not supported", {ErrInvalidContribution()}}}},
      {"empty list with version 2", [](Manifest& m) { m.Contributes.SearchFunctions = {2, {}}; }, {}},
      {"functions",
       [&](Manifest& m) {
         m.Backend.Entrypoint = "run";
         // The description has 301 bytes, one over the limit, and the example "near x" names the
         // function without calling it. The first "w" fails for its type, the second only for the
         // repeated name since "int" is accepted, and "X" only for its capital. With the repeated
         // function name and the chunk level, that makes seven issues from one entry.
         SearchFunction bad{"near", {{"w", "float"}, {"w", "int"}, {"X", "bool"}}, "chunk", std::string(301, 'd'),
                            "near x"};
         // A name of 65 letters is one past the limit and is reported with the same message as a
         // wrongly spelled name.
         SearchFunction unlevelled{std::string(65, 'a'), {}, "", " ", ""};
         // Sits exactly on both limits, with 64 letters in the name and 300 bytes in the
         // description, and must raise nothing. It also shows that a function may take no
         // arguments, as long as its example still calls it with a pair of brackets.
         SearchFunction fine64{std::string(64, 'b'), {}, "document", std::string(300, 'd'),
                               std::string(64, 'b') + "()"};
         m.Contributes.SearchFunctions = {1, {good, bad, unlevelled, fine64}};
       },
       {{"invalid contribution: search function \"near\" is declared twice", {}},
        {"invalid contribution: search function \"near\" has an argument of type \"float\"; the type is string, "
         "int or bool",
         {}},
        {"invalid contribution: search function \"near\" names the argument \"w\" twice", {}},
        {"invalid contribution: search function \"near\" has an argument name \"X\" that is not a lowercase letter "
         "followed by letters and digits",
         {}},
        {"invalid contribution: search function \"near\": chunk-level search functions are not supported", {}},
        {"invalid contribution: search function \"near\" needs a description of one line of 1 to 300 bytes", {}},
        {"invalid contribution: search function \"near\" needs an example that calls it", {}},
        {"invalid contribution: search function name \"" + std::string(65, 'a') +
             "\" is not a lowercase letter followed by letters and digits",
         {}},
        {"invalid contribution: search function \"" + std::string(65, 'a') +
             "\" has the level \"\"; the level is document",
         {}},
        {"invalid contribution: search function \"" + std::string(65, 'a') +
             "\" needs a description of one line of 1 to 300 bytes",
         {}},
        {"invalid contribution: search function \"" + std::string(65, 'a') + "\" needs an example that calls it",
         {}}}},
  });
}

// Sets just the key, type and a title, so a field built here breaks no rule beyond those the case
// adds to it afterwards.
ConnectionField Field(std::string key, std::string type) {
  return ConnectionField{.Key = std::move(key), .Type = std::move(type), .Title = "T"};
}

TEST(ConnectionChecksTest, Table) {
  RunContributionTable({
      {"types",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         ConnectionType a{.ID = "Chat", .Title = "C", .Operations = {"chat"}};
         ConnectionType b{.ID = "ollama", .Title = " ", .Operations = {}};
         // "chat" appears three times, and each use after the first is reported, which gives two
         // identical issues. "Chat" is reported for its form only: operation names are compared
         // with case, so it is no repeat of "chat".
         ConnectionType c{.ID = "ollama", .Title = "O", .Operations = {"chat", "Chat", "chat", "chat"}};
         m.Contributes.ConnectionTypes = {a, b, c};
       },
       {{"invalid contribution: connection type id \"Chat\" is not lowercase words joined by hyphens",
         {ErrInvalidContribution()}},
        {"invalid contribution: connection type \"ollama\" has no title", {}},
        {"invalid contribution: connection type \"ollama\" declares no operation", {}},
        {"invalid contribution: connection type \"ollama\" is declared twice", {}},
        {"invalid contribution: connection type \"ollama\": operation \"Chat\" is not lowercase words joined by dots",
         {}},
        {"invalid contribution: connection type \"ollama\": operation \"chat\" is listed twice", {}},
        {"invalid contribution: connection type \"ollama\": operation \"chat\" is listed twice", {}}}},
      {"fields",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         ConnectionType t{.ID = "svc", .Title = "S", .Operations = {"chat"}};
         ConnectionField secret = Field("key", "secret");
         // Options are one of four things a secret may not carry. The message names all four
         // together, so it reads the same whichever of them is present.
         secret.Options = {{.Value = "a"}};
         ConnectionField en = Field("mode", "enum");
         // optionsFrom is only for row fields, so it is refused here even though the type does
         // serve "chat". It also does not count as a source of options, which is why the same
         // field is reported again as an enum with none.
         en.OptionsFrom = "chat";
         ConnectionField fixed = Field("fixed", "string");
         // A fixed value needs an optional string field with no default. The type is right here,
         // so being required is what breaks the rule.
         fixed.IsRequired = true;
         fixed.FixedValue = "x";
         ConnectionField addr1 = Field("url", "string");
         addr1.IsAddress = true;
         ConnectionField addr2 = Field("port", "number");
         // Marking a second address raises two separate issues: this field is a number where an
         // address must be a string, and the type as a whole now marks two fields.
         addr2.IsAddress = true;
         // The reserved key is compared with case: "id" is refused while "Id" is an ordinary key.
         // The second "Id" is a duplicate and also has an unknown type, and both are reported.
         t.Fields = {Field("id", "string"), Field("Id", "string"), Field("Id", "color"), secret, en, fixed, addr1,
                     addr2};
         m.Contributes.ConnectionTypes = {t};
       },
       {{"invalid contribution: connection type \"svc\": field key \"id\" is reserved", {}},
        {"invalid contribution: connection type \"svc\": field \"Id\" is declared twice", {}},
        {"invalid contribution: connection type \"svc\": field \"Id\" has type \"color\", which is not a field type",
         {}},
        {"invalid contribution: connection type \"svc\": field \"key\" is a secret and has a default, a fixed value, "
         "options or the address mark",
         {}},
        {"invalid contribution: connection type \"svc\": field \"mode\" names optionsFrom and is no row field", {}},
        {"invalid contribution: connection type \"svc\": field \"mode\" is an enum with no options", {}},
        {"invalid contribution: connection type \"svc\": field \"fixed\" has a fixed value and is not an optional "
         "string with no default",
         {}},
        {"invalid contribution: connection type \"svc\": field \"port\" is the address and is not a string", {}},
        {"invalid contribution: connection type \"svc\" marks 2 fields as the address, at most one", {}}}},
      {"parallel requests",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         // Builds the field with a step of 1 so that min and default are what vary. The default is
         // stored as JSON text, which keeps the number 4 and the string "4" apart: dump gives 4
         // for the first and the same digit inside quotes for the second.
         auto pr = [](std::optional<double> min, nlohmann::json def) {
           ConnectionField f = Field("parallelRequests", "number");
           f.Min = min;
           f.Step = 1;
           f.Default = def.dump();
           return f;
         };
         // Only "a" is accepted, with min 1 and default 4. In "b" the default 0.5 is neither whole
         // nor at least 1, and in "c" it is a JSON string. In "d" the min of 0 is already wrong,
         // so the default 0.5 is not reported on top: the default is judged only against a valid
         // min.
         m.Contributes.ConnectionTypes = {{.ID = "a", .Title = "A", .Operations = {"x"}, .Fields = {pr(1, 4)}},
                                          {.ID = "b", .Title = "B", .Operations = {"x"}, .Fields = {pr(1, 0.5)}},
                                          {.ID = "c", .Title = "C", .Operations = {"x"}, .Fields = {pr(1, "4")}},
                                          {.ID = "d", .Title = "D", .Operations = {"x"}, .Fields = {pr(0, 0.5)}}};
       },
       {{"invalid contribution: connection type \"b\": the default of parallelRequests is a whole number of at least "
         "min",
         {}},
        {"invalid contribution: connection type \"c\": the default of parallelRequests is a whole number of at least "
         "min",
         {}},
        {"invalid contribution: connection type \"d\": parallelRequests is a number with a min of at least 1 and a "
         "step of 1",
         {}}}},
      {"row fields",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         // Row fields may take their options from an operation, provided the type lists it.
         // "models" is among the operations, so this field passes.
         ConnectionField served = Field("model", "enum");
         served.OptionsFrom = "models";
         ConnectionField other = Field("voice", "enum");
         // "voices" is not among the type's operations, so nothing could supply the options and
         // the field is refused.
         other.OptionsFrom = "voices";
         ConnectionField fixed = Field("fx", "string");
         fixed.FixedValue = "";
         // The key "model" appears in both Fields and RowFields without a duplicate issue, so the
         // two lists are checked apart. Their reserved keys differ as well: "id" is reserved in a
         // type's fields and "connection" in its row fields.
         m.Contributes.ConnectionTypes = {{.ID = "a",
                                           .Title = "A",
                                           .Operations = {"chat", "models"},
                                           .Fields = {Field("model", "string")},
                                           .RowFields = {Field("connection", "string"), Field("n", "number"),
                                                         Field("e", "enum"), served, other, fixed}}};
       },
       {{"invalid contribution: connection type \"a\": row field key \"connection\" is reserved", {}},
        {"invalid contribution: connection type \"a\": field \"n\" is a row field and is not a string or an enum", {}},
        {"invalid contribution: connection type \"a\": field \"e\" is an enum with neither options nor optionsFrom",
         {}},
        {"invalid contribution: connection type \"a\": field \"voice\" lists its options from \"voices\", which the "
         "type does not serve",
         {}},
        {"invalid contribution: connection type \"a\": field \"fx\" is a row field and has a fixed value or the "
         "address mark",
         {}}}},
      {"operations",
       [](Manifest& m) { m.Contributes.Operations = {{"chat", "Chat"}, {"chat", "Chat"}, {"embed", " "}, {"Bad", "B"}}; },
       {{"invalid contribution: operation \"chat\" is declared twice", {}},
        {"invalid contribution: operation \"embed\" has no title", {}},
        {"invalid contribution: operation \"Bad\" is not lowercase words joined by dots", {}}}},
  });
  // A connection type id joins a plugin id and a type id with a single slash, and the split gives
  // the two halves in that order.
  EXPECT_EQ(SplitConnectionTypeID("org.x/ollama"), std::make_pair(std::string("org.x"), std::string("ollama")));
  // Each input breaks the split in one way: a second slash, an empty plugin id, an empty type id,
  // and no slash at all. A second slash is refused outright, not taken as part of the type id.
  for (const char* bad : {"org.x/a/b", "/a", "org.x/", "org.x"}) EXPECT_FALSE(SplitConnectionTypeID(bad)) << bad;
}

TEST(ThemeFileTest, Table) {
  struct Row {
    std::string file, want;
  };
  // The rows also fix which problem wins when a path has several. "themes/" and ".." both lack the
  // .css ending, yet the first is reported as not clean and the second as leaving the folder, so
  // the ending is checked last. "themes/.css" has the ending but no name before it. The row with a
  // NUL passes the length 9 because a string built from the literal alone would stop at the NUL
  // and hold just "dark".
  const Row rows[] = {
      {"themes/dark.css", ""},
      {"dark.css", ""},
      {"", "file is empty"},
      {"./dark.css", "file \"./dark.css\" is not a clean relative path"},
      {"themes//dark.css", "file \"themes//dark.css\" is not a clean relative path"},
      {"themes/", "file \"themes/\" is not a clean relative path"},
      {"/dark.css", "file \"/dark.css\" is not a clean relative path"},
      {"../dark.css", "file \"../dark.css\" leaves the plugin folder"},
      {"..", "file \"..\" leaves the plugin folder"},
      {"dark.scss", "file \"dark.scss\" is not a .css stylesheet"},
      {"themes/.css", "file \"themes/.css\" is not a .css stylesheet"},
      {"themes\\dark.css", "file \"themes\\\\dark.css\" is not a slash-separated path"},
      {std::string("dark\0.css", 9), "file \"dark\\x00.css\" is not a slash-separated path"},
  };
  // Accepted and rejected paths go through the same comparison: a path that passes must give an
  // error value whose message is empty.
  for (const Row& r : rows) EXPECT_EQ(CheckThemeFile(r.file).Message(), r.want) << r.file;
}

// Every type Debian's media-types lists is a reader content type as written,
// and not once upper-cased.
TEST(ContentTypeTest, MimeTypesFile) {
  std::ifstream in("/etc/mime.types");
  // The list comes from the machine and not from the repository, so its absence skips the test and
  // does not fail it. GTEST_SKIP returns from the test here, and the loop never runs.
  if (!in) GTEST_SKIP() << "/etc/mime.types is missing (scripts/setup installs media-types)";
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string type;
    // Reads up to the first whitespace, which leaves out the file extensions that may follow the
    // type on the same line. A line of nothing but spaces gives an empty type and is passed over
    // by the next check.
    std::istringstream(line) >> type;
    if (type.empty()) continue;
    // The file keeps the registry's spelling ("video/VP8"); manifests write lower case.
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    count++;
    EXPECT_FALSE(CheckContentType(type)) << type;
    std::string upper = type;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    base::Error err = CheckContentType(upper);
    // Stops the test if no error came back, since the lines after it read the error's message and
    // kind.
    ASSERT_TRUE(err) << upper;
    EXPECT_TRUE(err.Message().ends_with("is not written in lowercase")) << err.Message();
    EXPECT_TRUE(base::Is(err, ErrInvalidContentType()));
  }
  // Guards against passing without having checked anything, for example when the file exists but
  // is empty or holds only comments.
  EXPECT_GT(count, 100);
}

TEST(NoteTypeTest, Profile) {
  NoteType t{.Type = "task"};
  auto p = GetProfile(t);
  // A note type that sets nothing has chunks, leaves its heading levels unset and has no id
  // pattern, which the profile shows as a null pointer. Callers must test that pointer before
  // using it.
  EXPECT_TRUE(p.HasChunks);
  EXPECT_FALSE(p.HeadingLevels.has_value());
  EXPECT_EQ(p.IDPattern, nullptr);

  t.Chunks = false;
  // An empty list is not the same as no list. The profile must keep the difference, with a value
  // that is present and empty here where the first part of the test expects none.
  t.Headings = std::vector<int64_t>{};
  t.IDHeadingLevels = {2};
  t.IDPattern = "[a-z]+";
  p = GetProfile(t);
  EXPECT_FALSE(p.HasChunks);
  ASSERT_TRUE(p.HeadingLevels.has_value());
  EXPECT_TRUE(p.HeadingLevels->empty());
  EXPECT_EQ(p.IDHeadingLevels, std::vector<int64_t>{2});
  ASSERT_NE(p.IDPattern, nullptr);
  EXPECT_TRUE(RE2::FullMatch("abc", *p.IDPattern));
  // Shows that the profile's pattern is anchored. A bare "[a-z]+" would find "abc" inside "abc1"
  // with PartialMatch, so a false result means the compiled pattern must cover the whole text.
  EXPECT_FALSE(RE2::PartialMatch("abc1", *p.IDPattern));

  // A pattern that does not compile gives a null pointer, the same as no pattern, so the profile
  // alone cannot tell the two apart. The manifest check is what reports the bad pattern.
  t.IDPattern = "(";
  EXPECT_EQ(GetProfile(t).IDPattern, nullptr);
}

TEST(ContributesTest, Lookups) {
  Manifest m = ValidWithFrontend();
  // The list of handlers has one entry for each pair of reader and content type. "pdf" with two
  // types gives two entries and "none" with no types gives none, hence the size of 2.
  m.Contributes.Readers = {{"pdf", {ContentType("application/pdf"), ContentType("application/x-pdf")},
                            HandlerRank("default")},
                           {"none", {}, HandlerRank("alternate")}};
  auto handlers = m.ListContentHandlers();
  // Has to be an assertion that stops the test, because the lines below index the second element.
  ASSERT_EQ(handlers.size(), 2u);
  // The entry carries the manifest's id, so a handler can be traced to its plugin once the lists
  // of several plugins are put together. Index 1 holding "application/x-pdf" also shows that the
  // types keep their declared order.
  EXPECT_EQ(handlers[1].PluginID, "org.example.sample");
  EXPECT_EQ(handlers[1].ID, "pdf");
  EXPECT_EQ(handlers[1].Type.str(), "application/x-pdf");
  // Two kinds with the same name would fail the manifest checks, but the lookups must still cope
  // with them: GetTabKind returns the first one declared, and ListTabKinds keeps both names.
  m.Contributes.TabKinds = {{.Kind = "a", .Title = "A1"}, {.Kind = "a", .Title = "A2"}};
  EXPECT_EQ(m.Contributes.GetTabKind("a")->Title, "A1");
  EXPECT_EQ(m.Contributes.ListTabKinds(), (std::vector<std::string>{"a", "a"}));
  EXPECT_FALSE(m.Contributes.HasTabKind("b"));
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
