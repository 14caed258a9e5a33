// Note names, vault paths and file names: turning a title into a file name
// Windows accepts, checking paths, folding names for comparison and picking
// one note among several with one name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::shared::note::domain {

// "a note cannot be given this title": Filename and CheckPath failures wrap it.
const base::Error& ErrInvalidTitle();

// The file-name form of a title; Exact when it equals the title trimmed.
struct ReducedName {
  std::string Name;
  bool Exact = false;

  friend bool operator==(const ReducedName&, const ReducedName&) = default;
};

// The file name (without ".md") for a title; fails when nothing is left of
// it or when the title as given holds a line break.
base::Result<ReducedName> Filename(std::string_view title);

// The file-name form of a title, empty when nothing is left. Never fails.
ReducedName GetReducedFilename(std::string_view title);

// Checks the characters of each part of a "/" path. It does not look at where
// the path leads: containment in a vault is the rooted folder's job.
base::Result<void> CheckPath(std::string_view path);

// True when text, written as a bare name, links to a note by exactly that name.
bool IsNameable(std::string_view text);

// The form names are compared in: ASCII letters lowered for ASCII names,
// else NFC, full case folding, NFC.
std::string FoldName(std::string_view name);

// Picks the note a name written in the note at from means among candidates:
// (chosen path, whether the choice was ambiguous).
std::pair<std::string, bool> ChooseMatch(std::string_view from, std::string_view name,
                                         const std::vector<std::string>& candidates);

// The last path element without its extension (".hidden" keeps its dot).
std::string Basename(std::string_view path);

// The name links reach a file by: the last element without a trailing ".md"
// (in any case); other extensions stay.
std::string LinkName(std::string_view path);

// True when path begins with prefix, both in NFC; folder boundaries are not
// looked at.
bool HasPathPrefix(std::string_view path, std::string_view prefix);

// True when the last element ends in ".md" in any case.
bool IsNoteFile(std::string_view path);

// The title a moved note takes: (new title, changed).
std::pair<std::string, bool> GetNameAfterMove(std::string_view old_path, std::string_view new_path,
                                              std::string_view title, bool has_title_key);

// "/"-path helpers with the usual lexical rules.
std::string CleanPath(std::string_view path);
std::string PathDir(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);

// Where a move of path into folder puts it: its last element (trailing
// slashes dropped) under folder, cleaned, so that an empty folder is the
// vault's top.
std::string MoveTarget(std::string_view folder, std::string_view path);

// Where renaming the note at path to title puts it: the title trimmed, the
// file name it gives (Exact: the name is the title itself), and the note's
// path after, in the note's own folder with its own suffix. A backslash is a
// separator here as it is in every vault path, so a note's folder is kept
// however its path was written. Fails as Filename does.
struct RenameTarget {
  std::string Title;
  std::string Path;
  bool Exact = false;

  friend bool operator==(const RenameTarget&, const RenameTarget&) = default;
};
base::Result<RenameTarget> GetRenameTarget(std::string_view path, std::string_view title);

}  // namespace quorl::shared::note::domain
