// Fakes of the flashcards ports. Every store can be made to fail, to hold a
// file and to list its files in another order, so tests reach each branch
// of the log code without a host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {

// Bytes from a counter: repeatable, and different at every fill.
class CountingEntropy final : public Entropy {
 public:
  void Fill(std::span<uint8_t> out) override;

 private:
  std::mutex mu_;
  uint8_t next_ = 1;
};

// What a fake store does besides storing, shared by both kinds.
struct Faults {
  base::Error Append;  // every append fails with it while set
  base::Error List;
  std::set<std::string> Held;  // runs whose reads answer ErrHeld
  std::set<std::string> Refused;  // runs whose reads answer ErrPermission
  bool ListReversed = false;  // lists newest name first
};

// Stores in memory, one per vault identity, each kept for the life of the
// fake.
class MemoryLogStores final : public LogStores {
 public:
  base::Result<std::unique_ptr<LogStore>> Open(const shared::note::domain::Vault& vault) override;

  // What the tests change between calls, and what they look at.
  Faults& faults() { return faults_; }
  std::string Bytes(const std::string& vault, const std::string& run);
  void Put(const std::string& vault, const std::string& run, std::string bytes);
  // Removes a file after it was listed: the next read finds it missing.
  void RemoveOnRead(const std::string& run) { remove_on_read_.insert(run); }

 private:
  friend class MemoryStore;
  std::mutex mu_;
  Faults faults_;
  std::set<std::string> remove_on_read_;
  std::map<std::string, std::map<std::string, std::string>> files_;  // vault -> run -> bytes
};

// Stores over a real folder, one subfolder per vault identity, the files
// appended with O_APPEND so that each append lands whole at the end.
class FolderLogStores final : public LogStores {
 public:
  explicit FolderLogStores(std::filesystem::path root) : root_(std::move(root)) {}
  base::Result<std::unique_ptr<LogStore>> Open(const shared::note::domain::Vault& vault) override;

  Faults& faults() { return faults_; }
  std::filesystem::path FileOf(const std::string& vault, const std::string& run) const {
    return root_ / vault / (run + ".jsonl");
  }

 private:
  std::filesystem::path root_;
  Faults faults_;
};

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing

namespace quorl::plugins::views_flashcards_studio::ports::testing {

// A host cache of one name in memory: one entry per vault, with faults.
class MemoryScheduleStore final : public ScheduleStore {
 public:
  base::Result<std::string> Read(const base::Context& ctx, const shared::note::domain::VaultID& vault) override;
  base::Result<void> Write(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                           std::string_view bytes) override;

  base::Error ReadFault, WriteFault;  // while set, every call fails with it
  std::map<std::string, std::string> entries;
  int writes = 0;
};

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing

namespace quorl::plugins::views_flashcards_studio::ports::testing {

// An index that holds every vault but those named, or fails while Fault is set.
class MemoryNotes final : public Notes {
 public:
  base::Result<bool> Has(const base::Context& ctx, const shared::note::domain::VaultID& vault) override;

  std::set<std::string> Missing;
  base::Error Fault;
};

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
