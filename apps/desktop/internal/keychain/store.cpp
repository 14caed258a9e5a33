/*
 * Keeps named secrets in a system backend and falls back to a JSON credentials file when that
 * backend is absent. Calls check their context and name first, then ask IsReachable, which shares
 * one running probe among callers and remembers success only. Backend calls run on detached
 * threads through Await, so a caller can leave when its context ends. The file is read and trimmed
 * but gets no new secrets: SetKey without a backend fails, and after a successful set the file's
 * copy is removed. Changes to the file go through ChangeEntries, which holds a lock within the
 * store and one on a lock file.
 */
#include "desktop/internal/keychain/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "base/scope_exit.h"
#include "platform/file_lock.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::desktop::internal::keychain {
namespace {

namespace fs = std::filesystem;
using core::kernel::port::keystore::ErrNoKey;
using core::kernel::port::keystore::ErrNoKeyStore;

// 1 << 20 is 1048576 bytes. A file of exactly that size is still accepted.
constexpr size_t kLongestCredentialsFile = 1 << 20;

// Turns backend errors into those of the key store port. Cancellation and deadline errors pass
// unchanged so that callers can still recognise them, a missing name becomes ErrNoKey, and the
// rest becomes ErrNoKeyStore with the cause wrapped inside.
base::Error MapError(std::string_view name, const base::Error& err) {
  if (!err) return err;
  if (base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded())) return err;
  if (base::Is(err, ErrBackendNotFound())) return base::Errorf("%w: %q", ErrNoKey(), name);
  return base::Errorf("%w: %w", ErrNoKeyStore(), err);
}

// Tells a missing service from a failing one. Only a missing one makes the store use the
// credentials file.
bool IsAbsent(const base::Error& err) { return base::As<AbsentError>(err) != nullptr; }

// Runs one backend call on a thread of its own, so the caller can give up
// when its context ends; the call still completes and its outcome is dropped.
template <typename T>
base::Result<T> Await(const base::Context& ctx, const std::shared_ptr<Backend>& backend,
                      std::function<base::Result<T>(Backend&)> call) {
  struct Outcome {
    base::Signal done;
    std::optional<base::Result<T>> result;
  };
  // Shared by the caller and the thread. If the caller leaves early, the thread still has a live
  // place to write its result.
  auto outcome = std::make_shared<Outcome>();
  // The thread holds its own reference to the backend and its own copy of the call, so neither
  // depends on the Store or the caller's stack. What the call captures must be owned too, which is
  // why callers copy names into strings.
  std::thread([outcome, backend, call = std::move(call)] {
    outcome->result.emplace(call(*backend));
    // Fires after the result is in place, since the waiter reads it without a lock.
    outcome->done.Fire();
  }).detach();
  // Giving up does not undo the call. A Set or Delete may still take effect after the caller has
  // received its context error.
  if (auto waited = outcome->done.Wait(ctx); !waited) return base::Fail(waited.error());
  return std::move(*outcome->result);
}

// One JSON string value, decoded.
class StringValue final : public base::JsonHandler {
 public:
  // Stays empty until a string has been read, which lets ReadEntries detect that none came.
  std::optional<std::string> value;
  base::Result<void> String(std::string v) override {
    value = std::move(v);
    return {};
  }
  base::Result<void> Null() override { return Wrong(); }
  base::Result<void> Bool(bool) override { return Wrong(); }
  base::Result<void> Number(std::string_view) override { return Wrong(); }
  base::Result<void> BeginObject() override { return Wrong(); }
  base::Result<void> Key(std::string) override { return Wrong(); }
  base::Result<void> EndObject() override { return Wrong(); }
  base::Result<void> BeginArray() override { return Wrong(); }
  base::Result<void> EndArray() override { return Wrong(); }

  // One shared error object for each refusal of a value that is not a string.
  static const base::Error& ErrWrongType() {
    static const base::Error err = base::NewError("a value has the wrong type");
    return err;
  }

 private:
  static base::Result<void> Wrong() { return base::Fail(ErrWrongType()); }
};

base::Error NotTexts(std::string_view detail) {
  return base::Errorf("read the credentials file: it is not one JSON object of texts: %s", std::string(detail));
}

// Reports syntax errors by byte offset and everything else as a wrong type. The message never
// quotes the file's text, which may hold secrets.
base::Error SyntaxOrWrongType(const base::Error& err) {
  if (const auto* syntax = base::As<base::JsonSyntaxError>(err)) {
    return NotTexts(base::Sprintf("invalid JSON at byte %d", syntax->Offset));
  }
  return NotTexts("a value has the wrong type");
}

base::Result<void> MakePrivateFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return base::Fail(platform::MakeSysError("mkdir", path, ec.value()));
  // The chmod also narrows a folder that already existed, since create_directories leaves such a
  // folder's mode alone.
  if (::chmod(path.c_str(), 0700) != 0) return base::Fail(platform::MakeSysError("chmod", path, errno));
  return {};
}

}  // namespace

const base::Error& ErrNoName() {
  static const base::Error err = base::NewError("a key needs a name");
  return err;
}

const base::Error& ErrTooLong() {
  static const base::Error err = base::NewError("the value is too long");
  return err;
}

const base::Error& ErrBackendNotFound() {
  static const base::Error err = base::NewError("no secret has that name");
  return err;
}

// A clock passed in the options is borrowed and must outlive the store. Without one, the store
// makes and owns a real clock. Either way clock_ is set, and ChangeEntries dereferences it.
Store::Store(StoreOptions options) : dir_(std::move(options.dir)), backend_(std::move(options.backend)) {
  if (!backend_) backend_ = NewSecretServiceBackend();
  clock_ = options.clock;
  if (clock_ == nullptr) {
    own_clock_ = std::make_unique<base::RealClock>();
    clock_ = own_clock_.get();
  }
}

Store::~Store() = default;

std::string Store::CredentialsFile() const { return (fs::path(dir_) / "credentials" / "credentials.json").string(); }

// The context is checked before the name, so an ended context wins over an empty name.
base::Result<void> Store::CheckCall(const base::Context& ctx, std::string_view name) const {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (name.empty()) return base::Fail(ErrNoName());
  return {};
}

// Returns true when the backend answers, false when it is absent, and an error when it fails in
// another way or the context ends first. Success is remembered. Absence is not, so a service that
// starts later is found by the next call.
base::Result<bool> Store::IsReachable(const base::Context& ctx) {
  // Without a folder there is no file to fall back to, so the probe is skipped and the backend
  // call itself reports any failure.
  if (dir_.empty()) return true;
  std::shared_ptr<Probe> probe;
  {
    std::lock_guard lock(reach_->mu);
    if (reach_->is_up) return true;
    // Callers that arrive while a probe runs join it instead of starting another.
    if (!reach_->probe) {
      reach_->probe = std::make_shared<Probe>();
      // The thread owns references to all it touches, so it can outlast both the caller and the
      // store.
      std::thread([backend = backend_, reach = reach_, p = reach_->probe] { RunProbe(*backend, *reach, *p); }).detach();
    }
    // Keeps a reference of its own, because RunProbe clears reach_->probe before the waiters wake.
    probe = reach_->probe;
  }
  // Waits outside the lock, so a slow backend does not block other callers whose contexts may end
  // sooner.
  if (auto waited = probe->finished.Wait(ctx); !waited) return base::Fail(waited.error());
  if (probe->err) return base::Fail(probe->err);
  return probe->is_up;
}

// Reads a name that need not exist. Both a value and "not found" prove that the service answers.
// AbsentError leaves is_up false with no error, and any other failure goes to the waiters.
void Store::RunProbe(Backend& backend, Reach& reach, Probe& probe) {
  const auto got = backend.Get("probe");
  if (got || base::Is(got.error(), ErrBackendNotFound())) {
    probe.is_up = true;
  } else if (!IsAbsent(got.error())) {
    probe.err = MapError("probe", got.error());
  }
  {
    std::lock_guard lock(reach.mu);
    reach.is_up = reach.is_up || probe.is_up;
    // Clearing the probe before firing matters: a caller that wakes and calls again then sees
    // is_up or starts a new probe, not this finished one.
    reach.probe.reset();
  }
  probe.finished.Fire();
}

// Uses exactly one source. When the backend is up, a name it lacks is ErrNoKey, even if the
// credentials file has it.
base::Result<std::string> Store::GetKey(const base::Context& ctx, std::string_view name) {
  QUORL_RETURN_IF_ERROR(CheckCall(ctx, name));
  QUORL_ASSIGN_OR_RETURN(const bool up, IsReachable(ctx));
  if (up) {
    // The name is copied into the lambda because the view may dangle if the caller gives up before
    // the thread runs.
    auto got = Await<std::string>(ctx, backend_, [key = std::string(name)](Backend& b) { return b.Get(key); });
    if (!got) return base::Fail(MapError(name, got.error()));
    return got;
  }
  return ReadFromFile(name);
}

base::Result<void> Store::SetKey(const base::Context& ctx, std::string_view name, std::string_view value) {
  QUORL_RETURN_IF_ERROR(CheckCall(ctx, name));
  // Checked before the probe, so a value that is too long is refused the same way whether or not a
  // backend is there. A value of exactly kLongestValue bytes passes.
  if (value.size() > kLongestValue) {
    return base::Fail(base::Errorf("%w: a value is over %d bytes, the smallest limit of the system keychains",
                                   ErrTooLong(), kLongestValue));
  }
  QUORL_ASSIGN_OR_RETURN(const bool up, IsReachable(ctx));
  if (!up) return base::Fail(ErrNoKeyStore());
  auto set = Await<bool>(ctx, backend_, [key = std::string(name), v = std::string(value)](Backend& b) -> base::Result<bool> {
    QUORL_RETURN_IF_ERROR(b.Set(key, v));
    return base::Result<bool>(true);
  });
  if (!set) return base::Fail(MapError(name, set.error()));
  // The secret now lives in the system store; a copy in the file would only
  // go stale.
  if (!dir_.empty() && CredentialsFileMayExist()) {
    // By now the backend has the value, so an error from here means that the file's copy could not
    // be removed, not that the set failed. ErrNoKey means there was no copy.
    auto removed = RemoveFromFile(ctx, name);
    if (!removed && !base::Is(removed.error(), ErrNoKey())) return removed;
  }
  return {};
}

// Deletes from both places and succeeds if either held the name. Missing in the backend but
// present in the file is success; missing in both is ErrNoKey. A real failure in one place does
// not stop the attempt in the other, but it is reported even when the other removed something.
base::Result<void> Store::DeleteKey(const base::Context& ctx, std::string_view name) {
  QUORL_RETURN_IF_ERROR(CheckCall(ctx, name));
  QUORL_ASSIGN_OR_RETURN(const bool up, IsReachable(ctx));
  std::vector<base::Error> failures;
  bool removed = false;
  if (up) {
    auto deleted = Await<bool>(ctx, backend_, [key = std::string(name)](Backend& b) -> base::Result<bool> {
      QUORL_RETURN_IF_ERROR(b.Delete(key));
      return base::Result<bool>(true);
    });
    if (deleted) {
      removed = true;
    } else if (base::Error err = MapError(name, deleted.error()); !base::Is(err, ErrNoKey())) {
      failures.push_back(err);
    }
  }
  if (!dir_.empty()) {
    auto from_file = RemoveFromFile(ctx, name);
    if (from_file) {
      removed = true;
    } else if (!base::Is(from_file.error(), ErrNoKey())) {
      failures.push_back(from_file.error());
    }
  }
  if (base::Error err = base::Join(std::move(failures))) return base::Fail(err);
  if (!removed) return base::Fail(base::Errorf("%w: %q", ErrNoKey(), name));
  return {};
}

// Unlike DeleteKey, succeeds when nothing matches. An empty prefix is refused by CheckCall; it
// would otherwise match every entry. The match is on plain text, so "connection/c1" also takes
// "connection/c10/apiKey", and a caller who means one connection ends the prefix with a slash.
base::Result<void> Store::DeleteKeysWithPrefix(const base::Context& ctx, std::string_view prefix) {
  QUORL_RETURN_IF_ERROR(CheckCall(ctx, prefix));
  QUORL_ASSIGN_OR_RETURN(const bool up, IsReachable(ctx));
  std::vector<base::Error> failures;
  if (up) {
    auto names = Await<std::vector<std::string>>(ctx, backend_, [](Backend& b) { return b.List(); });
    // Without the list nothing can be matched, so the call ends here and leaves the file
    // untouched.
    if (!names) return base::Fail(MapError(prefix, names.error()));
    for (const std::string& name : *names) {
      if (!name.starts_with(prefix)) continue;
      auto deleted = Await<bool>(ctx, backend_, [name](Backend& b) -> base::Result<bool> {
        QUORL_RETURN_IF_ERROR(b.Delete(name));
        return base::Result<bool>(true);
      });
      // A name that vanished between the listing and the delete is already in the wanted state.
      // Other failures are collected and the loop goes on.
      if (!deleted && !base::Is(deleted.error(), ErrBackendNotFound())) {
        failures.push_back(MapError(name, deleted.error()));
      }
    }
  }
  if (!dir_.empty() && CredentialsFileMayExist()) {
    auto changed = ChangeEntries(ctx, [&]() -> base::Result<void> {
      QUORL_ASSIGN_OR_RETURN(Entries entries, ReadEntries());
      const size_t before = entries.size();
      std::erase_if(entries, [&](const auto& entry) { return entry.first.starts_with(prefix); });
      // Skips the write when no entry matched, leaving the file as it was.
      if (entries.size() == before) return {};
      return WriteEntries(entries);
    });
    if (!changed) failures.push_back(changed.error());
  }
  if (base::Error err = base::Join(std::move(failures))) return base::Fail(err);
  return {};
}

// Answers false only for ENOENT. Other errors, such as a folder that may not be searched, count as
// "may exist", so the caller goes on and the real error comes to light. lstat does not follow
// links, so a dangling link counts as existing.
bool Store::CredentialsFileMayExist() const {
  struct stat st {};
  return ::lstat(CredentialsFile().c_str(), &st) == 0 || errno != ENOENT;
}

// A missing file reads as no entries. A file that exists but fails a check is an error, so a later
// write cannot replace content that was not understood.
base::Result<Store::Entries> Store::ReadEntries() const {
  const std::string path = CredentialsFile();
  // O_NOFOLLOW makes the open fail if the file itself is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return Entries{};
    return base::Fail(base::Errorf("read the credentials file: %w", platform::MakeSysError("open", path, errno)));
  }
  platform::File file(fd, path);
  // Takes owner and mode from the open descriptor, so they describe the very file that is read
  // below.
  QUORL_ASSIGN_OR_RETURN(const struct stat st, file.Stat());
  // Secrets in a file that others can read, or that someone else wrote, are
  // not trusted.
  if (st.st_uid != ::geteuid()) {
    return base::Fail(base::NewError("read the credentials file: it belongs to another user"));
  }
  // Any permission bit for group or others is refused: 0640 & 077 leaves 040, while 0600 leaves 0.
  if ((st.st_mode & 077) != 0) {
    return base::Fail(
        base::NewError("read the credentials file: others may read it; only its owner may (chmod 600)"));
  }
  auto text = file.ReadAtMost(kLongestCredentialsFile);
  if (!text) return base::Fail(base::Errorf("read the credentials file: %w", text.error()));
  if (text->size() > kLongestCredentialsFile) {
    return base::Fail(base::Errorf("read the credentials file: it is over %d bytes", kLongestCredentialsFile));
  }
  // Checks the syntax of the whole value first and yields the offset where it ends.
  auto end = base::ScanJsonValue(*text);
  if (!end) return base::Fail(SyntaxOrWrongType(end.error()));
  // Only white space may follow the object. For "{} x" the rest starts at byte 3, which the error
  // names.
  if (const size_t rest = base::SkipJsonSpace(*text, *end); rest != text->size()) {
    return base::Fail(NotTexts(base::Sprintf("invalid JSON at byte %d", rest)));
  }
  if ((*text)[base::SkipJsonSpace(*text, 0)] != '{') return base::Fail(NotTexts("a value has the wrong type"));
  // The map drops duplicates, the last one winning, and returns the entries sorted by name.
  std::map<std::string, std::string> table;
  auto read = base::ForEachJsonMember(*text, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
    StringValue handler;
    QUORL_RETURN_IF_ERROR(base::ReadJson(value, handler));
    if (!handler.value) return base::Fail(StringValue::ErrWrongType());
    table[std::move(key)] = std::move(*handler.value);
    return {};
  });
  if (!read) return base::Fail(SyntaxOrWrongType(read.error()));
  return Entries(table.begin(), table.end());
}

// Writes the complete list in place of the old content. Without entries the text is "{}", so
// removing the last secret leaves a file with an empty object.
base::Result<void> Store::WriteEntries(const Entries& entries) const {
  std::string text = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ",";
    base::AppendJsonString(text, entries[i].first);
    text += ":";
    base::AppendJsonString(text, entries[i].second);
  }
  text += "}";
  const std::string folder = (fs::path(dir_) / "credentials").string();
  std::vector<base::Error> failures;
  if (auto made = MakePrivateFolder(folder); !made) failures.push_back(made.error());
  if (failures.empty()) {
    // Mode 0600 is what ReadEntries demands. A wider mode would make the next read fail.
    if (auto written = shared::atomicfile::WriteFile(CredentialsFile(), text, 0600); !written) {
      failures.push_back(written.error());
    }
  }
  if (base::Error err = base::Join(std::move(failures))) {
    return base::Fail(base::Errorf("write the credentials file: %w", err));
  }
  return {};
}

// Reads without taking either lock.
base::Result<std::string> Store::ReadFromFile(std::string_view name) const {
  QUORL_ASSIGN_OR_RETURN(const Entries entries, ReadEntries());
  for (const auto& [key, value] : entries) {
    if (key == name) return value;
  }
  return base::Fail(base::Errorf("%w: %q", ErrNoKey(), name));
}

base::Result<void> Store::RemoveFromFile(const base::Context& ctx, std::string_view name) {
  return ChangeEntries(ctx, [&]() -> base::Result<void> {
    // Reads inside the change, under the locks, so that an edit made by another holder of the lock
    // is not overwritten with older entries.
    QUORL_ASSIGN_OR_RETURN(Entries entries, ReadEntries());
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    // Returning before the write leaves the file unchanged. DeleteKey and SetKey recognise this
    // error and do not count it as a failure.
    if (it == entries.end()) return base::Fail(base::Errorf("%w: %q", ErrNoKey(), name));
    entries.erase(it);
    return WriteEntries(entries);
  });
}

// Runs a read-modify-write of the file under two locks: writer_ among the calls on this store,
// then a lock on a separate file for other processes that use the same folder. Waiting for either
// one ends with the context. The change must not call ChangeEntries again, since writer_ is
// already held.
base::Result<void> Store::ChangeEntries(const base::Context& ctx, const std::function<base::Result<void>()>& change) {
  QUORL_RETURN_IF_ERROR(writer_.Acquire(ctx));
  // Gives writer_ back on each return path below, including the failed ones.
  base::ScopeExit give([this] { writer_.Release(); });
  // The folder must exist before the lock file can be created in it, so even a delete that finds
  // nothing creates it.
  if (auto made = MakePrivateFolder(dir_); !made) {
    return base::Fail(base::Errorf("lock the credentials file: %w", made.error()));
  }
  const std::string lock_path = (fs::path(dir_) / "credentials.json.lock").string();
  // The lock file stays in place after use. It is apart from credentials.json, so rewriting the
  // secrets does not touch the file that carries the lock.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return base::Fail(base::Errorf("lock the credentials file: %w", platform::MakeSysError("open", lock_path, errno)));
  }
  platform::File lock_file(fd, lock_path);
  if (auto locked = platform::LockFirstByte(ctx, lock_file, *clock_); !locked) {
    // Context errors come back without the "lock the credentials file" text, as they do from the
    // other waits. The handle is closed in both cases.
    if (base::Is(locked.error(), base::ErrCanceled()) || base::Is(locked.error(), base::ErrDeadlineExceeded())) {
      return base::Fail(base::Join({locked.error(), base::ErrorOf(lock_file.Close())}));
    }
    return base::Fail(base::Errorf("lock the credentials file: %w",
                                   base::Join({locked.error(), base::ErrorOf(lock_file.Close())})));
  }
  // The outcome is kept until the lock file is closed, so a failed close is reported along with
  // it. Joining must keep ErrNoKey recognisable for DeleteKey and SetKey.
  auto done = change();
  // Closing the handle drops the lock.
  if (base::Error err = base::Join({base::ErrorOf(done), base::ErrorOf(lock_file.Close())})) return base::Fail(err);
  return {};
}

}  // namespace quorl::desktop::internal::keychain
