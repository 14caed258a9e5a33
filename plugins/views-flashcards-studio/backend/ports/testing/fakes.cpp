/*
 * Fakes log stores in memory and over a real folder, plus a counting entropy source, a schedule
 * cache and an index lookup. Open hands out a small store bound to one vault's ID, while the data,
 * or the root path, and the fault settings stay with the parent object. The stores hold references
 * into that parent, so it must outlive them, and a fault set after Open takes effect on the next
 * call. A log call checks its configured fault before it touches data, so a failing call changes
 * nothing. In memory, the stores of one parent share its mutex and its files, so two stores opened
 * for the same vault see each other's appends.
 */
#include "views-flashcards-studio/backend/ports/testing/fakes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/format.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {
namespace {

constexpr std::string_view kExtension = ".jsonl";

// Neither a folder scan nor a reversed listing comes in a usable order by itself, so both stores
// sort here. Run names are unique within a vault, which leaves no ties: "a" and "b" list as a, b,
// or as b, a when reversed.
std::vector<Entry> Order(std::vector<Entry> entries, bool reversed) {
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    return reversed ? a.Run > b.Run : a.Run < b.Run;
  });
  return entries;
}

// A run named in both sets answers ErrHeld, because that set is tested first. The refusal is
// wrapped with %w, so a test by identity still finds ErrPermission under the message.
base::Result<void> ReadFault(const Faults& f, std::string_view run) {
  if (f.Held.contains(std::string(run))) return base::Fail(ErrHeld());
  if (f.Refused.contains(std::string(run))) return base::Fail(base::Errorf("read %s: %w", run, base::ErrPermission()));
  return base::Ok();
}

}  // namespace

void CountingEntropy::Fill(std::span<uint8_t> out) {
  // Held for the whole buffer, so that concurrent fills each get one unbroken run of values. A
  // first fill of 4 bytes gives 1, 2, 3, 4 and the next starts at 5; after 255 the counter wraps
  // to 0.
  std::lock_guard lock(mu_);
  for (uint8_t& b : out) b = next_++;
}

// Stays outside the unnamed namespace because the header befriends this very name to give it the
// owner's private members.
class MemoryStore final : public LogStore {
 public:
  MemoryStore(MemoryLogStores& owner, std::string vault) : owner_(owner), vault_(std::move(vault)) {}

  base::Result<void> AppendLog(const base::Context&, std::string_view run, std::string_view bytes) override {
    std::lock_guard lock(owner_.mu_);
    if (owner_.faults_.Append) return base::Fail(owner_.faults_.Append);
    owner_.files_[vault_][std::string(run)] += bytes;
    return base::Ok();
  }

  base::Result<std::vector<Entry>> ListLogs(const base::Context&) override {
    std::lock_guard lock(owner_.mu_);
    if (owner_.faults_.List) return base::Fail(owner_.faults_.List);
    std::vector<Entry> out;
    for (const auto& [run, bytes] : owner_.files_[vault_]) out.push_back({run, static_cast<int64_t>(bytes.size())});
    return Order(std::move(out), owner_.faults_.ListReversed);
  }

  base::Result<std::string> ReadLog(const base::Context&, std::string_view run) override {
    std::lock_guard lock(owner_.mu_);
    // Faults come before the removal below, so a held or refused run keeps its file.
    QUORL_RETURN_IF_ERROR(ReadFault(owner_.faults_, run));
    auto& files = owner_.files_[vault_];
    // The erase comes before the lookup, so this same read already fails with ErrNotExist. The
    // name stays in the set: a run put back later is removed again by its next read.
    if (owner_.remove_on_read_.contains(std::string(run))) files.erase(std::string(run));
    const auto it = files.find(std::string(run));
    if (it == files.end()) return base::Fail(base::Errorf("read %s: %w", run, base::ErrNotExist()));
    return it->second;
  }

 private:
  MemoryLogStores& owner_;
  std::string vault_;
};

base::Result<std::unique_ptr<LogStore>> MemoryLogStores::Open(const shared::note::domain::Vault& vault) {
  return std::unique_ptr<LogStore>(std::make_unique<MemoryStore>(*this, vault.ID.str()));
}

std::string MemoryLogStores::Bytes(const std::string& vault, const std::string& run) {
  std::lock_guard lock(mu_);
  // Indexing makes a missing vault or run, so an unknown one reads as an empty string.
  return files_[vault][run];
}

void MemoryLogStores::Put(const std::string& vault, const std::string& run, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[vault][run] = std::move(bytes);
}

class FolderStore final : public LogStore {
 public:
  FolderStore(const Faults& faults, std::filesystem::path folder) : faults_(faults), folder_(std::move(folder)) {}

  base::Result<void> AppendLog(const base::Context&, std::string_view run, std::string_view bytes) override {
    if (faults_.Append) return base::Fail(faults_.Append);
    std::error_code ec;
    // The error code is not looked at here; a folder that could not be made shows up as the
    // failure of the open below.
    std::filesystem::create_directories(folder_, ec);
    const std::filesystem::path path = folder_ / (std::string(run) + std::string(kExtension));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return base::Fail(base::Errorf("open %s: %s", path.string(), std::strerror(errno)));
    // One write call for the whole line: with O_APPEND it lands at the end
    // in one piece.
    size_t done = 0;
    // Continues after a short write from the first unwritten byte. Empty input skips the loop but
    // still leaves a file behind, made by the open.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // A signal came before any byte was written, so the same write is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, because close may overwrite errno before the message is built.
        const int err = errno;
        ::close(fd);
        return base::Fail(base::Errorf("append to %s: %s", path.string(), std::strerror(err)));
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return base::Fail(base::Errorf("close %s: %s", path.string(), std::strerror(errno)));
    return base::Ok();
  }

  base::Result<std::vector<Entry>> ListLogs(const base::Context&) override {
    if (faults_.List) return base::Fail(faults_.List);
    std::vector<Entry> out;
    std::error_code ec;
    // The folder is first made by an append, so a vault without one has no logs, which is an empty
    // list and no error.
    if (!std::filesystem::exists(folder_, ec)) return out;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
      const std::string name = e.path().filename().string();
      // The extension has 6 characters, so "r1.jsonl" gives the run "r1", while a file named just
      // ".jsonl" is skipped, as its run name would be empty.
      if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) continue;
      out.push_back({name.substr(0, name.size() - kExtension.size()), static_cast<int64_t>(e.file_size(ec))});
    }
    if (ec) return base::Fail(base::Errorf("list %s: %s", folder_.string(), ec.message()));
    return Order(std::move(out), faults_.ListReversed);
  }

  base::Result<std::string> ReadLog(const base::Context&, std::string_view run) override {
    QUORL_RETURN_IF_ERROR(ReadFault(faults_, run));
    const std::filesystem::path path = folder_ / (std::string(run) + std::string(kExtension));
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::Fail(base::Errorf("read %s: %w", path.string(), base::ErrNotExist()));
    std::ostringstream bytes;
    // An empty file sets the failbit of the output stream here, but str() still returns the empty
    // string, so it reads as a run without bytes.
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  const Faults& faults_;
  std::filesystem::path folder_;
};

base::Result<std::unique_ptr<LogStore>> FolderLogStores::Open(const shared::note::domain::Vault& vault) {
  // Touches no disk. The path matches the one FileOf builds, so tests can reach the same files
  // directly.
  return std::unique_ptr<LogStore>(std::make_unique<FolderStore>(faults_, root_ / vault.ID.str()));
}

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing

namespace quorl::plugins::views_flashcards_studio::ports::testing {

base::Result<std::string> MemoryScheduleStore::Read(const base::Context&, const shared::note::domain::VaultID& vault) {
  // The member hides the free function of the same name above.
  if (ReadFault) return base::Fail(ReadFault);
  const auto it = entries.find(vault.str());
  if (it == entries.end()) return base::Fail(base::ErrNotExist());
  return it->second;
}

base::Result<void> MemoryScheduleStore::Write(const base::Context&, const shared::note::domain::VaultID& vault,
                                              std::string_view bytes) {
  if (WriteFault) return base::Fail(WriteFault);
  entries[vault.str()] = std::string(bytes);
  // Counts successful writes; one that fails with WriteFault returns earlier.
  ++writes;
  return {};
}

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing

namespace quorl::plugins::views_flashcards_studio::ports::testing {

base::Result<bool> MemoryNotes::Has(const base::Context&, const shared::note::domain::VaultID& vault) {
  if (Fault) return base::Fail(Fault);
  return !Missing.contains(vault.str());
}

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
