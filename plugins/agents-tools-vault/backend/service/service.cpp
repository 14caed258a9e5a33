/*
 * Declares the plugin's tools and connects each one to a use case and to the host. At start,
 * MountWith builds Tools from the SDK clients, fills its functions, lets Registry add the tools
 * and mounts the result on the server. On a call, the handler made by Bind runs Open to get ports
 * for the vault the context names, then makes the use case and runs the wire adapter on it. The
 * handlers share one const Tools, while what belongs to a single call lives in a Call local to the
 * handler.
 */
#include "agents-tools-vault/backend/service/service.h"

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/service/host_library.h"
#include "agents-tools-vault/backend/service/host_vault.h"
#include "agents-tools-vault/backend/usecase/arrange/arrange.h"
#include "agents-tools-vault/backend/usecase/files/files.h"
#include "agents-tools-vault/backend/usecase/library/library.h"
#include "agents-tools-vault/backend/usecase/links/links.h"
#include "agents-tools-vault/backend/usecase/notepath/notepath.h"
#include "agents-tools-vault/backend/usecase/notes/notes.h"
#include "agents-tools-vault/backend/usecase/query/query.h"
#include "agents-tools-vault/backend/usecase/vaults/vaults.h"
#include "agents-tools-vault/backend/wire/arrangewire/arrangewire.h"
#include "agents-tools-vault/backend/wire/fileswire/fileswire.h"
#include "agents-tools-vault/backend/wire/librarywire/librarywire.h"
#include "agents-tools-vault/backend/wire/linkswire/linkswire.h"
#include "agents-tools-vault/backend/wire/noteswire/noteswire.h"
#include "agents-tools-vault/backend/wire/querywire/querywire.h"
#include "agents-tools-vault/backend/wire/vaultswire/vaultswire.h"
#include "base/format.h"

namespace quorl::plugins::agents_tools_vault::backend::service {

namespace host = plugin::sdk::host;
namespace tools = plugin::sdk::tools;
using tools::Effect;

namespace {

// One tool call, made afresh for each call and dropped when it returns.
struct Call {
  // Not owned. The handler's shared_ptr keeps the Tools alive for as long as the call runs.
  const Tools* tools = nullptr;
  domain::VaultID current;
  // The resolver is built on *vault, so it is declared after vault and destroyed before it. Both
  // are held by unique_ptr, so moving a Call leaves the objects where they are and the resolver
  // still points at the right vault.
  std::unique_ptr<ports::VaultPorts> vault;
  // Null when Tools has no library factory, as after the NewTools overload without text and search
  // clients.
  std::unique_ptr<ports::LibraryPorts> texts;
  std::unique_ptr<notepath::Resolver> resolver;

  // The repeated *vault is one object seen as several ports. The use case works on objects this
  // Call owns, so it must not be used after the Call is gone; the same holds for the factories
  // below.
  notes::UseCase CreateNotes() const { return {*vault, *vault, *vault, *vault, *resolver}; }
  files::UseCase CreateFiles() const { return {*vault, *vault, *vault}; }
  links::UseCase CreateLinks() const { return {*vault, *vault, *resolver}; }
  arrange::UseCase CreateArrange() const { return arrange::UseCase(*vault); }
  // The text ports go in as pointers because texts may be null, while the vault goes in by
  // reference because Open always sets it.
  library::UseCase CreateLibrary() const { return {*vault, *vault, texts.get(), texts.get(), texts.get()}; }
  query::UseCase CreateQuery() const { return query::UseCase(texts.get()); }
  // Gets the list and the vault factory from Tools and not this call's vault port, because the
  // vault tools can name a vault other than the current one. The list pointer may be null.
  vaults::UseCase CreateVaults() const {
    return vaults::UseCase(current, tools->list.get(), tools->vaults, tools->home);
  }
};

base::Result<Call> Open(const Tools& tools, const base::Context& ctx) {
  const std::string id = tools::GetVault(ctx);
  // A call without a vault fails before any port is made. It does not fall back to the vault the
  // window shows.
  if (id.empty()) return base::Fail(base::NewError("the call names no vault"));
  Call call;
  call.tools = &tools;
  call.current = domain::VaultID(id);
  call.vault = tools.vaults(call.current);
  // The factory is optional, so it is tested before it is called; without it texts stays null.
  if (tools.library) call.texts = tools.library(call.current);
  // Has to follow the line that sets call.vault, which it dereferences. Both arguments are the
  // same object, taken as two different ports.
  call.resolver = std::make_unique<notepath::Resolver>(*call.vault, *call.vault);
  return call;
}

using Registration = std::function<base::Result<void>(const std::shared_ptr<const Tools>&, tools::Registry&)>;

// Declares one tool whose handler opens the call, makes the group's use
// case and runs the adapter on the decoded arguments.
template <typename Args, typename Out, typename UseCase>
Registration Bind(tools::Spec spec, base::Result<Out> (*adapter)(const base::Context&, const UseCase&, const Args&),
                  UseCase (Call::*factory)() const) {
  // The work is put off: a group function returns these closures, and Registry runs them once the
  // registry exists. The closure type hides Args, Out and UseCase, which lets different tools
  // share one vector. The compiler deduces all three from the two function pointers, so an adapter
  // paired with a factory for another use case does not compile.
  return [spec = std::move(spec), adapter, factory](const std::shared_ptr<const Tools>& set,
                                                    tools::Registry& registry) -> base::Result<void> {
    // The handler takes its own shared_ptr to the set, so Tools lives as long as the handler is
    // registered, even after the code that built it has let go.
    return tools::Add<Args>(registry, spec, [set, adapter, factory](const base::Context& ctx, const Args& args)
                                                -> base::Result<Out> {
      // Open runs inside the handler and not at registration, so each call gets the ports of its
      // own vault, and a failure ends that call alone.
      QUORL_ASSIGN_OR_RETURN(Call call, Open(*set, ctx));
      // The use case points into call, so call must be declared first; locals are destroyed in
      // reverse order, which ends uc before the ports it uses.
      const UseCase uc = (call.*factory)();
      return adapter(ctx, uc, args);
    });
  };
}

// The last two lists are optional and empty by default. The parameter is spelled requires_ because
// "requires" is a keyword since C++20.
tools::Spec Declare(std::string name, std::string title, Effect effect, std::string description,
                    std::vector<std::string> instructions = {}, std::vector<std::string> requires_ = {}) {
  tools::Spec spec;
  spec.Name = std::move(name);
  spec.Title = std::move(title);
  spec.Effect = effect;
  spec.Description = std::move(description);
  spec.Instructions = std::move(instructions);
  spec.Requires = std::move(requires_);
  return spec;
}

// The constants from here on are texts handed to the tools' users, and several tools share them.
// This one is given to both note_search and library_search, so an edit changes the advice of both.
constexpr char kLinkNotes[] =
    "Link each note you mention by its title where you mention it, for example [[Tidal pools]], not in a list at the "
    "end; when several notes share a title, link the note as [[note://<identifier>]].";
// The sample link has the form of a library_search address: the path with its slash and spaces
// escaped, then start and length in bytes. If the form of the address changes, this example has to
// change with it.
constexpr char kLinkPassages[] =
    "Link each passage of a book, a PDF or a recording that you cite where you cite it, as a markdown link to the "
    "`uri` that library_search returns for it, not in a list at the end, for example [the harbor "
    "chapter](quorl:library%2FA%20Sea%20Atlas.pdf?start=40120&length=980).";
constexpr char kNoFileLinks[] = "Never use file:// links for notes or books.";
constexpr char kNotesOnly[] =
    "note_search finds notes only; library_search finds passages in all indexed files: notes, books, PDFs, scans and "
    "recordings.";
constexpr char kUserWords[] = "Search with the user's own words before your own.";
constexpr char kReadMore[] =
    "A passage is truncated, often mid-sentence: read more with library_read before you conclude that a source does "
    "not cover a topic.";
constexpr char kBooks[] =
    "For a question about a book, pass kinds [\"file\"] to library_search, because a vault has far more notes than "
    "books.";
// Given to both library_query and library_query_results, so it has to read correctly from either
// tool.
constexpr char kQueryUse[] =
    "library_search is enough for words or a topic; use library_query to combine conditions, keep one kind of file or "
    "one folder, or rerank and cut the results, and library_query_results to wait for a running query or read its "
    "next page.";
constexpr char kLinkEdit[] =
    "link_add, link_update and link_remove write the links in the frontmatter of a note and need the fingerprint "
    "note_read returned for that note; a stale fingerprint is rejected, so read the note again.";
constexpr char kArrangeLinks[] = "After note_rename or note_move the host rewrites the links that use the old name of the note.";
// Permission names for the last argument of Declare. The argument before it, the instructions, is
// also a list of strings, so a permission put in the wrong list still compiles but is then not
// required.
constexpr char kIndexRead[] = "index:read";
constexpr char kVaultManage[] = "vault:manage";

// Each entry joins the text a client reads, the effect, the adapter that runs and the factory for
// its use case. note_write is the one tool of this group declared kReadWrite. None of them names a
// permission in Requires.
std::vector<Registration> CreateNoteTools() {
  return {
      Bind(Declare("note_read", "Read Note", Effect::kReadOnly,
                   "Read the content, body prose, title, and metadata of a note in the vault."),
           &noteswire::ReadNote, &Call::CreateNotes),
      Bind(Declare("note_write", "Write Note", Effect::kReadWrite,
                   "Atomically write or create a note in the vault. If fingerprint is provided, verifies optimistic "
                   "concurrency."),
           &noteswire::WriteNote, &Call::CreateNotes),
      Bind(Declare("note_heading_list", "Extract Note Headings", Effect::kReadOnly,
                   "Extract the outline and headings from a note in the vault."),
           &noteswire::ListHeadings, &Call::CreateNotes),
      Bind(Declare("note_search", "Search Notes", Effect::kReadOnly,
                   "Search the notes of the vault by title, path and text. It does not search books, PDFs, scans or "
                   "recordings: library_search finds the text of those.",
                   {kLinkNotes, kLinkPassages, kNoFileLinks, kNotesOnly, kUserWords}),
           &noteswire::SearchNotes, &Call::CreateNotes),
      Bind(Declare("note_list", "List Notes", Effect::kReadOnly,
                   "List the paths and titles of the notes in the vault or in one folder, ordered by path. The result "
                   "is paged with limit and offset and gives the total count.",
                   {"Use note_list to list the notes of the vault or of one folder by path and title, and page through "
                    "them with limit and offset."}),
           &noteswire::ListNotes, &Call::CreateNotes),
      Bind(Declare("note_title_list", "Get Note Titles", Effect::kReadOnly,
                   "Get the titles and identifiers of up to 50 notes by their paths. Paths that name no note are "
                   "returned in missingPaths.",
                   {"Use note_title_list to get the titles and identifiers of notes whose paths you already have."}),
           &noteswire::ListTitles, &Call::CreateNotes),
      Bind(Declare("note_resolve", "Resolve Note Name", Effect::kReadOnly,
                   "Get the paths of every note with the given file name, which is what a wikilink names. More than "
                   "one path means the name is ambiguous.",
                   {"Use note_resolve to get the paths of the notes a wikilink name points to; more than one path "
                    "means the name is ambiguous."}),
           &noteswire::ResolveName, &Call::CreateNotes),
  };
}

// Both tools are registered even when Tools has no library factory; the use case then gets null
// text ports. Limits in the descriptions, such as three passages per file, are words only: nothing
// here enforces them, so a changed limit has to be changed here by hand too.
std::vector<Registration> CreateLibraryTools() {
  return {
      Bind(Declare("library_search", "Search the library", Effect::kReadOnly,
                   "Search the text index of all files in the vault: the notes, and the books, PDFs, scans and "
                   "recordings stored with them, by the words of the query and by their meaning. Returns passages, "
                   "best first: the text around each hit, the path of the file, its place (a page, a chapter, a time) "
                   "and its address. One file returns at most three passages. note_search searches only notes, by "
                   "title, path and text; use library_search for the text of a book, a PDF or the transcript of a "
                   "recording. A passage is truncated to a fixed size, often mid-sentence: read more with "
                   "library_read before concluding that a source does not cover a subject. For a question about a "
                   "book, pass kinds [\"file\"]: a vault has far more notes than books, and a search of every kind "
                   "returns mostly notes.",
                   {kLinkNotes, kLinkPassages, kNoFileLinks, kNotesOnly, kUserWords, kReadMore, kBooks}, {kIndexRead}),
           &librarywire::SearchLibrary, &Call::CreateLibrary),
      Bind(Declare("library_read", "Read the text of a file", Effect::kReadOnly,
                   "Read the text of one file of the vault from its text version: the pages of a PDF, the chapters of "
                   "a book, the transcript of a recording, the recognized text of a scan. Give a page, or a start and "
                   "a length in bytes; the result lists the ranges of the text with their places in the source, the "
                   "length of the whole text, and the start to read next. A text file is read as it is. A file with "
                   "no text version returns an error: it must be recognized or transcribed first. file_read reads the "
                   "bytes of a text file and returns an error for a binary file; library_search finds the passage to "
                   "read.",
                   {kLinkPassages, kReadMore, "library_read reads the text of one source a page or a range at a time."},
                   {kIndexRead}),
           &librarywire::ReadLibrary, &Call::CreateLibrary),
  };
}

// The description of library_query has two sources: functions gives the text fixed at
// registration, and lister, when there is one, gives a new text each time the tools are listed.
std::vector<Registration> CreateQueryTools(const ports::SearchFunctions& functions, const Lister& lister) {
  tools::Spec start = Declare("library_query", "Query the library", Effect::kReadOnly,
                              querywire::CreateQueryDescription(functions), {kQueryUse, kLinkPassages, kReadMore},
                              {kIndexRead});
  if (lister) {
    // Takes a copy of the lister, so the closure does not depend on the reference parameter, which
    // ends with this function. Unlike ListFunctions it sets no time limit of its own and runs
    // under the context of the listing.
    start.GetDescription = [lister](const base::Context& ctx) -> base::Result<std::string> {
      QUORL_ASSIGN_OR_RETURN(ports::SearchFunctions listed, lister(ctx));
      return querywire::CreateQueryDescription(listed);
    };
  }
  // The two tools are joined by the id of the query alone. A Call is dropped when it returns, so a
  // running query has to live in the host between library_query and library_query_results.
  return {
      Bind(std::move(start), &querywire::StartQuery, &Call::CreateQuery),
      Bind(Declare("library_query_results", "Read the results of a query", Effect::kReadOnly,
                   "Read a query library_query started: wait for a running query, or read the next page of a finished "
                   "one with its nextPageToken. Returns the same fields as library_query.",
                   {kQueryUse}, {kIndexRead}),
           &querywire::ReadResults, &Call::CreateQuery),
  };
}

// Read-only tools drawn from three use cases: links, vaults and arrange. vault_get and vault_list
// are kept out of CreateVaultListTools, so they are registered even when set->list is null, and
// their use case then gets a null list.
std::vector<Registration> CreateInspectTools() {
  return {
      Bind(Declare("link_list", "List Links", Effect::kReadOnly,
                   "List outgoing wikilinks and incoming backlinks connected to a note."),
           &linkswire::ListLinks, &Call::CreateLinks),
      Bind(Declare("vault_get", "Get Vault Info", Effect::kReadOnly,
                   "Get the identifier, name, root path and note count of a vault, named by its name, path or "
                   "identifier; the vault of the call when none is named."),
           &vaultswire::GetVault, &Call::CreateVaults),
      Bind(Declare("vault_list", "List Vaults", Effect::kReadOnly,
                   "List every vault of the installation with its identifier, name and folder path. The current vault "
                   "is marked isCurrent, and a vault whose folder is missing is marked isMissing.",
                   {"vault_list lists every vault of the installation, marks the current vault with isCurrent and a "
                    "vault whose folder is missing with isMissing."}),
           &vaultswire::ListVaults, &Call::CreateVaults),
      Bind(Declare("vault_problem_list", "List Vault Problems", Effect::kReadOnly,
                   "Run checks over the vault and list the problems found: parse for files that could not be read, "
                   "frontmatter for frontmatter that is not valid, ambiguous for links that resolve to several notes, "
                   "and dangling for links that resolve to no note. parse, frontmatter and ambiguous run by default; "
                   "dangling runs only when named.",
                   {"vault_problem_list lists the problems its checks find in the vault, and runs the dangling check "
                    "only when you name it."}),
           &arrangewire::ListProblems, &Call::CreateArrange),
  };
}

// CreateFiles passes the vault ports alone, so these tools have no way to a text version. For a
// PDF or a recording the description of file_read therefore points to library_read.
std::vector<Registration> CreateFileTools() {
  return {
      Bind(Declare("file_read", "Read File", Effect::kReadOnly,
                   "Read the content or a byte range of a text file of the vault, as text. A file that is not text — "
                   "a PDF, a book, a recording — returns an error; library_read reads its text.",
                   {"file_read reads text files and returns an error for a binary file."}),
           &fileswire::ReadFile, &Call::CreateFiles),
      Bind(Declare("file_create", "Create File", Effect::kReadWrite,
                   "Create a new raw file in the vault with the specified content."),
           &fileswire::CreateFile, &Call::CreateFiles),
  };
}

// note_move and note_remove give each path its own result, so a call can succeed although single
// paths failed, and its caller has to read every entry. The limit of 50 in the texts is not
// checked here.
std::vector<Registration> CreateArrangeTools() {
  return {
      Bind(Declare("note_rename", "Rename Note", Effect::kReadWrite,
                   "Rename a note. The title is written in the title key when the note has one, else in the file "
                   "name, and the file moves to the file name of the title. The host rewrites the links that use the "
                   "old name of the note.",
                   {"note_rename renames a note and moves its file to the file name of the new title.",
                    kArrangeLinks}),
           &arrangewire::RenameNote, &Call::CreateArrange),
      Bind(Declare("note_move", "Move Notes", Effect::kReadWrite,
                   "Move up to 50 notes to a folder, keeping their file names; the folder \"/\" is the vault root. "
                   "Each path gets its own result, and a path that fails does not stop the others.",
                   {"note_move moves notes to a folder.", kArrangeLinks}),
           &arrangewire::MoveNotes, &Call::CreateArrange),
      Bind(Declare("note_remove", "Remove Notes", Effect::kReadWrite,
                   "Move up to 50 notes to the vault's trash, from which they can be restored. A folder is rejected. "
                   "Each path gets its own result with the notes whose links are now broken.",
                   {"note_remove moves notes to the vault's trash, from which they can be restored."}),
           &arrangewire::RemoveNotes, &Call::CreateArrange),
  };
}

// The order of calls matters for these tools: note_read comes first, and the fingerprint it
// returns goes into the edit. They use the same use case as link_list, which is registered with
// the read-only tools.
std::vector<Registration> CreateLinkEditTools() {
  return {
      Bind(Declare("link_add", "Add Links", Effect::kReadWrite,
                   "Write up to 50 links into the frontmatter links of notes. Each link needs the fingerprint "
                   "note_read returned for its note; the links for one note are written together and need the same "
                   "fingerprint. With a stale fingerprint, no link of that note is written and the note is unchanged.",
                   {kLinkEdit}),
           &linkswire::AddLinks, &Call::CreateLinks),
      Bind(Declare("link_update", "Update Link", Effect::kReadWrite,
                   "Change the role, type, label or note of the links a note has to a target, keeping the target. "
                   "Fields left out are kept. Needs the fingerprint note_read returned for the note; a stale one is "
                   "rejected.",
                   {kLinkEdit}),
           &linkswire::UpdateLink, &Call::CreateLinks),
      Bind(Declare("link_remove", "Remove Links", Effect::kReadWrite,
                   "Remove the links a note has to a target from its frontmatter, or only the link of one role. The "
                   "note at the other end is unchanged. Needs the fingerprint note_read returned for the note, and a "
                   "stale one is rejected.",
                   {kLinkEdit}),
           &linkswire::RemoveLinks, &Call::CreateLinks),
  };
}

// Each tool here names vault:manage in Requires. Registry adds this group only when Tools has a
// vault list, since these tools change that list or the vault the window shows. vault_open also
// ends the session's access to the current vault, which is why its warning stands in both the
// description and the instructions.
std::vector<Registration> CreateVaultListTools() {
  return {
      Bind(Declare("vault_add", "Add Vault", Effect::kReadWrite,
                   "Add a folder of this machine to the installation's list of vaults, by its absolute path. A folder "
                   "that is inside a vault on the list, or that contains one, is rejected.",
                   {"vault_add adds a folder as a vault."}, {kVaultManage}),
           &vaultswire::AddVault, &Call::CreateVaults),
      Bind(Declare("vault_rename", "Rename Vault", Effect::kReadWrite,
                   "Change the display name of a vault, named by its name, path or identifier. A name another vault "
                   "has is rejected.",
                   {"vault_rename changes the name of a vault."}, {kVaultManage}),
           &vaultswire::RenameVault, &Call::CreateVaults),
      Bind(Declare("vault_remove", "Remove Vault", Effect::kReadWrite,
                   "Remove a vault from the installation's list; its folder is not deleted. The current vault and the "
                   "last vault are rejected.",
                   {"vault_remove removes a vault from the list and does not delete its folder."}, {kVaultManage}),
           &vaultswire::RemoveVault, &Call::CreateVaults),
      Bind(Declare("vault_open", "Open Vault", Effect::kReadWrite,
                   "Switch the window to another vault, named by its name, path or identifier, and return when the "
                   "window shows it; this session then loses access to the current vault. If the window has unsaved "
                   "changes, the vault is not switched, the window prompts the user, and the call returns an error; "
                   "call it again after the user responds. Call it only when the user asks for it.",
                   {"vault_open switches the user's window to another vault and ends this session's access to the "
                    "current vault, so call it only when the user asks for it.",
                    "When the window has unsaved changes, vault_open does not switch the vault, the window prompts the "
                    "user, and the call returns an error; call it again after the user responds."},
                   {kVaultManage}),
           &vaultswire::OpenVault, &Call::CreateVaults),
  };
}

}  // namespace

// Leaves library and lister unset. With such Tools, Open makes no text ports, and library_query
// keeps the description it was registered with.
Tools NewTools(const host::Client& client, std::string home) {
  Tools tools;
  // Each call binds its own copy, so no client state is shared between calls.
  tools.vaults = [client](const domain::VaultID& id) { return NewHostVault(client.With(id)); };
  // One object made here serves all calls, unlike the vaults factory, which makes a new port for
  // each call. That works because the list's methods take the vault as an argument and
  // HostVaultList keeps no state of a call.
  tools.list = NewHostVaultList(client.With(domain::VaultID("")));
  tools.home = std::move(home);
  return tools;
}

Tools NewTools(const host::Client& client, const host::TextClient& texts, const host::SearchClient& search,
               std::string home) {
  Tools tools = NewTools(client, std::move(home));
  // Text and search are bound to the same id, and Open passes the id it also gave to tools.vaults,
  // so the three ports of a call speak about one vault.
  tools.library = [texts, search](const domain::VaultID& id) { return NewHostLibrary(texts.With(id), search.With(id)); };
  // The search client goes in unbound here, because the listing of functions is asked for without
  // a vault.
  tools.lister = NewHostLister(search);
  return tools;
}

// A listing that fails does not stop the start: with no lister, or with a lister that returns an
// error, the result is an empty SearchFunctions and the tools are still registered.
ports::SearchFunctions ListFunctions(const base::Context& ctx, const Lister& lister, const Warn& warn) {
  if (!lister) return {};
  // Gives the host three seconds, so a slow answer delays the start for a short time instead of
  // holding it up, as long as the client heeds its context.
  auto [limited, cancel] = base::WithTimeout(ctx, std::chrono::seconds(3));
  auto listed = lister(limited);
  // Called before the result is looked at, so the timeout is released on success and on failure
  // alike.
  cancel();
  if (!listed) {
    // An empty warn is allowed, as in the fixture of the library tests; the failure then goes
    // unreported.
    if (warn) warn(base::Errorf("list the functions of the search language: %w", listed.error()));
    return {};
  }
  return std::move(*listed);
}

// Returns either a registry with all its tools or an error. The tools are first gathered as
// closures and then added in the order of the groups below.
base::Result<std::shared_ptr<tools::Registry>> Registry(std::shared_ptr<const Tools> set) {
  auto registry = std::make_shared<tools::Registry>();
  std::vector<Registration> all;
  auto append = [&all](std::vector<Registration> group) {
    for (auto& r : group) all.push_back(std::move(r));
  };
  append(CreateNoteTools());
  append(CreateLibraryTools());
  // Reads functions once, at this point. A later change to them would not reach the description
  // fixed here, so the caller has to fill them before it calls Registry.
  append(CreateQueryTools(set->functions, set->lister));
  append(CreateInspectTools());
  append(CreateFileTools());
  append(CreateArrangeTools());
  append(CreateLinkEditTools());
  // The tools that manage vaults are offered only if there is a list to work on.
  if (set->list) append(CreateVaultListTools());
  // The first tool that cannot be added ends the loop with its error, and the partly filled
  // registry is dropped, so a caller never mounts half a set.
  for (const Registration& r : all) QUORL_RETURN_IF_ERROR(r(set, *registry));
  return registry;
}

// All three clients have to be available: the first that fails ends the mount with its error,
// before the host is asked for functions and before the server is touched.
base::Result<void> Mount(plugin::sdk::server::Server& server, const host::Hosts& hosts, const Warn& warn) {
  QUORL_ASSIGN_OR_RETURN(host::Client client, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(host::SearchClient search, hosts.Search());
  return MountWith(server, client, texts, search, warn);
}

base::Result<void> MountWith(plugin::sdk::server::Server& server, const host::Client& client,
                             const host::TextClient& texts, const host::SearchClient& search, const Warn& warn) {
  // getenv returns null when the variable is unset, and a std::string must not be built from null,
  // so home becomes an empty string in that case.
  const char* home = std::getenv("HOME");
  // The set is made as a mutable Tools so that functions can still be filled on the next line.
  // Passing it to Registry turns it into a pointer to const, and the handlers can then read it but
  // not change it.
  auto set = std::make_shared<Tools>(NewTools(client, texts, search, home ? home : ""));
  set->functions = ListFunctions(base::Context::Background(), set->lister, warn);
  // The move gives up the local pointer, so each use of set has to stand above this line. If
  // registration fails, the function returns here and nothing is mounted on the server.
  QUORL_ASSIGN_OR_RETURN(auto registry, Registry(std::move(set)));
  tools::Mount(server, std::move(registry));
  return base::Ok();
}

}  // namespace quorl::plugins::agents_tools_vault::backend::service
