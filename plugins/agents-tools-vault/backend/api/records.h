// The argument and result records of the 27 vault tools. The field tables
// give each key its JSON name and the description agents read in the
// published schema; a key is required unless it is marked kOmitEmpty or can
// be absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/sdk/tools/record.h"

namespace quorl::plugins::agents_tools_vault::backend::api {

namespace tools = plugin::sdk::tools;
using tools::Describe;
using tools::kOmitEmpty;

// ---- Notes ----

struct NoteReadInput {
  // The member pointer and the JSON name are separate parts of a row: renaming the C++ member
  // leaves the published key as it is, while editing the string changes what callers have to send.
  std::string path;
  // Static and constexpr, so the keys can be walked without an instance. A member without a row
  // still compiles but stays unknown to code that works from the table, so a new field needs both
  // the member and its row.
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteReadInput::path, "path", "relative path to the note file (e.g. Notes/Topic.md)")};
  }
};

// Starting point of an edit: the fingerprint returned here is what note_write accepts as its
// baseline and what the link tools ask for with a change to the note.
struct NoteReadOutput {
  // text includes the frontmatter and body does not, so an offset or line number taken from one
  // does not fit the other when the note has frontmatter. Heading and search positions in the
  // records below count in body.
  std::string path, title, text, body, fingerprint;
  // A std::map iterates by sorted key, so the order in which the YAML wrote its keys is not kept
  // here. Json values let one map hold strings, numbers, lists and nested objects side by side.
  std::map<std::string, tools::Json> frontmatter;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteReadOutput::path, "path", "path of the note"),
                      Describe(&NoteReadOutput::title, "title", "title of the note"),
                      Describe(&NoteReadOutput::text, "text", "full raw markdown content of the file"),
                      Describe(&NoteReadOutput::body, "body", "prose content of the note excluding frontmatter"),
                      Describe(&NoteReadOutput::fingerprint, "fingerprint", "concurrency fingerprint for atomic writes"),
                      Describe(&NoteReadOutput::frontmatter, "frontmatter", "parsed YAML frontmatter, if present",
                               kOmitEmpty)};
  }
};

// The baseline is optional here, unlike in the link records, where the fingerprint key is
// required. A caller can therefore write a note it has not read, for example a new one.
struct NoteWriteInput {
  std::string path;
  // std::optional keeps a missing text apart from an empty one: "" is a request for an empty file,
  // nullopt means the key did not come. A plain string would merge the two.
  std::optional<std::string> text;
  // An empty string stands for no baseline given, since the member itself cannot tell an empty
  // value from a left-out key.
  std::string fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteWriteInput::path, "path", "relative path to the note file"),
        Describe(&NoteWriteInput::text, "text", "markdown content to write"),
        Describe(&NoteWriteInput::fingerprint, "fingerprint",
                 "optional baseline fingerprint from note_read for optimistic concurrency", kOmitEmpty)};
  }
};

// The returned fingerprint replaces the one the caller held. Passing it on as the baseline of the
// next write saves reading the note again in between.
struct NoteWriteOutput {
  std::string path, fingerprint;
  // Counts bytes, not characters: in UTF-8, "é" adds 2. The row has no kOmitEmpty, so writing an
  // empty text still reports 0 instead of dropping the key.
  int64_t bytes = 0;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteWriteOutput::path, "path", "path written"),
                      Describe(&NoteWriteOutput::fingerprint, "fingerprint", "new concurrency fingerprint after write"),
                      Describe(&NoteWriteOutput::bytes, "bytes", "number of bytes written")};
  }
};

// Not tied to one operation by its name or its description, so it suits a tool whose sole argument
// is a note. Rewording the description changes the schema of each tool that takes this record.
struct NotePathInput {
  std::string path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NotePathInput::path, "path", "relative path to the note file")};
  }
};

struct HeadingItem {
  int64_t level = 0;
  std::string text;
  int64_t line = 0, start = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&HeadingItem::level, "level", "heading level (1 to 6)"),
        Describe(&HeadingItem::text, "text", "heading text"),
        Describe(&HeadingItem::line, "line", "line of the heading in the body, counted from 1 at the first line of the body"),
        Describe(&HeadingItem::start, "start", "byte offset of the heading in the body")};
  }
};

struct NoteHeadingListOutput {
  std::string path;
  // A plain vector without kOmitEmpty: a note with no headings yields an empty list, and the key
  // stays in the result.
  std::vector<HeadingItem> headings;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteHeadingListOutput::path, "path", "path of the note"),
                      Describe(&NoteHeadingListOutput::headings, "headings", "the headings of the note in body order")};
  }
};

struct NoteSearchInput {
  std::string query;
  // Zero stands for a limit that was left out, which the description maps to 20. An explicit 0
  // arrives as the same value, so it cannot ask for an empty result.
  int64_t limit = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteSearchInput::query, "query", "words or phrase to search for across note titles and content"),
        Describe(&NoteSearchInput::limit, "limit", "maximum number of matches to return (default: 20, max: 100)",
                 kOmitEmpty)};
  }
};

struct SearchMatch {
  std::string path, title, snippet;
  // line and score treat zero differently. Lines count from 1, so 0 can mean that there is no line
  // to report and the key is dropped, while a score of 0 is a real value and is still written.
  int64_t line = 0, score = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&SearchMatch::path, "path", "relative path to the note"),
        Describe(&SearchMatch::title, "title", "title of the note", kOmitEmpty),
        Describe(&SearchMatch::snippet, "snippet", "matching text snippet or passage", kOmitEmpty),
        Describe(&SearchMatch::line, "line",
                 "line of the match in the note body, counted from 1 at the first line of the body", kOmitEmpty),
        Describe(&SearchMatch::score, "score", "relevance score")};
  }
};

// Echoes the query next to the hits, so a result can be understood without the call that produced
// it.
struct NoteSearchOutput {
  std::string query;
  // Null when no note matched; an empty list for a blank query.
  std::optional<std::vector<SearchMatch>> matches;
  // Counts the matching notes rather than the returned ones, so it can exceed the size of matches
  // when the limit cuts the list. With 35 matching notes and a limit of 20, matches holds 20 and
  // total is 35.
  int64_t total = 0;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteSearchOutput::query, "query", "the query searched for"),
                      Describe(&NoteSearchOutput::matches, "matches", "the matching notes, best first"),
                      Describe(&NoteSearchOutput::total, "total", "number of notes that match")};
  }
};

struct NoteListInput {
  std::string folder;
  // The zero defaults double as left-out values: limit 0 selects the default page size and offset
  // 0 starts at the first note, so an offset of 0 and a missing one ask for the same page.
  int64_t limit = 0, offset = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteListInput::folder, "folder",
                 "limit the result to this folder and its subfolders, relative to the vault folder; the whole vault "
                 "when left out",
                 kOmitEmpty),
        Describe(&NoteListInput::limit, "limit", "how many notes to return (default: 100, max: 500)", kOmitEmpty),
        Describe(&NoteListInput::offset, "offset",
                 "how many notes to skip; the nextOffset of the previous result continues the list", kOmitEmpty)};
  }
};

struct NoteEntry {
  std::string path, title;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteEntry::path, "path", "path of the note relative to the vault folder"),
                      Describe(&NoteEntry::title, "title", "title of the note")};
  }
};

// The pages rest on a stable order, here by path. A note added or removed between two calls shifts
// the offsets after it, so a caller can then see an entry twice or miss one.
struct NoteListOutput {
  std::vector<NoteEntry> notes;
  // Zero can mark the last page because a following page has an offset above 0. With 250 notes and
  // a limit of 100, nextOffset is 100, then 200, and the third result leaves the key out.
  int64_t total = 0, nextOffset = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteListOutput::notes, "notes", "the notes of this page, ordered by path"),
        Describe(&NoteListOutput::total, "total", "number of notes that match, before limit and offset"),
        Describe(&NoteListOutput::nextOffset, "nextOffset", "the offset of the next page; absent on the last page",
                 kOmitEmpty)};
  }
};

// A batch lookup: one call covers several notes, and a path that names none is reported in
// missingPaths instead of standing for an error of the whole call.
struct NoteTitleListInput {
  std::vector<std::string> paths;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteTitleListInput::paths, "paths", "paths of the notes, at most 50")};
  }
};

struct NoteTitle {
  std::string path, title, id;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteTitle::path, "path", "path of the note relative to the vault folder"),
        Describe(&NoteTitle::title, "title", "title of the note"),
        Describe(&NoteTitle::id, "id",
                 "identifier written in the note, which [[note://<identifier>]] names; absent for a note without one",
                 kOmitEmpty)};
  }
};

// Splits the requested paths into two lists, so notes does not line up with the request by index.
// Match entries by their path instead.
struct NoteTitleListOutput {
  std::vector<NoteTitle> notes;
  std::vector<std::string> missingPaths;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteTitleListOutput::notes, "notes", "the notes found, with their titles"),
                      Describe(&NoteTitleListOutput::missingPaths, "missingPaths",
                               "the paths that name no note, in the order given")};
  }
};

// Takes a bare name, not a path. Notes in different folders can share a file name, which is why
// the result is a list.
struct NoteResolveInput {
  std::string name;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteResolveInput::name, "name", "file name of a note without its extension, as a wikilink writes it")};
  }
};

struct NoteResolveOutput {
  std::vector<std::string> paths;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteResolveOutput::paths, "paths", "paths of every note with that name; empty when none has it")};
  }
};

// ---- Files ----

struct FileReadInput {
  std::string path;
  // Both are byte counts, and zero means left out: reading then starts at the beginning and takes
  // the default length. A length of 0 therefore does not ask for an empty slice.
  int64_t start = 0, length = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&FileReadInput::path, "path", "the file's path relative to the vault root"),
        Describe(&FileReadInput::start, "start", "byte offset to start reading from", kOmitEmpty),
        Describe(&FileReadInput::length, "length", "how many bytes to read, at most 16000; 16000 when left out",
                 kOmitEmpty)};
  }
};

// Carries enough to read a large file in steps: while start + length is below size, more follows
// at start + length. A file of 40000 bytes read in slices of 16000 gives starts 0, 16000 and
// 32000, the last with 8000 bytes.
struct FileReadOutput {
  std::string path, text;
  // None of the three is dropped at zero, so the arithmetic on them also works for the first
  // slice, where start is 0, and for an empty file, where size is 0.
  int64_t start = 0, length = 0, size = 0;
  std::string fingerprint;
  static constexpr auto Fields() {
    return std::tuple{Describe(&FileReadOutput::path, "path", "the file's path as given"),
                      Describe(&FileReadOutput::text, "text", "the bytes read as text"),
                      Describe(&FileReadOutput::start, "start", "starting byte offset of the returned slice"),
                      Describe(&FileReadOutput::length, "length", "number of bytes in the returned slice"),
                      Describe(&FileReadOutput::size, "size", "total size of the file in bytes"),
                      Describe(&FileReadOutput::fingerprint, "fingerprint", "file fingerprint")};
  }
};

// Has no fingerprint, since a file that does not exist yet has no earlier content to compare with.
// Both keys are required, so even an empty file needs its text spelled out as "".
struct FileCreateInput {
  std::string path, text;
  static constexpr auto Fields() {
    return std::tuple{Describe(&FileCreateInput::path, "path", "the file's path relative to the vault root"),
                      Describe(&FileCreateInput::text, "text", "raw content to write to the new file")};
  }
};

// Reports a size but no fingerprint. A caller that needs one for the new file gets it from a later
// read.
struct FileCreateOutput {
  std::string path;
  int64_t size = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&FileCreateOutput::path, "path", "the path of the created file, relative to the vault root"),
        Describe(&FileCreateOutput::size, "size", "the size of the created file in bytes")};
  }
};

// ---- Links ----

struct LinkListInput {
  std::string path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LinkListInput::path, "path", "path of the note to inspect for links and backlinks")};
  }
};

// One record serves both directions. In an outgoing link, from is the inspected note; in a
// backlink, to is. The remaining fields mean the same in both lists.
struct ResolvedLinkItem {
  // address is what the note says and is required, while to is what it resolves to and is dropped
  // when empty. A link without a target thus still shows up, with its address but no to key.
  std::string from, to, address, role, label;
  // Sent when true and left out otherwise, so a missing key reads as false.
  bool isAmbiguous = false;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&ResolvedLinkItem::from, "from", "source note path"),
        Describe(&ResolvedLinkItem::to, "to", "resolved target note path", kOmitEmpty),
        Describe(&ResolvedLinkItem::address, "address", "target link address as written"),
        Describe(&ResolvedLinkItem::role, "role", "link role (e.g. parent, child, jump, ref)", kOmitEmpty),
        Describe(&ResolvedLinkItem::label, "label", "link label", kOmitEmpty),
        Describe(&ResolvedLinkItem::isAmbiguous, "isAmbiguous", "true if link target matches multiple notes",
                 kOmitEmpty)};
  }
};

struct LinkListOutput {
  std::string path;
  // Neither list is marked kOmitEmpty, so a note without links gives two empty lists rather than
  // missing keys.
  std::vector<ResolvedLinkItem> links, backlinks;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LinkListOutput::path, "path", "path of the note"),
                      Describe(&LinkListOutput::links, "links", "outgoing links from this note"),
                      Describe(&LinkListOutput::backlinks, "backlinks", "incoming backlinks pointing to this note")};
  }
};

// Each addition names its own source note, so one call can write into several notes. Links for the
// same note repeat the fingerprint from the one read, even though writing the first of them
// changes the file.
struct LinkAddition {
  // role and type are separate: role takes one of the listed relationships and is required, while
  // type is free text and may be missing. The fingerprint is required too, so a note has to be
  // read before links are added to it.
  std::string from, fingerprint, address, role, type, label, note;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LinkAddition::from, "from", "path of the source note"),
        Describe(&LinkAddition::fingerprint, "fingerprint",
                 "the fingerprint note_read returned for the note; the same for every link written into one note"),
        Describe(&LinkAddition::address, "address",
                 "the other note's name, or note://<identifier> when the name is ambiguous"),
        Describe(&LinkAddition::role, "role", "the kind of relationship: parent, child, jump, ref or attachment"),
        Describe(&LinkAddition::type, "type", "an open type of the link, such as source", kOmitEmpty),
        Describe(&LinkAddition::label, "label", "a few words naming the relationship", kOmitEmpty),
        Describe(&LinkAddition::note, "note", "why the link exists", kOmitEmpty)};
  }
};

struct LinkAddInput {
  std::vector<LinkAddition> links;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LinkAddInput::links, "links", "the links to write, at most 50")};
  }
};

// The outcome of one addition. from and address repeat the request, and then either fingerprint or
// error is filled, so the presence of error is the test for failure.
struct LinkAddItem {
  std::string from, address, fingerprint, error;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LinkAddItem::from, "from", "path of the source note"),
        Describe(&LinkAddItem::address, "address", "the target as given"),
        Describe(&LinkAddItem::fingerprint, "fingerprint",
                 "fingerprint of the note after the write, for its next write; absent when the link was not written",
                 kOmitEmpty),
        Describe(&LinkAddItem::error, "error", "error message when the link was not written", kOmitEmpty)};
  }
};

// Failures are reported per entry, so some links of a call can be written while others are not.
// Results follow the order of the request: entry 2 answers link 2, and a retry needs to send just
// the entries that carry an error.
struct LinkAddOutput {
  std::vector<LinkAddItem> results;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LinkAddOutput::results, "results", "one entry per link, in the order given")};
  }
};

// from and address together pick the link to change, and the address is the present one. There is
// no key for a new address, so pointing a link at another note takes a removal and an addition.
struct LinkUpdateInput {
  // For role, type, label and note an empty string means keep. An empty value and a left-out key
  // look the same in these members, so sending "" does not clear a label.
  std::string from, address, fingerprint, role, type, label, note;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LinkUpdateInput::from, "from", "path of the source note"),
        Describe(&LinkUpdateInput::address, "address", "the target as it is written now"),
        Describe(&LinkUpdateInput::fingerprint, "fingerprint", "the fingerprint note_read returned for the note"),
        Describe(&LinkUpdateInput::role, "role",
                 "the link role: parent, child, jump, ref or attachment; kept when left out", kOmitEmpty),
        Describe(&LinkUpdateInput::type, "type", "the type of the link; kept when left out", kOmitEmpty),
        Describe(&LinkUpdateInput::label, "label", "a few words naming the relationship; kept when left out",
                 kOmitEmpty),
        Describe(&LinkUpdateInput::note, "note", "why the link exists; kept when left out", kOmitEmpty)};
  }
};

struct LinkRemoveInput {
  // An empty role widens the removal. If a note links to the same target once as parent and once
  // as ref, role "ref" takes away one of them and no role takes away both.
  std::string from, address, fingerprint, role;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LinkRemoveInput::from, "from", "path of the source note"),
        Describe(&LinkRemoveInput::address, "address", "the target as it is written"),
        Describe(&LinkRemoveInput::fingerprint, "fingerprint", "the fingerprint note_read returned for the note"),
        Describe(&LinkRemoveInput::role, "role",
                 "remove only the link of this role; every link to the target when left out", kOmitEmpty)};
  }
};

// Chains edits: after one change the old fingerprint no longer describes the note, so the next
// edit of the same note has to send this one.
struct LinkEditOutput {
  std::string path, fingerprint;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LinkEditOutput::path, "path", "path of the note written"),
        Describe(&LinkEditOutput::fingerprint, "fingerprint",
                 "fingerprint of the note after the write, for its next write")};
  }
};

// ---- Arrange ----

struct NoteRenameInput {
  // title is a title, not a path. Whether the file itself gets a new name depends on where the
  // note keeps its title, which the result reports.
  std::string path, title;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteRenameInput::path, "path", "path of the note"),
                      Describe(&NoteRenameInput::title, "title", "the new title")};
  }
};

// Describes a move that took place, so its four keys are required and an empty list is a
// statement: no note needed a repair, or no link broke.
struct FileMove {
  std::string from, path;
  // The lists hold paths of the notes that contain the links, not the links themselves. A caller
  // that kept fingerprints of the repaired notes has to read those notes again, because their text
  // was rewritten.
  std::vector<std::string> repairedNotes, brokenLinks;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&FileMove::from, "from", "previous path of the note"),
        Describe(&FileMove::path, "path", "new path of the note"),
        Describe(&FileMove::repairedNotes, "repairedNotes",
                 "paths of the notes whose links to the old name were rewritten"),
        Describe(&FileMove::brokenLinks, "brokenLinks",
                 "paths of the notes whose links to the old name could not be rewritten and are broken")};
  }
};

struct NoteRenameOutput {
  std::string path, title, nameSource;
  // Optional because a title can change without the file moving: when nameSource is frontmatter,
  // the title key holds it and the path may stay as it was. Later calls should use the path of the
  // result, not the one sent.
  std::optional<FileMove> move;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteRenameOutput::path, "path", "path of the note after the rename"),
        Describe(&NoteRenameOutput::title, "title", "title of the note after the rename"),
        Describe(&NoteRenameOutput::nameSource, "nameSource",
                 "where the title is written: frontmatter for the title key, filename for the file name"),
        Describe(&NoteRenameOutput::move, "move", "the move of the file; absent when the file kept its path",
                 kOmitEmpty)};
  }
};

struct NoteMoveInput {
  std::vector<std::string> paths;
  // Required even for the root, which is written as "/". That keeps a forgotten folder from being
  // taken for a move to the top of the vault.
  std::string folder;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteMoveInput::paths, "paths", "paths of the notes, at most 50"),
        Describe(&NoteMoveInput::folder, "folder",
                 "folder to move the notes to, relative to the vault folder; \"/\" for the vault root")};
  }
};

// Resembles FileMove but also has to describe a failure. Hence path and the lists may be missing
// here, while from is still sent to identify the entry.
struct NoteMoveItem {
  std::string from, path;
  std::vector<std::string> repairedNotes, brokenLinks;
  // Filled when this note stayed where it was. The other notes of the call have entries of their
  // own, so one error says nothing about them.
  std::string error;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteMoveItem::from, "from", "path of the note as given"),
        Describe(&NoteMoveItem::path, "path", "path of the note now; absent when it did not move", kOmitEmpty),
        Describe(&NoteMoveItem::repairedNotes, "repairedNotes",
                 "paths of the notes whose links to the note were rewritten", kOmitEmpty),
        Describe(&NoteMoveItem::brokenLinks, "brokenLinks", "paths of the notes whose links to the note are now broken",
                 kOmitEmpty),
        Describe(&NoteMoveItem::error, "error", "error message when the note was not moved", kOmitEmpty)};
  }
};

struct NoteMoveOutput {
  std::vector<NoteMoveItem> results;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteMoveOutput::results, "results", "one entry per path, in the order given")};
  }
};

// Takes paths alone, with no fingerprint, so a removal is not tied to the content the caller last
// read. The trash path in the result is the way back.
struct NoteRemoveInput {
  std::vector<std::string> paths;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteRemoveInput::paths, "paths", "paths of the notes, at most 50")};
  }
};

struct NoteRemoveItem {
  // path is the original place and trashPath the present one, and undoing a removal needs both.
  // trashPath is empty, and so left out, for a note that was not removed.
  std::string path, trashPath;
  // Links are listed as broken and not repaired, as a removed note leaves no new name to rewrite
  // them to.
  std::vector<std::string> brokenLinks;
  std::string error;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteRemoveItem::path, "path", "path of the note as given"),
        Describe(&NoteRemoveItem::trashPath, "trashPath",
                 "path of the file in the vault's trash, from which it can be restored", kOmitEmpty),
        Describe(&NoteRemoveItem::brokenLinks, "brokenLinks",
                 "paths of the notes whose links to the note are now broken", kOmitEmpty),
        Describe(&NoteRemoveItem::error, "error", "error message when the note was not removed", kOmitEmpty)};
  }
};

struct NoteRemoveOutput {
  std::vector<NoteRemoveItem> results;
  static constexpr auto Fields() {
    return std::tuple{Describe(&NoteRemoveOutput::results, "results", "one entry per path, in the order given")};
  }
};

// ---- Library ----

struct LibrarySearchInput {
  std::string query;
  int64_t limit = 0;
  // An empty list means no restriction, not that nothing is searched. The two names split the
  // vault in full: whatever is not a markdown note counts as file.
  std::vector<std::string> kinds;
  std::string folder;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LibrarySearchInput::query, "query", "words to search for, as they appear in the text"),
        Describe(&LibrarySearchInput::limit, "limit", "how many passages to return (default: 20, max: 100)",
                 kOmitEmpty),
        Describe(&LibrarySearchInput::kinds, "kinds",
                 "the kinds of file to search: note for markdown notes, file for every other file (books, PDFs, "
                 "recordings, scans); all kinds when left out",
                 kOmitEmpty),
        Describe(&LibrarySearchInput::folder, "folder",
                 "limit the result to this folder and its subfolders, relative to the vault folder; the whole vault "
                 "when left out",
                 kOmitEmpty)};
  }
};

// Holds the positions of three sorts of source in one record: page numbers for PDF, seconds for
// recordings, and CFI with chapter for EPUB. Every key can be left out, so the keys that are
// present tell which sort applies.
struct Place {
  // Pages count from 1, so 0 is free to mean that there is no page.
  int64_t page = 0, pageCount = 0;
  // Optional rather than zero by default, because 0 seconds is a real position: a passage at the
  // very start of a recording has to differ from a passage that has no time at all.
  std::optional<double> positionSeconds, endSeconds;
  std::string cfi, chapter;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&Place::page, "page", "PDF: the page, from 1", kOmitEmpty),
        Describe(&Place::pageCount, "pageCount", "PDF: the number of pages", kOmitEmpty),
        Describe(&Place::positionSeconds, "positionSeconds", "recording: seconds from the start", kOmitEmpty),
        Describe(&Place::endSeconds, "endSeconds", "recording: seconds from the start to the end of the range",
                 kOmitEmpty),
        Describe(&Place::cfi, "cfi", "EPUB: the CFI of the place", kOmitEmpty),
        Describe(&Place::chapter, "chapter", "EPUB: the table-of-contents title at the place", kOmitEmpty)};
  }
};

struct LibraryMatch {
  std::string path, title;
  // Optional as a whole, so a match in a note carries no place key instead of an object with
  // nothing in it.
  std::optional<Place> place;
  std::string text;
  // start and length delimit the passage in the text of the file, not the size of the text field,
  // which is an excerpt around the hit. To read more of the source, start can be passed on to
  // LibraryReadInput.
  int64_t start = 0, length = 0, line = 0;
  std::string uri;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LibraryMatch::path, "path", "the path of the source file, relative to the vault folder"),
        Describe(&LibraryMatch::title, "title", "the title of the note, else the name of the file"),
        Describe(&LibraryMatch::place, "place",
                 "the place of the passage in the source; absent for a source with no pages, times or EPUB "
                 "positions, such as a note",
                 kOmitEmpty),
        Describe(&LibraryMatch::text, "text", "the text around the hit, truncated to a fixed size, often mid-sentence"),
        Describe(&LibraryMatch::start, "start", "the byte offset of the passage in the text of the file"),
        Describe(&LibraryMatch::length, "length", "the length of the passage in bytes"),
        Describe(&LibraryMatch::line, "line",
                 "the line of the hit, counted from 1 at the first line of the text; for a note, the first line of "
                 "its body"),
        Describe(&LibraryMatch::uri, "uri",
                 "the address of this passage; use it as the target of a markdown link to the passage")};
  }
};

struct LibrarySearchOutput {
  std::string query;
  std::vector<LibraryMatch> matches;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LibrarySearchOutput::query, "query", "the query searched for"),
                      Describe(&LibrarySearchOutput::matches, "matches", "the matching passages, best first")};
  }
};

struct LibraryReadInput {
  std::string path;
  // page and start are two ways to choose where to read, and both use zero for left out. Pages
  // count from 1, so 0 names none, and a start of 0 is the beginning of the text anyway.
  int64_t page = 0, start = 0, length = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LibraryReadInput::path, "path", "the file's path relative to the vault folder"),
        Describe(&LibraryReadInput::page, "page", "the page to read, counted from 1; for a source whose text has pages",
                 kOmitEmpty),
        Describe(&LibraryReadInput::start, "start",
                 "the byte offset in the text to start reading from; pass the nextStart of the previous result to "
                 "continue",
                 kOmitEmpty),
        Describe(&LibraryReadInput::length, "length",
                 "bytes of text to read: default 20000 and at most 50000 for a text version; at most 16000 for a "
                 "plain text file",
                 kOmitEmpty)};
  }
};

struct LibraryRange {
  int64_t start = 0, length = 0;
  // Not optional, unlike in LibraryMatch: a range exists to tie a stretch of text to its place in
  // the source. The place is that of the range's first byte, so a hit further in can lie later in
  // the source.
  Place place;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LibraryRange::start, "start", "the byte offset of the range in the text"),
                      Describe(&LibraryRange::length, "length", "the length of the range in bytes"),
                      Describe(&LibraryRange::place, "place", "the place in the source where the range starts")};
  }
};

struct LibraryReadOutput {
  // kind and version describe a text version made from a source such as a PDF. A plain text file
  // is read directly, so they stay empty and their keys are left out.
  std::string path, kind, version, text;
  int64_t start = 0, length = 0, size = 0;
  // Tells the caller to go on without arithmetic on start, length and size. For a text of 45000
  // bytes read in full slices of 20000, it is 20000, then 40000, then absent.
  std::optional<int64_t> nextStart;
  // Ranges cover the returned slice, not the whole text. Their order lets a caller find the place
  // of an offset by taking the last range that starts at or before it.
  std::vector<LibraryRange> ranges;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&LibraryReadOutput::path, "path", "the path of the file, relative to the vault folder"),
        Describe(&LibraryReadOutput::kind, "kind",
                 "the kind of the text version, as set by the plugin that created it; absent for a text file",
                 kOmitEmpty),
        Describe(&LibraryReadOutput::version, "version", "the text version read", kOmitEmpty),
        Describe(&LibraryReadOutput::text, "text", "the text read"),
        Describe(&LibraryReadOutput::start, "start", "the byte offset of the returned text in the whole text"),
        Describe(&LibraryReadOutput::length, "length", "the length of the returned text in bytes"),
        Describe(&LibraryReadOutput::size, "size", "the length of the whole text in bytes"),
        Describe(&LibraryReadOutput::nextStart, "nextStart", "the start to read next; absent at the end of the text",
                 kOmitEmpty),
        Describe(&LibraryReadOutput::ranges, "ranges",
                 "the ranges of the returned text with their places in the source, in order", kOmitEmpty)};
  }
};

// ---- Queries ----

struct QueryInput {
  std::string query;
  // Optional because 0 is a valid request: return at once with an id and fetch the results later.
  // nullopt means the default of 20 seconds, so the two must not be merged. No kOmitEmpty is
  // needed, as an optional member can be absent by itself.
  std::optional<double> wait;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&QueryInput::query, "query", "a query in the search language; the tool description lists its functions"),
        Describe(&QueryInput::wait, "wait", "seconds to wait for the results, 0 to 20 (default: 20)")};
  }
};

// The follow-up to a query that is still running or has more pages. id names the query, so its
// text is not sent again.
struct QueryResultsInput {
  std::string id;
  std::optional<double> wait;
  // Empty for the first page. The value comes from nextPageToken of the previous result and is to
  // be passed back unchanged.
  std::string pageToken;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&QueryResultsInput::id, "id", "the id library_query returned"),
        Describe(&QueryResultsInput::wait, "wait", "seconds to wait for a running query, 0 to 20 (default: 20)"),
        Describe(&QueryResultsInput::pageToken, "pageToken", "the nextPageToken of the previous page", kOmitEmpty)};
  }
};

struct QueryProgress {
  // A string instead of an enum, so the values in the description are the contract. They stand in
  // the order of the stages, and a caller can follow progress by comparing them.
  std::string step;
  static constexpr auto Fields() {
    return std::tuple{Describe(&QueryProgress::step, "step", "queued, candidates, reranking or done")};
  }
};

struct QueryResult {
  // place is ready-made text here, not the Place record of the library search, so it is meant for
  // showing and not for computing. To get back to the passage, use uri.
  std::string path, kind, title, place, text, uri;
  // Optional so that a score of 0 stays apart from no score. A query that filters by conditions on
  // the file alone has nothing to rank by, and its results carry none.
  std::optional<double> score;
  // Changes how text is to be read: an excerpt around a hit when false, the start of the file when
  // true. The key is left out when false.
  bool isWholeFile = false;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&QueryResult::path, "path", "the path of the file, relative to the vault folder"),
        Describe(&QueryResult::kind, "kind", "note, pdf, epub, audio, video, image or file"),
        Describe(&QueryResult::title, "title", "the title of the note, else the name of the file", kOmitEmpty),
        Describe(&QueryResult::place, "place", "the place of the passage in the source, such as a page or a time",
                 kOmitEmpty),
        Describe(&QueryResult::text, "text",
                 "the text around the hit, or the start of a whole file, truncated to a fixed size", kOmitEmpty),
        Describe(&QueryResult::uri, "uri",
                 "the address of the passage or the file; use it as the target of a markdown link"),
        Describe(&QueryResult::score, "score",
                 "the score of the result; absent for a file matched by conditions on the file only", kOmitEmpty),
        Describe(&QueryResult::isWholeFile, "isWholeFile", "the result is a whole file, not a passage", kOmitEmpty)};
  }
};

struct QueryProblem {
  int64_t line = 0, column = 0;
  std::string message, suggestion;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&QueryProblem::line, "line", "the line of the problem in the query, from 1", kOmitEmpty),
        Describe(&QueryProblem::column, "column", "the column of the problem in the query, from 1", kOmitEmpty),
        Describe(&QueryProblem::message, "message", "what is wrong"),
        Describe(&QueryProblem::suggestion, "suggestion", "a name of the language close to the one written",
                 kOmitEmpty)};
  }
};

// One record covers a query that is running, finished or rejected. Read errors first, then
// isRunning: while that is set, ask again with id; after that, follow nextPageToken until it is
// missing.
struct QueryOutput {
  std::string id;
  // Written even when false, so a caller can branch on them without a test for the key. They are
  // independent: a result can be partial because reranking is still to come, and also stale
  // because the vault changed meanwhile.
  bool isRunning = false, isPartial = false, isStale = false;
  QueryProgress progress;
  std::vector<QueryResult> results;
  // Errors exclude results, while warnings can come along with them. An empty results list
  // therefore means that nothing matched only if errors is empty as well.
  std::vector<QueryProblem> errors;
  std::vector<std::string> warnings;
  std::string nextPageToken;
  // Counts over the whole query, not this page, so it can be larger than the size of results while
  // nextPageToken is set.
  int64_t totalResults = 0;
  std::string message;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&QueryOutput::id, "id", "the id of the query, for library_query_results"),
        Describe(&QueryOutput::isRunning, "isRunning",
                 "the query is still running: call library_query_results with the id"),
        Describe(&QueryOutput::isPartial, "isPartial", "the results are those before the rerank stage"),
        Describe(&QueryOutput::isStale, "isStale", "the index of the vault changed after the query started"),
        Describe(&QueryOutput::progress, "progress", "how far the query has come"),
        Describe(&QueryOutput::results, "results", "passages and whole files, best first"),
        Describe(&QueryOutput::errors, "errors", "the errors of the query; a query with errors has no results"),
        Describe(&QueryOutput::warnings, "warnings", "warnings about the query"),
        Describe(&QueryOutput::nextPageToken, "nextPageToken", "pass it to library_query_results for the next page",
                 kOmitEmpty),
        Describe(&QueryOutput::totalResults, "totalResults", "the count of results of the query"),
        Describe(&QueryOutput::message, "message", "what to do next", kOmitEmpty)};
  }
};

// ---- Vaults ----

struct VaultInfoInput {
  // Uses the same key as VaultNameInput but may be left out, in which case the vault of the call
  // is meant. The two records stay apart because a rename or removal must not fall back to a
  // default vault.
  std::string vault;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultInfoInput::vault, "vault",
                               "the vault's name, path or identifier, as vault_list returns them; the vault of the "
                               "call when left out",
                               kOmitEmpty)};
  }
};

struct VaultInfoOutput {
  std::string id, name, path;
  // Counts indexed notes, so a file that the index has not taken in yet is not part of the number.
  // It is written at 0 too, as for an empty vault.
  int64_t noteCount = 0;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultInfoOutput::id, "id", "vault unique identifier"),
                      Describe(&VaultInfoOutput::name, "name", "vault display name"),
                      Describe(&VaultInfoOutput::path, "path", "vault root directory path on disk"),
                      Describe(&VaultInfoOutput::noteCount, "noteCount", "total number of indexed notes in the vault")};
  }
};

// A tool without arguments still needs a record. The empty table gives it a schema with no keys.
struct VaultListInput {
  static constexpr auto Fields() { return std::tuple{}; }
};

struct VaultEntry {
  // Of the three, id is the one to keep for later calls: the name can change by a rename, and the
  // path changes when the folder moves.
  std::string id, name, path;
  // isCurrent is sent for every vault, isMissing just when true. A vault whose folder is gone is
  // still listed, so check isMissing before using path.
  bool isCurrent = false, isMissing = false;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&VaultEntry::id, "id", "vault identifier, which stays the same when its folder moves"),
        Describe(&VaultEntry::name, "name", "vault display name"),
        Describe(&VaultEntry::path, "path", "vault root directory on this machine"),
        Describe(&VaultEntry::isCurrent, "isCurrent", "true for the current vault"),
        Describe(&VaultEntry::isMissing, "isMissing", "true when the vault folder does not exist", kOmitEmpty)};
  }
};

struct VaultListOutput {
  std::vector<VaultEntry> vaults;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultListOutput::vaults, "vaults", "every vault of the installation")};
  }
};

struct VaultProblemListInput {
  // Empty means the default checks, which need not be all the checks there are. The result names
  // those that ran.
  std::vector<std::string> checks;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultProblemListInput::checks, "checks",
                               "the names of the checks to run, as the description lists them; the default checks "
                               "when left out",
                               kOmitEmpty)};
  }
};

// One shape for the findings of different checks; which optional keys are filled depends on check.
// An ambiguous link has address and candidates, a dangling one has address alone, and other checks
// have neither.
struct VaultProblemItem {
  std::string path, check, detail, address;
  std::vector<std::string> candidates;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&VaultProblemItem::path, "path", "path of the file with the problem"),
        Describe(&VaultProblemItem::check, "check", "the check that found the problem"),
        Describe(&VaultProblemItem::detail, "detail", "description of the problem"),
        Describe(&VaultProblemItem::address, "address",
                 "the link target as written, for the ambiguous and dangling checks", kOmitEmpty),
        Describe(&VaultProblemItem::candidates, "candidates", "paths of the notes an ambiguous link could resolve to",
                 kOmitEmpty)};
  }
};

struct VaultProblemListOutput {
  std::vector<VaultProblemItem> problems;
  // Needed to read an empty problems list correctly: it clears the vault of the problems these
  // checks look for and says nothing about the others.
  std::vector<std::string> checks;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultProblemListOutput::problems, "problems", "the problems found"),
                      Describe(&VaultProblemListOutput::checks, "checks", "the checks this result covers")};
  }
};

struct VaultAddInput {
  // path has to be absolute, unlike the paths of notes and files, because no vault exists yet that
  // it could be relative to. With no name given, the folder /home/me/Work becomes a vault named
  // Work.
  std::string path, name;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&VaultAddInput::path, "path", "absolute path of the folder on this machine"),
        Describe(&VaultAddInput::name, "name", "display name of the vault; the folder's name when left out",
                 kOmitEmpty)};
  }
};

// Returns the new identifier along with the name in effect, which the caller may not have sent.
// Calls that take a vault accept id, name or path from here.
struct VaultAddOutput {
  std::string id, name, path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultAddOutput::id, "id", "identifier of the new vault"),
                      Describe(&VaultAddOutput::name, "name", "display name of the new vault"),
                      Describe(&VaultAddOutput::path, "path", "root directory of the new vault")};
  }
};

// The same members as in VaultAddOutput and VaultOpenOutput, kept as a separate type because the
// descriptions in the table are part of the published schema and differ per tool.
struct VaultRenameOutput {
  std::string id, name, path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultRenameOutput::id, "id", "identifier of the vault"),
                      Describe(&VaultRenameOutput::name, "name", "display name of the vault after the rename"),
                      Describe(&VaultRenameOutput::path, "path", "root directory of the vault")};
  }
};

struct VaultOpenOutput {
  std::string id, name, path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultOpenOutput::id, "id", "identifier of the vault the window opens"),
                      Describe(&VaultOpenOutput::name, "name", "display name of the vault the window opens"),
                      Describe(&VaultOpenOutput::path, "path", "root directory of the vault the window opens")};
  }
};

struct VaultRenameInput {
  // vault finds the vault by its present name, path or identifier, and name is what it is called
  // afterwards. A caller that remembered the old name has to switch, whereas an identifier stays
  // valid.
  std::string vault, name;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&VaultRenameInput::vault, "vault", "the vault's name, path or identifier, as vault_list returns them"),
        Describe(&VaultRenameInput::name, "name", "the new display name")};
  }
};

// For tools that act on one named vault and take nothing else. The key is required, so the caller
// has to say which vault is meant.
struct VaultNameInput {
  std::string vault;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&VaultNameInput::vault, "vault", "the vault's name, path or identifier, as vault_list returns them")};
  }
};

// Returns the path and no identifier, since the folder is what remains. That path can be given to
// VaultAddInput to register the folder again.
struct VaultRemoveOutput {
  std::string path;
  static constexpr auto Fields() {
    return std::tuple{Describe(&VaultRemoveOutput::path, "path", "root directory of the vault, which is not deleted")};
  }
};

}  // namespace quorl::plugins::agents_tools_vault::backend::api
