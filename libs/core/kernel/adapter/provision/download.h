// Downloading one file from its addresses into a dependency folder: partial
// files resumed with "Range" where the server allows, the pinned SHA-256
// checked while the bytes are written, transient failures retried with
// doubling waits, and nothing unverified left under the file's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/provision/http_client.h"
#include "core/kernel/adapter/provision/lock.h"

namespace quorl::core::kernel::adapter::provision {

// "the download does not hold the pinned checksum"
const base::Error& ErrChecksumMismatch();

// A status other than the expected ones: "fetching %s: %s".
class StatusError : public base::ErrorNode {
 public:
  StatusError(std::string address, std::string status, int code)
      : address_(std::move(address)), status_(std::move(status)), code_(code) {}
  std::string Message() const override;
  int code() const { return code_; }

 private:
  std::string address_;
  std::string status_;
  int code_;
};

struct Backoff {
  int attempts = 6;
  std::chrono::nanoseconds first = std::chrono::milliseconds(50);
  base::Clock* clock = nullptr;  // times the waits; null: the machine's
};

// Runs operation until it succeeds, fails for good, or attempts are spent,
// waiting first, then twice as long after each try.
base::Result<void> Retry(const base::Context& ctx, const Backoff& backoff,
                         const std::function<bool(const base::Error&)>& is_transient,
                         const std::function<base::Result<void>()>& operation);
bool IsTransient(const base::Error& err);

// The partial file to resume: the first ".tmp." file in name order (others
// deleted), else a new ".tmp." name. Gives the name, not the path.
base::Result<std::string> ClaimPartial(const std::string& folder);

// One download of one address into one file.
struct Transfer {
  std::shared_ptr<HttpClient> client;
  std::string address;
  std::string folder;
  std::string name;      // the final file's name in folder
  std::string checksum;  // pinned lower-case SHA-256; empty when none
  Backoff backoff;
  base::Clock* clock = nullptr;
  HostPolicy hosts = HostPolicy::kAny;
  // The largest file accepted.
  int64_t max_bytes = int64_t{32} << 30;
  // Hears how far the download is, at most every so often and once at the
  // end; may be empty.
  std::function<void(int64_t done, int64_t expected)> on_progress;

  // The file's lower-case SHA-256 once it lies under its name.
  base::Result<std::string> Fetch(const base::Context& ctx) const;
};

}  // namespace quorl::core::kernel::adapter::provision
