// The host's key store: named secrets in the system credential store under
// the service "qx.quorl". Beside it, one credentials file of secrets kept
// outside the system store, read only while no system store answers and only
// ever shrunk: a name deleted, or stored in the system store, leaves it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "base/signal.h"
#include "core/kernel/port/keystore/key_store.h"

namespace quorl::desktop::internal::keychain {

inline constexpr std::string_view kServiceName = "qx.quorl";
// The smallest limit among the system credential stores.
inline constexpr size_t kLongestValue = 2560;

// "a key needs a name".
const base::Error& ErrNoName();
// "the value is too long".
const base::Error& ErrTooLong();
// The backend's answer that no entry has the name.
const base::Error& ErrBackendNotFound();

// A backend failure that means no system store exists on this machine (no
// session bus, no Secret Service on it, or one that does not serve).
class AbsentError : public base::ErrorNode {
 public:
  explicit AbsentError(std::string detail) : Detail(std::move(detail)) {}
  std::string Message() const override { return Detail; }
  std::string Detail;
};

// The system credential store, one blocking call at a time per thread; the
// store runs every call on a thread of its own.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual base::Result<std::string> Get(const std::string& name) = 0;  // ErrBackendNotFound when none
  virtual base::Result<void> Set(const std::string& name, const std::string& value) = 0;
  virtual base::Result<void> Delete(const std::string& name) = 0;  // ErrBackendNotFound when none
  // The names of every entry of the service.
  virtual base::Result<std::vector<std::string>> List() = 0;
};

// The Secret Service over D-Bus (libsecret): items of the default collection
// with the attributes service = "qx.quorl" and name = the entry's name,
// stored as bytes with their length.
std::shared_ptr<Backend> NewSecretServiceBackend();

struct StoreOptions {
  // The folder of the credentials file and its lock; empty: the system store
  // alone, without a probe.
  std::string dir;
  // Null: the Secret Service.
  std::shared_ptr<Backend> backend;
  // What the lock loop waits on; null: the machine's clock.
  base::Clock* clock = nullptr;
};

class Store final : public core::kernel::port::keystore::KeyStore {
 public:
  explicit Store(StoreOptions options);
  ~Store() override;

  base::Result<std::string> GetKey(const base::Context& ctx, std::string_view name) override;
  base::Result<void> SetKey(const base::Context& ctx, std::string_view name, std::string_view value) override;
  base::Result<void> DeleteKey(const base::Context& ctx, std::string_view name) override;
  base::Result<void> DeleteKeysWithPrefix(const base::Context& ctx, std::string_view prefix) override;

  // "credentials/credentials.json" in the folder.
  std::string CredentialsFile() const;

 private:
  struct Probe {
    base::Signal finished;
    bool is_up = false;
    base::Error err;
  };
  // What a probe's thread reaches: held by the store and by the thread, as a
  // caller that gave up leaves the probe running, and the store may go first
  // (the process's one goes at exit).
  struct Reach {
    std::mutex mu;
    bool is_up = false;
    std::shared_ptr<Probe> probe;
  };
  using Entries = std::vector<std::pair<std::string, std::string>>;  // in name order

  base::Result<void> CheckCall(const base::Context& ctx, std::string_view name) const;
  base::Result<bool> IsReachable(const base::Context& ctx);
  static void RunProbe(Backend& backend, Reach& reach, Probe& probe);
  base::Result<Entries> ReadEntries() const;
  base::Result<void> WriteEntries(const Entries& entries) const;
  base::Result<std::string> ReadFromFile(std::string_view name) const;
  base::Result<void> RemoveFromFile(const base::Context& ctx, std::string_view name);
  base::Result<void> ChangeEntries(const base::Context& ctx, const std::function<base::Result<void>()>& change);
  bool CredentialsFileMayExist() const;

  std::string dir_;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<base::Clock> own_clock_;
  base::Clock* clock_;
  base::Semaphore writer_{1};

  std::shared_ptr<Reach> reach_ = std::make_shared<Reach>();
};

}  // namespace quorl::desktop::internal::keychain
