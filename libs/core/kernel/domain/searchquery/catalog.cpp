/*
 * Builds the catalog of what a search query can call, and turns it into signatures and a revision
 * hash. The built-in entries come from MakeBuiltinCatalog, which also makes one Function of each
 * row in the link table. Plugin entries come from ConvertManifestFunctions, and MergeCatalog puts
 * them after the built-in ones. GetCatalogRevision then hashes the texts and signatures of a list,
 * so a changed entry gives another revision. The link table and the built-in list are made once
 * and shared by later calls.
 */
#include "core/kernel/domain/searchquery/catalog.h"

#include <string>

#include "base/hash.h"

namespace quorl::core::kernel::domain::searchquery {

namespace {

using VT = ValueType;

// The base of the other two builders: it fills the fields common to all entries and leaves the
// variable and stage flags, the overloads, the optional arguments and the plugin ID at their
// defaults.
Function Builtin(std::string name, std::vector<ValueType> args, ValueType result, Level level, std::string summary,
                 std::string description, std::string example) {
  Function f;
  f.Name = std::move(name);
  f.Args = std::move(args);
  f.Result = result;
  f.Level = level;
  f.Summary = std::move(summary);
  f.Description = std::move(description);
  f.Example = std::move(example);
  return f;
}

// A variable takes no arguments and is set at document level. The flag is what makes
// FormatSignatures write it without parentheses.
Function Variable(std::string name, ValueType result, std::string summary, std::string description,
                  std::string example) {
  Function f = Builtin(std::move(name), {}, result, Level::kDocument, std::move(summary), std::move(description),
                       std::move(example));
  f.IsVariable = true;
  return f;
}

// A stage takes search results and gives search results back, so the result type is fixed here.
// Each inner list is one way to call it, and an empty inner list is a call without arguments.
Function StageFunction(std::string name, std::vector<std::vector<ValueType>> lists, std::string summary,
                       std::string description, std::string example) {
  Function f =
      Builtin(std::move(name), {}, VT::kSearchResults, Level::kChunk, std::move(summary), std::move(description),
              std::move(example));
  f.IsStage = true;
  // A single list goes to Args, several go to Overloads with Args left empty. So "top" has Args of
  // one int, while "rerank" has five overloads. FormatSignatures relies on this and ignores Args
  // once Overloads is filled.
  if (lists.size() == 1) {
    f.Args = std::move(lists[0]);
  } else {
    f.Overloads = std::move(lists);
  }
  return f;
}

LinkFunction Link(std::string name, std::string role, LinkDirection direction, bool transitive, std::string summary,
                  std::string description, std::string example) {
  return LinkFunction{std::move(name),    LinkRole(std::move(role)), direction, transitive, std::move(summary),
                      std::move(description), std::move(example)};
}

const std::vector<LinkFunction>& LinkTable() {
  // LinkFunctions hands out a span over this vector, so it must live as long as the program and
  // stay unchanged after it is made. The descriptions end without a full stop because
  // MakeBuiltinCatalog appends a sentence that begins with one.
  static const std::vector<LinkFunction> table = {
      Link("hasLinkTo", "", LinkDirection::kTo, false, "documents that link to the target",
           "documents with a link of any role to the target, a note or a file", "hasLinkTo(\"Entropy\")"),
      Link("hasLinkFrom", "", LinkDirection::kFrom, false, "documents the target links to",
           "documents the target note links to, by any role", "hasLinkFrom(\"Reading list\")"),
      Link("hasReferenceTo", "ref", LinkDirection::kTo, false, "notes with a ref link to the target",
           "notes with a ref link (a wikilink in the text) to the target", "hasReferenceTo(\"Entropy\")"),
      Link("hasReferenceFrom", "ref", LinkDirection::kFrom, false, "documents the target refers to",
           "documents the target note links to by a ref link", "hasReferenceFrom(\"Entropy\")"),
      Link("hasJumpTo", "jump", LinkDirection::kTo, false, "notes with a jump link to the target",
           "notes with a jump link to the target", "hasJumpTo(\"Entropy\")"),
      Link("hasJumpFrom", "jump", LinkDirection::kFrom, false, "notes the target links to by a jump link",
           "notes the target note links to by a jump link", "hasJumpFrom(\"Entropy\")"),
      Link("isParentOf", "", LinkDirection::kUp, false, "notes directly above the target",
           "notes directly above the target, written at either end", "isParentOf(\"Entropy\")"),
      Link("isChildOf", "", LinkDirection::kDown, false, "notes directly under the target",
           "notes directly under the target, written at either end", "isChildOf(\"Physics\")"),
      Link("isAncestorOf", "", LinkDirection::kUp, true, "notes above the target at any depth",
           "notes above the target at any depth up to the limit", "isAncestorOf(\"Entropy\")"),
      Link("isDescendantOf", "", LinkDirection::kDown, true, "notes under the target at any depth",
           "notes under the target at any depth up to the limit",
           "isDescendantOf(\"Physics\") && meaning(\"heat\")"),
      Link("hasAttachment", "attachment", LinkDirection::kTo, false, "notes that attach the file",
           "notes with an attachment link to the file path or address", "hasAttachment(\"scans/1897-letter.pdf\")"),
      Link("isAttachedTo", "attachment", LinkDirection::kFrom, false, "files the target note attaches",
           "indexed files the target note attaches", "isAttachedTo(\"Letters\")"),
  };
  return table;
}

// Writes the display names with ", " between them. An empty list gives an empty text, which leaves
// "()" in the signature.
std::string JoinSigns(const std::vector<ValueType>& types) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += ", ";
    out += DisplayName(types[i]);
  }
  return out;
}

// The order of the entries is kept by MergeCatalog and goes into the revision, so moving an entry
// changes the revision even when its text stays the same.
std::vector<Function> MakeBuiltinCatalog() {
  std::vector<Function> out = {
      Builtin("words", {VT::kString}, VT::kSearchResults, Level::kChunk, "passages with these words",
              "Finds passages that contain the words you give. Put a phrase in quotes, end a word with * to match "
              "every word that starts with it, and join words with AND, OR, NOT and NEAR.",
              "words(\"river NOT lake\")"),
      Builtin("meaning", {VT::kString}, VT::kSearchResults, Level::kChunk, "passages close in meaning",
              "Finds passages that say something close to the text you give, even in other words.",
              "meaning(\"how a river changes its course\")"),
      Variable("kind", VT::kString, "the type of the file",
               "The type of the file: note, pdf, epub, audio, video, image or file.", "kind == \"pdf\""),
      Variable("path", VT::kString, "where the file lies",
               "Where the file lies in the vault, such as books/rivers.pdf. Add .startsWith(\"books/\") to keep the "
               "files of one folder.",
               "path.startsWith(\"books/\")"),
      StageFunction("rerank",
                    {{},
                     {VT::kString},
                     {VT::kString, VT::kInt},
                     {VT::kString, VT::kString},
                     {VT::kString, VT::kString, VT::kInt}},
                    "reorder the best results with a reranking model",
                    "Reorders the best results with a reranking model, which reads each passage and judges how well "
                    "it answers a question. Give the question (the text of the search if left out), an instruction "
                    "for the model if you want one, and how many documents to reorder (the Rerank window setting if "
                    "left out, 60 at first); the documents after those are dropped.",
                    "meaning(\"heat\").rerank(\"heat transfer\", 100)"),
      StageFunction("top", {{VT::kInt}}, "keep the first N", "Keeps only the first results; give how many.",
                    "words(\"tide\").top(10)"),
      StageFunction("sortBy", {{VT::kString}, {VT::kString, VT::kString}}, "put the results in another order",
                    "Puts the results in order by score, path, title, modified or size. Score, modified and size go "
                    "highest, newest or largest first, path and title from A to Z; add \"asc\" or \"desc\" to "
                    "choose the direction.",
                    "(kind == \"pdf\").sortBy(\"modified\")"),
      Variable("title", VT::kString, "the title of the note or file",
               "the title of a document: the title of a note, else the file name without its extension; compared "
               "case-sensitively with ==, in, startsWith, endsWith or contains",
               "title.startsWith(\"Lecture\")"),
      Variable("noteType", VT::kString, "the type of the note",
               "the type key of a note, note when it has none; empty for a document that is not a note",
               "noteType == \"book\""),
      Variable("modified", VT::kTimestamp, "when the file was last changed",
               "when the file was last changed, compared with date(\xE2\x80\xA6); == holds only at that instant, so "
               "compare with a range",
               "modified >= date(\"2026-01-01\")"),
      Variable("size", VT::kInt, "the size of the file", "the size of the file in bytes", "size > 1000000"),
      Builtin("date", {VT::kString}, VT::kTimestamp, Level::kDocument, "a date and time",
              "an instant: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] with an optional Z or \xC2\xB1HH:MM; the local time "
              "of the machine when it has no offset",
              "modified < date(\"2026-06-01T12:00\")"),
      Builtin("property", {VT::kString}, VT::kDyn, Level::kDocument, "the value of a property",
              "the value of a top-level frontmatter key; a note without the key satisfies no comparison but !=, so "
              "write hasProperty(\"k\") && property(\"k\") != x; \"x\" in property(\"k\") tests a list for an item",
              "property(\"status\") == \"done\""),
      Builtin("hasProperty", {VT::kString}, VT::kBool, Level::kDocument, "notes with this property",
              "true when the frontmatter of a note has the key, whatever its value", "hasProperty(\"source\")"),
      Builtin("hasHeading", {VT::kString}, VT::kBool, Level::kDocument, "notes with this heading",
              "true when a note has a heading of exactly this text, ignoring case", "hasHeading(\"Summary\")"),
  };
  // Taking the link functions from the table keeps the catalog and FindLinkFunction in step: a new
  // row there appears in both. The rows are shared and constant, so their texts are copied, not
  // moved.
  for (const LinkFunction& link : LinkTable()) {
    Function f = Builtin(link.Name, {VT::kString}, VT::kBool, Level::kDocument, link.Summary,
                         link.Description +
                             ". The target is a note name, a vault path or note://<id>; a name several notes answer "
                             "to is an error that lists them. The second argument requires the link's type.",
                         link.Example);
    // The link type may be left out, so each link function gets two signatures, one with a single
    // string and one with two.
    f.OptionalArgs = {VT::kString};
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<Function> GetBuiltinCatalog() {
  // Made once: every query asks for the catalog, and a copy costs a fraction
  // of making its texts anew.
  static const std::vector<Function> kBuiltin = MakeBuiltinCatalog();
  // Returns a copy, so a caller can change its list without touching the shared one.
  return kBuiltin;
}

std::span<const LinkFunction> LinkFunctions() { return LinkTable(); }

std::optional<LinkFunction> FindLinkFunction(std::string_view name) {
  for (const LinkFunction& link : LinkTable()) {
    // The name must match exactly, letter case included. The caller gets a copy of the row, or
    // nothing for a name that is not a link function.
    if (link.Name == name) return link;
  }
  return std::nullopt;
}

// Converts the functions of one plugin, in the order of its manifest section. Whatever the
// manifest says, each becomes a document-level function with a bool result, and it is neither a
// variable nor a stage.
std::vector<Function> ConvertManifestFunctions(std::string_view plugin_id,
                                               const plugin::catalog::SearchFunctions& section) {
  std::vector<Function> out;
  out.reserve(section.Functions.size());
  for (const plugin::catalog::SearchFunction& sf : section.Functions) {
    Function f;
    f.Name = sf.Name;
    f.Description = sf.Description;
    f.Example = sf.Example;
    // Marks whose function it is. The ID is also part of the revision bytes, so the same function
    // from another plugin gives a different revision.
    f.PluginID = std::string(plugin_id);
    f.Result = VT::kBool;
    f.Level = Level::kDocument;
    for (const plugin::catalog::SearchFunctionArg& arg : sf.Args) {
      // A type other than "int" or "bool" becomes a string, an unknown one included: "int",
      // "text", "bool" gives int, string, bool.
      f.Args.push_back(arg.Type == "int" ? VT::kInt : arg.Type == "bool" ? VT::kBool : VT::kString);
      // Pushed in step with Args, so the name at index i belongs to the argument at index i.
      f.ArgNames.push_back(arg.Name);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The first entry with a name wins, and the name alone decides, not the arguments. Built-in
// entries go in first, so a plugin cannot replace one of them.
std::vector<Function> MergeCatalog(const std::vector<Function>& builtin, const std::vector<Function>& plugins) {
  std::vector<Function> out = builtin;
  for (const Function& f : plugins) {
    bool taken = false;
    // Searches the growing result rather than the built-in list, so two plugins with the same name
    // are settled too: built-in words with plugin entries words, near, near gives words, near.
    for (const Function& have : out) {
      if (have.Name == f.Name) {
        taken = true;
        break;
      }
    }
    if (!taken) out.push_back(f);
  }
  return out;
}

// Gives one text for each way to write the function. A variable has just one, its name and type.
std::vector<std::string> FormatSignatures(const Function& function) {
  if (function.IsVariable) return {function.Name + ": " + std::string(DisplayName(function.Result))};
  std::vector<std::vector<ValueType>> lists =
      function.Overloads.empty() ? std::vector<std::vector<ValueType>>{function.Args} : function.Overloads;
  // The optional arguments are added all at once to a copy of Args, so they yield one more
  // signature, not one for each argument. With Args of one string and one optional string, the
  // list holds first the short form, then the long one.
  if (!function.OptionalArgs.empty()) {
    std::vector<ValueType> longer = function.Args;
    longer.insert(longer.end(), function.OptionalArgs.begin(), function.OptionalArgs.end());
    lists.push_back(std::move(longer));
  }
  // The prefix shows that a stage is called on results, as in words("tide").top(10), and not on
  // its own.
  const std::string prefix = function.IsStage ? "SearchResults." : "";
  std::vector<std::string> out;
  out.reserve(lists.size());
  for (const auto& list : lists) {
    out.push_back(prefix + function.Name + "(" + JoinSigns(list) + ") -> " + std::string(DisplayName(function.Result)));
  }
  return out;
}

// Lays out one function as bytes for hashing. The order of the fields and the separators are part
// of the format: changing either changes the revision of every catalog that has an entry.
std::string RevisionBytes(const Function& function) {
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      // Items within a field are parted by byte 1 and fields by byte 0, so a list of two names
      // does not read as two fields.
      if (i > 0) out.push_back('\x01');
      out += items[i];
    }
    return out;
  };
  // The level goes in as its number, so renumbering the enum changes the revision. Argument and
  // result types go in through the signatures, and so depend on their display names.
  const std::string fields[] = {
      function.Name,
      function.IsVariable ? "true" : "false",
      function.IsStage ? "true" : "false",
      std::to_string(static_cast<int>(function.Level)),
      join(FormatSignatures(function)),
      function.Summary,
      function.Description,
      function.Example,
      function.PluginID,
      join(function.ArgNames),
  };
  std::string out;
  for (size_t i = 0; i < std::size(fields); ++i) {
    // Without a separator, name "ab" with summary "c" and name "a" with summary "bc" could run
    // together into the same bytes.
    if (i > 0) out.push_back('\0');
    out += fields[i];
  }
  // Closes the record, so the end of one function stays apart from the start of the next when
  // GetCatalogRevision joins them.
  out.push_back('\x02');
  return out;
}

// Depends on the order of the functions as well as their content, so two lists compare as equal
// only when they were put together in the same order. An empty list gives the hash of no bytes.
std::string GetCatalogRevision(std::span<const Function> functions) {
  std::string bytes;
  for (const Function& f : functions) bytes += RevisionBytes(f);
  return base::Sha256Hex(bytes);
}

}  // namespace quorl::core::kernel::domain::searchquery
