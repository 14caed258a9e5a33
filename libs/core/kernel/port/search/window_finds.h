// What the window's text and name searches are asked and answer: the
// search use cases take and give these records, and the window's search
// service passes them on as they are.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::search {

// Which rankers a typed search asks.
enum class Mode : int {
  kAll = 0,  // words, names and meaning together
  kWords = 1,
  kMeaning = 2,
  kNames = 3,
};

struct TextFound {
  std::vector<shared::note::domain::SearchResult> Results;
  // By path, for the results that are notes.
  std::unordered_map<std::string, shared::note::domain::NoteRef> Notes;
  std::unordered_map<std::string, shared::note::domain::NoteType> Types;  // by path
  std::unordered_map<std::string, std::string> TabKinds;  // by path; absent when no tab kind opens it
};

struct NamesFound {
  std::vector<shared::note::domain::NameMatch> Matches;
  std::unordered_map<std::string, std::string> TabKinds;  // by path
};

}  // namespace quorl::core::kernel::port::search
