/*
 * Keeps a whole vault in memory behind the vault, index and lock ports. One State holds files,
 * links, counters and faults under a single mutex; the readers, writers and queries all refer to
 * it, so a write through one port shows at once in the others. The mutex is not recursive: methods
 * that take it must not call one another while holding it, and the State helpers expect it to be
 * held already. Links are the exception to shared content, as they come from SetLinks and not from
 * the notes' bytes.
 */
#include "views-flashcards-studio/backend/ports/testing/vault.h"


#include "base/format.h"
#include "shared/note/edit/errors.h"
#include "shared/note/markdown/parse.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {

namespace domain = shared::note::domain;

struct MemoryVault::State {
  struct File {
    std::string bytes;
    // Taken from the vault's clock at each write, so it grows even when the bytes stay the same.
    int64_t version = 0;
  };
  std::mutex mu;
  std::map<std::string, File> files;
  std::set<std::string> folders;
  // Counts Read calls by path; StatFile does not add to it.
  std::map<std::string, int> reads;
  std::vector<std::string> writes;
  std::vector<std::vector<std::string>> index_calls;
  base::Error index_fault;
  std::function<void(const std::string&)> before_write;
  std::map<std::string, std::vector<domain::ResolvedLink>> links;  // by the note that holds them
  int locks = 0;
  // Moves on at each lock and each lapse, so a release can tell whether the lock it was made for
  // is still the current one.
  int64_t lock_epoch = 0;
  bool locked = false;
  // A plain counter, not the time of day, which keeps stats repeatable.
  int64_t clock = 0;

  domain::FileStat StatOf(const std::string& path, const File& file) const {
    domain::FileStat stat;
    stat.Path = path;
    stat.Kind = domain::SourceKind(path.ends_with(".md") ? "note" : "file");
    stat.Size = static_cast<int64_t>(file.bytes.size());
    // The version stands in as nanoseconds: the first file put into a vault has a ModTime of 1 ns,
    // and the next change of any file gives 2.
    stat.ModTime = base::Time::FromUnixNanos(file.version);
    stat.Hash = domain::HashContent(file.bytes);
    return stat;
  }
  // Types of the notes, read from their frontmatter.
  std::string TypeOf(const std::string& path, const File& file) const {
    if (!path.ends_with(".md")) return "";
    // Parsed afresh on each call, so the type follows the current bytes and no cached value can go
    // stale.
    return shared::note::markdown::Parse(file.bytes, {}).Type.str();
  }
};

namespace {

class Reader final : public VaultReader {
 public:
  explicit Reader(MemoryVault::State& s) : s_(s) {}
  base::Result<std::string> Read(const base::Context&, std::string_view path) override {
    std::lock_guard lock(s_.mu);
    // Counted before the lookup, so attempts on missing files count too.
    ++s_.reads[std::string(path)];
    auto it = s_.files.find(std::string(path));
    if (it == s_.files.end()) return base::Fail(base::Errorf("read %s: %w", path, base::ErrNotExist()));
    return it->second.bytes;
  }
  base::Result<domain::FileStat> StatFile(const base::Context&, std::string_view path) override {
    std::lock_guard lock(s_.mu);
    // A folder has to be told apart from a missing path here, as it has no entry in files.
    if (s_.folders.contains(std::string(path))) return base::Fail(shared::note::edit::ErrNotANote());
    auto it = s_.files.find(std::string(path));
    if (it == s_.files.end()) return base::Fail(base::Errorf("stat %s: %w", path, base::ErrNotExist()));
    return s_.StatOf(it->first, it->second);
  }

 private:
  MemoryVault::State& s_;
};

class Writer final : public VaultWriter {
 public:
  explicit Writer(MemoryVault::State& s) : s_(s) {}
  base::Result<void> Create(const base::Context&, std::string_view path, std::string_view bytes) override {
    std::lock_guard lock(s_.mu);
    const std::string key(path);
    // A folder blocks the name just as a file does. Create does not run the before-write hook;
    // Write does.
    if (s_.files.contains(key) || s_.folders.contains(key)) return base::Fail(ErrAlreadyThere());
    s_.files[key] = {std::string(bytes), ++s_.clock};
    s_.writes.push_back(key);
    return base::Ok();
  }
  base::Result<domain::FileStat> Write(const base::Context&, std::string_view path, std::string_view bytes,
                                       const domain::FileStat& expected) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(s_.mu);
      // Copied under the mutex but called after it is released, so the hook may itself call Put or
      // Lapse on this vault without deadlock.
      hook = s_.before_write;
    }
    // Runs before the baseline check, which lets a test slip a change in between. If the caller
    // expects the hash of "a" and the hook puts "b", the check below sees the new hash and answers
    // ErrChanged.
    if (hook) hook(std::string(path));
    std::lock_guard lock(s_.mu);
    const std::string key(path);
    auto it = s_.files.find(key);
    // A zero stat skips the check, and the write then makes the file if it is missing. With a
    // baseline, a missing file counts as changed.
    if (!expected.IsZero()) {
      if (it == s_.files.end()) return base::Fail(shared::note::edit::ErrChanged());
      const auto now = s_.StatOf(key, it->second);
      // With a hash, content alone decides: a file rewritten with the same bytes still matches
      // despite its newer version. Without one, the stats are compared.
      const bool same = expected.Hash.empty() ? now.IsUnchanged(expected) : now.Hash == expected.Hash;
      if (!same) return base::Fail(shared::note::edit::ErrChanged());
    }
    auto& file = s_.files[key];
    file = {std::string(bytes), ++s_.clock};
    // Reached after the checks, so Writes() lists successful writes, in order and with repeats.
    s_.writes.push_back(key);
    return s_.StatOf(key, file);
  }

 private:
  MemoryVault::State& s_;
};

}  // namespace

// One object answers all the index queries. Readers and Writers are separate members because their
// Open methods take the same parameters but return different types, so one class could not
// override both.
struct MemoryVault::Ports final : TypeQueries, CardModelQueries, LinkQueries, NoteRefs, shared::note::edit::NameQueries {
  explicit Ports(State& s) : s(s) {}
  State& s;

  struct Readers final : VaultReaders {
    explicit Readers(State& s) : s(s) {}
    State& s;
    base::Result<std::unique_ptr<VaultReader>> Open(const domain::Vault&) override {
      return std::unique_ptr<VaultReader>(std::make_unique<Reader>(s));
    }
  } readers{s};


  struct Writers final : VaultWriters {
    explicit Writers(State& s) : s(s) {}
    State& s;
    base::Result<Release> Lock(const base::Context&, const domain::Vault&) override {
      std::lock_guard lock(s.mu);
      // Fails at once instead of waiting, so a test that locks twice gets an error and does not
      // hang.
      if (s.locked) return base::Fail(base::NewError("the vault is locked by another writer"));
      s.locked = true;
      ++s.locks;
      const int64_t epoch = ++s.lock_epoch;
      // Safe to call late or twice. Say a lock takes epoch 1, Lapse moves it to 2 and another
      // writer locks with 3: the first release finds 3, not 1, and leaves the new lock in place.
      // The release refers to this object, so it must not outlive the vault.
      return Release([this, epoch]() -> base::Result<void> {
        std::lock_guard inner(s.mu);
        if (s.lock_epoch == epoch) s.locked = false;
        return base::Ok();
      });
    }
    base::Result<std::unique_ptr<VaultWriter>> Open(const domain::Vault&) override {
      return std::unique_ptr<VaultWriter>(std::make_unique<Writer>(s));
    }
  } writers{s};

  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context&, const domain::VaultID&,
                                                        const domain::NoteType& type) override {
    std::lock_guard lock(s.mu);
    std::vector<std::string> out;
    for (const auto& [path, file] : s.files) {
      if (s.TypeOf(path, file) == type.str()) out.push_back(path);
    }
    return out;
  }
  // A note's title is its file name without ".md".
  static std::string TitleOf(const std::string& p) {
    // For "decks/Basic.md" the slash is at 5, the rest is "Basic.md", and dropping 3 characters
    // leaves "Basic". Without a slash the whole path is used.
    const size_t slash = p.rfind('/');
    std::string title = p.substr(slash == std::string::npos ? 0 : slash + 1);
    if (title.ends_with(".md")) title.resize(title.size() - 3);
    return title;
  }
  base::Result<std::vector<CardModel>> GetCardModels(const base::Context& ctx, const domain::VaultID& v) override {
    // This call takes the mutex itself, so it must not be held here. The titles need just the
    // returned paths.
    QUORL_ASSIGN_OR_RETURN(auto paths, GetPathsOfType(ctx, v, domain::NoteType("card-model")));
    std::vector<CardModel> out;
    for (auto& p : paths) out.push_back({p, TitleOf(p)});
    return out;
  }
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, const domain::VaultID&,
                                                       std::string_view name) override {
    std::lock_guard lock(s.mu);
    std::vector<std::string> out;
    for (const auto& [path, file] : s.files) {
      // Notes of the same name in different folders are all returned, in path order.
      if (TitleOf(path) == name) out.push_back(path);
    }
    return out;
  }
  base::Result<std::map<std::string, domain::NoteRef>> GetNotes(const base::Context&, const domain::VaultID&,
                                                                std::vector<std::string> paths) override {
    std::lock_guard lock(s.mu);
    std::map<std::string, domain::NoteRef> out;
    for (auto& p : paths) {
      // Unknown paths are left out of the map and raise no error.
      if (s.files.contains(p)) out[p] = domain::NoteRef{p, TitleOf(p), ""};
    }
    return out;
  }
  // A link text resolves to the note whose path, or whose file name, is the
  // text and ".md".
  base::Result<ResolvedLinks> ResolveLinks(const base::Context&, const domain::VaultID&, std::string_view from,
                                           const std::vector<std::string>& targets) override {
    std::lock_guard lock(s.mu);
    ResolvedLinks out;
    for (const auto& target : targets) {
      for (const auto& [path, file] : s.files) {
        const std::string want = target + ".md";
        // The added slash makes the name match whole: "x" finds "a/x.md" but not "box.md". The
        // first match in path order wins, wherever the linking note lies, and a target without a
        // match gets no key.
        if (path == want || path.ends_with("/" + want)) {
          domain::ResolvedLink link;
          link.From = std::string(from);
          link.To = path;
          out[target] = link;
          break;
        }
      }
    }
    return out;
  }
  base::Result<std::vector<domain::ResolvedLink>> GetLinks(const base::Context&, const domain::VaultID&,
                                                           std::string_view path) override {
    std::lock_guard lock(s.mu);
    const auto it = s.links.find(std::string(path));
    return it == s.links.end() ? std::vector<domain::ResolvedLink>{} : it->second;
  }
  base::Result<std::vector<domain::ResolvedLink>> GetBacklinks(const base::Context&, const domain::VaultID&,
                                                               std::string_view path) override {
    std::lock_guard lock(s.mu);
    std::vector<domain::ResolvedLink> out;
    // Scans all links given to SetLinks; with no reverse index there is nothing else to keep in
    // step.
    for (const auto& [from, links] : s.links) {
      for (const auto& l : links) {
        if (l.To == path) out.push_back(l);
      }
    }
    return out;
  }
};

// The ports keep a reference to the state, so the state has to be built first.
MemoryVault::MemoryVault() : state_(std::make_unique<State>()), ports_(std::make_unique<Ports>(*state_)) {}
// Defined here because State and Ports are complete types in this file.
MemoryVault::~MemoryVault() = default;

void MemoryVault::SetLinks(const std::string& from, std::vector<shared::note::domain::ResolvedLink> links) {
  std::lock_guard lock(state_->mu);
  // From is overwritten, so callers need not fill it in and the links cannot disagree with their
  // key. The call replaces the note's earlier links.
  for (auto& l : links) l.From = from;
  state_->links[from] = std::move(links);
}

void MemoryVault::Put(const std::string& path, std::string bytes) {
  std::lock_guard lock(state_->mu);
  // Sets up content without the hook, the baseline check or an entry in Writes(), but still moves
  // the version on.
  state_->files[path] = {std::move(bytes), ++state_->clock};
}
void MemoryVault::AddFolder(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->folders.insert(path);
}
std::string MemoryVault::Bytes(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto it = state_->files.find(path);
  // A missing file and an empty one both give an empty string; Has tells them apart.
  return it == state_->files.end() ? std::string() : it->second.bytes;
}
bool MemoryVault::Has(const std::string& path) {
  std::lock_guard lock(state_->mu);
  return state_->files.contains(path);
}
domain::FileStat MemoryVault::Stat(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto it = state_->files.find(path);
  return it == state_->files.end() ? domain::FileStat{} : state_->StatOf(path, it->second);
}
int MemoryVault::Reads(const std::string& path) {
  std::lock_guard lock(state_->mu);
  return state_->reads[path];
}
int MemoryVault::Locks() {
  std::lock_guard lock(state_->mu);
  return state_->locks;
}
bool MemoryVault::Locked() {
  std::lock_guard lock(state_->mu);
  return state_->locked;
}
std::vector<std::string> MemoryVault::Writes() {
  std::lock_guard lock(state_->mu);
  return state_->writes;
}
std::vector<std::vector<std::string>> MemoryVault::IndexCalls() {
  std::lock_guard lock(state_->mu);
  return state_->index_calls;
}
IndexUpdater MemoryVault::Updater() {
  return [s = state_.get()](const base::Context&, const domain::Vault&,
                            const std::vector<std::string>& paths) -> base::Result<void> {
    std::lock_guard lock(s->mu);
    // Recorded before the fault is checked, so calls that fail are listed as well. The updater
    // holds a plain pointer to the state and must not outlive the vault.
    s->index_calls.push_back(paths);
    if (s->index_fault) return base::Fail(s->index_fault);
    return base::Ok();
  };
}
void MemoryVault::SetIndexFault(base::Error err) {
  std::lock_guard lock(state_->mu);
  state_->index_fault = std::move(err);
}
void MemoryVault::BeforeWrite(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(state_->mu);
  state_->before_write = std::move(fn);
}
void MemoryVault::Lapse() {
  std::lock_guard lock(state_->mu);
  // Acts as a lock that ran out while its holder still worked: others can lock again, and the new
  // epoch turns the old holder's release into a no-op.
  state_->locked = false;
  ++state_->lock_epoch;
}

VaultReaders& MemoryVault::readers() { return ports_->readers; }
VaultWriters& MemoryVault::writers() { return ports_->writers; }
TypeQueries& MemoryVault::types() { return *ports_; }
CardModelQueries& MemoryVault::card_models() { return *ports_; }
LinkQueries& MemoryVault::links() { return *ports_; }
NoteRefs& MemoryVault::notes() { return *ports_; }
shared::note::edit::NameQueries& MemoryVault::names() { return *ports_; }

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
