// The argument and result records of the five window tools. A key is
// required unless it is marked kOmitEmpty or can be absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "plugin/sdk/tools/record.h"

namespace quorl::plugins::agents_tools_window::backend::api {

namespace tools = plugin::sdk::tools;
using tools::Describe;
using tools::kOmitEmpty;

// The tool takes no arguments. The empty tuple still declares the record, so this call goes
// through the same argument handling as the others.
struct WindowTabListInput {
  static constexpr auto Fields() { return std::tuple{}; }
};

// One record serves PDF, recording and EPUB places. Zero and the empty string mean "not given",
// and kOmitEmpty leaves such members out: page 3 of 9 is written as {"page":3,"pageCount":9} with
// no other key.
struct Place {
  int64_t page = 0;
  int64_t pageCount = 0;
  double positionSeconds = 0;
  std::string cfi, chapter;
  static constexpr auto Fields() {
    return std::tuple{Describe(&Place::page, "page", "PDF: the page shown, from 1", kOmitEmpty),
                      Describe(&Place::pageCount, "pageCount", "PDF: the number of pages", kOmitEmpty),
                      Describe(&Place::positionSeconds, "positionSeconds", "recording: seconds from the start",
                               kOmitEmpty),
                      Describe(&Place::cfi, "cfi", "EPUB: the CFI of the place shown", kOmitEmpty),
                      Describe(&Place::chapter, "chapter", "EPUB: the table-of-contents title at the place",
                               kOmitEmpty)};
  }
};

// Keep the members in this order: service.cpp fills the record with designated initializers, which
// must follow the order of declaration.
struct TabInfo {
  // Only path and title are left out when empty. A tab with an empty kind is still written with
  // "kind":"", because that key is required.
  std::string tabId, kind, path, title;
  // Absent when the reader reported no usable place, so a client sees no key at all instead of an
  // empty object.
  std::optional<Place> place;
  // False is omitted, so a missing isActive key means the tab is not active.
  bool isActive = false;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&TabInfo::tabId, "tabId", "the identifier of the tab"),
        Describe(&TabInfo::kind, "kind", "the kind of the tab (e.g. note, document, book, recording, plex)"),
        Describe(&TabInfo::path, "path", "the path of the file in the tab, relative to the vault folder", kOmitEmpty),
        Describe(&TabInfo::title, "title", "the tab title", kOmitEmpty),
        Describe(&TabInfo::place, "place", "the place the tab is open at, omitted for a tab with none", kOmitEmpty),
        Describe(&TabInfo::isActive, "isActive", "true for the active tab", kOmitEmpty)};
  }
};

struct WindowTabListOutput {
  // Required, so a window without tabs gives "tabs":[] and not a missing key.
  std::vector<TabInfo> tabs;
  std::string activeTabId;
  static constexpr auto Fields() {
    return std::tuple{Describe(&WindowTabListOutput::tabs, "tabs", "the open tabs, in window order"),
                      Describe(&WindowTabListOutput::activeTabId, "activeTabId", "the identifier of the active tab",
                               kOmitEmpty)};
  }
};

struct WindowTabActivateInput {
  // The schema demands the key but does not rule out an empty string; that is refused later with
  // "tabId is required".
  std::string tabId;
  static constexpr auto Fields() {
    return std::tuple{Describe(&WindowTabActivateInput::tabId, "tabId",
                               "the identifier of the tab to make active, as window_tab_list returns it")};
  }
};

struct WindowTabActivateOutput {
  TabInfo tab;
  static constexpr auto Fields() { return std::tuple{Describe(&WindowTabActivateOutput::tab, "tab", "the active tab")}; }
};

struct NoteFocusInput {
  std::string path;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteFocusInput::path, "path", "the note to focus, by its path relative to the vault folder")};
  }
};

struct FocusedNote {
  // service.cpp fills these by position. All three are strings, so swapping two of them would
  // still compile and would mislabel the values.
  std::string path, title, id;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&FocusedNote::path, "path", "the path of the note, relative to the vault folder"),
        Describe(&FocusedNote::title, "title", "the title of the note"),
        Describe(&FocusedNote::id, "id",
                 "the stable identifier of the note, empty for a note written outside the application", kOmitEmpty)};
  }
};

struct NoteFocusOutput {
  FocusedNote note;
  static constexpr auto Fields() { return std::tuple{Describe(&NoteFocusOutput::note, "note", "the focused note")}; }
};

// Offsets and lengths count bytes, not characters. The fields hold 64 bits, so a value beyond 32
// bits is read here without loss and refused later with a clear error.
struct Span {
  int64_t start = 0;
  int64_t length = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&Span::start, "start",
                 "the byte offset of the passage in the text of the file, as a search of the library returns it"),
        Describe(&Span::length, "length", "the length of the passage in bytes, as a search of the library returns it")};
  }
};

struct SourceFocusInput {
  std::string path;
  // A call may leave the key out; that gives an empty list, which opens the file with no
  // highlights.
  std::vector<Span> spans;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&SourceFocusInput::path, "path", "the file to open, by its path relative to the vault folder"),
        Describe(&SourceFocusInput::spans, "spans",
                 "the passages of the file to highlight; the window scrolls to the first, and an empty list opens the "
                 "file at its beginning",
                 kOmitEmpty)};
  }
};

struct SourceFocusOutput {
  std::string path;
  // Written even when it is 0, so that a caller can tell that nothing was highlighted.
  int64_t highlightCount = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&SourceFocusOutput::path, "path", "the path of the opened file, relative to the vault folder"),
        Describe(&SourceFocusOutput::highlightCount, "highlightCount",
                 "the number of highlighted passages; 0 for a note, which opens whole")};
  }
};

struct NoteEditPreviewInput {
  // Only path is required by the schema. That one of proposedText and diff must be present is a
  // rule between fields, so the preview checks it, not this record. An absent text and an empty
  // one look the same here.
  std::string path, proposedText, originalText, diff;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteEditPreviewInput::path, "path",
                 "the note to propose changes to, by its path relative to the vault folder"),
        Describe(&NoteEditPreviewInput::proposedText, "proposedText", "the proposed new text of the note", kOmitEmpty),
        Describe(&NoteEditPreviewInput::originalText, "originalText",
                 "optional baseline text to diff against if not reading from vault", kOmitEmpty),
        Describe(&NoteEditPreviewInput::diff, "diff", "optional unified diff patch to preview directly", kOmitEmpty)};
  }
};

struct NoteEditPreviewOutput {
  std::string path, diff;
  // Both counts are written even at 0. The record is filled by position, so keep path, diff,
  // additions and deletions in this order.
  int64_t additions = 0, deletions = 0;
  static constexpr auto Fields() {
    return std::tuple{
        Describe(&NoteEditPreviewOutput::path, "path", "the path of the note, relative to the vault folder"),
        Describe(&NoteEditPreviewOutput::diff, "diff", "unified diff representation of the proposed changes"),
        Describe(&NoteEditPreviewOutput::additions, "additions", "number of lines added"),
        Describe(&NoteEditPreviewOutput::deletions, "deletions", "number of lines removed")};
  }
};

}  // namespace quorl::plugins::agents_tools_window::backend::api
