// A vault in memory behind every vault port of the card use cases: files
// with stats and content hashes, folders, the vault's write lock, type and
// link queries from the notes' own text, and records of what was asked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shared/note/edit/ports.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {

class MemoryVault {
 public:
  MemoryVault();
  ~MemoryVault();

  void Put(const std::string& path, std::string bytes);
  void AddFolder(const std::string& path);
  // The typed links a note holds, as the index would give them (From is
  // set to the note); GetLinks and GetBacklinks answer from them.
  void SetLinks(const std::string& from, std::vector<shared::note::domain::ResolvedLink> links);
  std::string Bytes(const std::string& path);
  bool Has(const std::string& path);
  // The stat a reader would give now.
  shared::note::domain::FileStat Stat(const std::string& path);

  // What the tests look at.
  int Reads(const std::string& path);
  int Locks();
  bool Locked();
  std::vector<std::string> Writes();  // paths in write order
  std::vector<std::vector<std::string>> IndexCalls();
  // An updater that records its calls, failing with IndexFault while set.
  IndexUpdater Updater();
  void SetIndexFault(base::Error err);

  // Runs before every write with the path (to change a file behind the
  // writer's back, or to let the lock lapse).
  void BeforeWrite(std::function<void(const std::string& path)> fn);
  // Drops the lock as if it had lapsed; its release then does nothing.
  void Lapse();

  // The ports, lent for the vault's life.
  VaultReaders& readers();
  VaultWriters& writers();
  TypeQueries& types();
  CardModelQueries& card_models();
  LinkQueries& links();
  NoteRefs& notes();  // titles are file names without ".md"
  shared::note::edit::NameQueries& names();  // a note is named by its file name without ".md"

  struct State;

 private:
  std::unique_ptr<State> state_;
  struct Ports;
  std::unique_ptr<Ports> ports_;
};

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
