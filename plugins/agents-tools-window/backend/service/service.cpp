/*
 * Builds the registry of five tools and mounts it on the plugin's server. Mount tries to make a
 * host client and passes it, or null, to Registry, which adds the tools one by one. Four handlers
 * turn their arguments into calls on a shared window control and its answers into API records; the
 * fifth computes an edit preview from a reader bound to the vault of the call. The handlers share
 * the client and store no state of a call. Errors from the window or the preview pass through them
 * unchanged.
 */
#include "agents-tools-window/backend/service/service.h"

#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "agents-tools-window/backend/service/api/records.h"
#include "agents-tools-window/backend/usecase/editpreview/editpreview.h"
#include "agents-tools-window/backend/usecase/window/window.h"
#include "shared/note/domain/words.h"

namespace quorl::plugins::agents_tools_window::backend::service {
namespace {

namespace host = plugin::sdk::host;
namespace tools = plugin::sdk::tools;
namespace window = usecase::window;
namespace editpreview = usecase::editpreview;

// Required by the four window tools, including the listing, which changes nothing. The preview
// requires no permission.
constexpr char kFocusPermission[] = "window:focus";

// The model reads these descriptions as they stand, and service_test.cpp pins the byte length of
// each, so a change of wording needs a change there too.
constexpr char kTabListDescription[] =
    "List the open tabs of the window with their titles, paths, kinds and places, and the identifier of the active "
    "tab. The place is the one the reader of the tab reported, omitted for a tab with none. Call it before describing "
    "the active tab.";
constexpr char kTabActivateDescription[] =
    "Make the open tab with the id the active tab of the window. Use an id from `window_tab_list`. Call it only when "
    "the user asked for that tab: the call changes what the window shows.";
constexpr char kNoteFocusDescription[] =
    "Make a note the current note of the window; the neighborhood view is centered on it. Call it only when the user "
    "asked to be taken to a note. Talking about one is not asking, and neither is editing one: the call changes what "
    "the window shows. It returns no note content: read the note for its content.";
constexpr char kSourceFocusDescription[] =
    "Open a file of the vault in the window, scroll to the first passage and highlight every passage; a note opens "
    "whole with nothing highlighted. Pass the start and length of each passage unchanged, as a search of the library "
    "returns them. When several passages of one source are relevant, pass them all; the window scrolls to the first. "
    "An empty list opens the file at its beginning. Call it only when the user asked to see a passage. Talking about a "
    "passage is not asking: the call changes what the window shows.";
constexpr char kEditPreviewDescription[] =
    "Propose changes to a note with an interactive diff preview in the editor without directly modifying the vault "
    "file.";

// Instructions are given apart from the descriptions and may be shared: kWindowSentence is
// attached to three tools as the identical string, so that it can be recognized as one
// instruction.
constexpr char kThisNote[] =
    "A task that says \"this note\" means the note in the active tab, which window_tab_list returns; call it before "
    "you describe the active tab, and again before each later description, because the user switches tabs while you "
    "work.";
constexpr char kActivateIds[] = "window_tab_activate takes the id of a tab that window_tab_list listed.";
constexpr char kEveryPassage[] =
    "A search returns several passages of one source; pass every passage you cite to source_focus, and the window "
    "scrolls to the first.";

// Fills the parts of a spec that differ between the tools. The last parameter ends in an
// underscore because requires is a keyword in C++20.
tools::Spec Declare(std::string name, std::string title, std::string description, std::vector<std::string> instructions,
                    std::vector<std::string> requires_) {
  tools::Spec spec;
  spec.Name = std::move(name);
  spec.Title = std::move(title);
  spec.Description = std::move(description);
  // The same for all five tools, also for those that change what the window shows: none of them
  // modifies a vault file.
  spec.Effect = tools::Effect::kReadOnly;
  spec.Instructions = std::move(instructions);
  spec.Requires = std::move(requires_);
  return spec;
}

// The reader's place, when its text is an object of the known members and
// says anything; any other text gives no place.
std::optional<api::Place> ReadPlace(std::string_view text) {
  // A tab without a place is ordinary, so the empty text is answered before any parsing.
  if (text.empty()) {
    return std::nullopt;
  }
  const auto parsed = base::ParseJson(text);
  // Valid JSON that is not an object, such as 3 or [1], gives no place either, and the lookups by
  // key below rely on having an object.
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& json = *parsed;
  api::Place place;
  // Each of the three readers returns false only for a value of the wrong type. An absent or null
  // member counts as fine and leaves the default in place. A page given as the string "3" is
  // refused, not converted.
  auto integer = [&](const char* key, int64_t& out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
  };
  // Takes whole numbers as well as fractions, so 12 and 12.5 are both valid positions.
  auto real = [&](const char* key, double& out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
  };
  auto text_of = [&](const char* key, std::string& out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // One member of the wrong type discards the whole place, even when the others are good, so a
  // half-read place is never reported. Unknown members are not looked at and do no harm.
  if (!integer("page", place.page) || !integer("pageCount", place.pageCount) ||
      !real("positionSeconds", place.positionSeconds) || !text_of("cfi", place.cfi) ||
      !text_of("chapter", place.chapter)) {
    return std::nullopt;
  }
  // An object that says nothing, such as {} or {"page":0}, would be written as an empty place,
  // since every member would be omitted. Returning none leaves the key out instead.
  if (place.page == 0 && place.pageCount == 0 && place.positionSeconds == 0 && place.cfi.empty() &&
      place.chapter.empty()) {
    return std::nullopt;
  }
  return place;
}

// Translates a host tab into the API record. The id must be non-empty to match: with no active tab
// active_id can be empty, and a tab with an empty id would otherwise be marked active.
api::TabInfo ToTabInfo(const host::OpenTab& tab, std::string_view active_id) {
  return api::TabInfo{.tabId = tab.ID,
                      .kind = tab.Kind,
                      .path = tab.Path,
                      .title = tab.Title,
                      .place = ReadPlace(tab.Place),
                      .isActive = !tab.ID.empty() && tab.ID == active_id};
}

// Reads the focused note from the context of the call. Without a context or without the entry it
// returns an empty string, which the listing treats as no focus.
std::string FocusOf(const base::Context& ctx) {
  const auto context = tools::GetCallContext(ctx);
  if (!context) return {};
  auto it = context->find("focus");
  return it == context->end() ? std::string() : it->second;
}

}  // namespace

base::Result<std::shared_ptr<tools::Registry>> Registry(std::shared_ptr<const host::Client> client) {
  auto registry = std::make_shared<tools::Registry>();
  // Holds a bare pointer, null when there is no host, and is copied into each window handler. The
  // pointer does not keep the client alive; the shared pointer captured beside it does.
  const window::Control control(client.get());
  // Each preview reads through a copy of the client bound to the call's vault.
  editpreview::Files files;
  // Without a client, files stays empty and the preview starts from an empty baseline.
  if (client) {
    // The vault is known only when a call arrives, so a reader is made per call. The lambda holds
    // its own share of the client, which it needs after Registry has returned.
    files = [client](std::string_view vault) -> std::unique_ptr<const host::FileReader> {
      return std::make_unique<host::Client>(client->With(shared::note::domain::VaultID(std::string(vault))));
    };
  }
  // The handlers keep the client alive beyond this call.
  auto keep = client;

  // Tools are listed in the order they are added, and tests check that order. The first Add that
  // fails ends the function with its error, so a partly filled registry is not returned.
  QUORL_RETURN_IF_ERROR(tools::Add<api::WindowTabListInput>(
      *registry,
      Declare("window_tab_list", "List open window tabs", kTabListDescription, {kThisNote}, {kFocusPermission}),
      [control, keep](const base::Context& ctx, const api::WindowTabListInput&) -> base::Result<api::WindowTabListOutput> {
        QUORL_ASSIGN_OR_RETURN(window::TabList list, control.ListTabs(ctx, FocusOf(ctx)));
        api::WindowTabListOutput out;
        out.activeTabId = list.ActiveID;
        for (const host::OpenTab& tab : list.Tabs) out.tabs.push_back(ToTabInfo(tab, list.ActiveID));
        return out;
      }));
  QUORL_RETURN_IF_ERROR(tools::Add<api::WindowTabActivateInput>(
      *registry,
      Declare("window_tab_activate", "Activate window tab", kTabActivateDescription, {kWindowSentence, kActivateIds},
              {kFocusPermission}),
      [control, keep](const base::Context& ctx,
                      const api::WindowTabActivateInput& in) -> base::Result<api::WindowTabActivateOutput> {
        QUORL_ASSIGN_OR_RETURN(host::ActivatedTab activated, control.ActivateTab(ctx, in.tabId));
        // Whether the tab is active is derived from the active id in the host's reply, not assumed
        // from the success of the call.
        return api::WindowTabActivateOutput{ToTabInfo(activated.Tab, activated.ActiveID)};
      }));
  QUORL_RETURN_IF_ERROR(tools::Add<api::NoteFocusInput>(
      *registry, Declare("note_focus", "Focus a note", kNoteFocusDescription, {kWindowSentence}, {kFocusPermission}),
      [control, keep](const base::Context& ctx, const api::NoteFocusInput& in) -> base::Result<api::NoteFocusOutput> {
        QUORL_ASSIGN_OR_RETURN(host::FocusedNote note, control.FocusNote(ctx, in.path));
        return api::NoteFocusOutput{{note.Path, note.Title, note.ID}};
      }));
  QUORL_RETURN_IF_ERROR(tools::Add<api::SourceFocusInput>(
      *registry,
      Declare("source_focus", "Focus passages of a file", kSourceFocusDescription, {kWindowSentence, kEveryPassage},
              {kFocusPermission}),
      [control, keep](const base::Context& ctx, const api::SourceFocusInput& in) -> base::Result<api::SourceFocusOutput> {
        std::vector<host::ByteSpan> spans;
        spans.reserve(in.spans.size());
        // Copied in the given order, because the window scrolls to the first. Values are not
        // checked here; one that does not fit in 32 bits is refused by FocusFile.
        for (const api::Span& s : in.spans) spans.push_back({s.start, s.length});
        QUORL_ASSIGN_OR_RETURN(window::Focused focused, control.FocusFile(ctx, in.path, spans));
        return api::SourceFocusOutput{focused.Path, focused.HighlightCount};
      }));
  // The only handler that does not use the window control, so it also works when the host has no
  // window. The creator is built once and moved or copied with the handler.
  QUORL_RETURN_IF_ERROR(tools::Add<api::NoteEditPreviewInput>(
      *registry, Declare("note_edit_preview", "Preview note edit", kEditPreviewDescription, {}, {}),
      [creator = editpreview::Creator(files)](
          const base::Context& ctx, const api::NoteEditPreviewInput& in) -> base::Result<api::NoteEditPreviewOutput> {
        // The vault comes from the call's context, not from the arguments, so an agent cannot name
        // another vault through this tool's input.
        QUORL_ASSIGN_OR_RETURN(editpreview::Preview preview,
                               creator.Create(ctx, {tools::GetVault(ctx), in.path, in.proposedText, in.originalText,
                                                    in.diff}));
        return api::NoteEditPreviewOutput{preview.Path, preview.Diff, preview.Additions, preview.Deletions};
      }));
  return registry;
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const host::Hosts& hosts) {
  std::shared_ptr<const host::Client> client;
  // A failure to make the client is not returned as an error: client stays null and the plugin
  // mounts all the same, with window actions answering that the host has no window.
  if (auto made = hosts.Vaults()) {
    client = std::make_shared<const host::Client>(std::move(*made));
  }
  // Unlike a missing client, a registry that cannot be built does stop the mount.
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<tools::Registry> registry, Registry(std::move(client)));
  tools::Mount(server, std::move(registry));
  return base::Ok();
}

}  // namespace quorl::plugins::agents_tools_window::backend::service
