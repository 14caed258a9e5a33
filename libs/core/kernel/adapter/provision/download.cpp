/*
 * Fetches one address into a partial file and renames it into place once its digest is known and
 * matches any pin. Transfer::Fetch claims the partial and runs Attempt under Retry; Attempt hashes
 * what is on disk, asks for the rest and lets PartialSink write, hash and count the arriving
 * bytes. The partial is what one try hands to the next, while hash and offset are rebuilt. Two
 * fetches must not share a folder at the same time, because ClaimPartial takes or deletes whatever
 * partials it finds.
 */
#include "core/kernel/adapter/provision/download.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/hash.h"
#include "base/random.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::adapter::provision {

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// A file that is or would be larger than allowed; never retried.
QUORL_DEFINE_ERROR(ErrTooLarge, kResourceExhausted, "the download is too large")

std::string NewPartialName() {
  // A random UUID (version 4) in its usual text form.
  uint8_t bytes[16];
  // The name has to be unlikely to repeat, not secret, so the fallback generator is enough.
  if (!base::SecureRandom(bytes)) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(base::FastRandom());
  }
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xFF turns into
  // 0x4F and 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // The prefix must stay the one ClaimPartial searches for, or partials would no longer be found
  // and resumed.
  return ".tmp." + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool IsAccessDenied(const base::Error& err) {
  if (base::Is(err, base::ErrPermission())) return true;
  const int code = platform::ErrnoOf(err);
  return code == EACCES || code == EPERM;
}

// What one attempt writes, as the answer arrives.
class PartialSink final : public BodySink {
 public:
  // The sink keeps references, so its arguments must outlive it. The hash is a reference to the
  // pointer because Head may put a fresh one in its place, and Attempt finishes whichever is
  // there.
  PartialSink(const Transfer& transfer, const platform::RootedFolder& root, std::string partial, int64_t offset,
              std::unique_ptr<base::Sha256>& hash)
      : t_(transfer), root_(root), partial_(std::move(partial)), offset_(offset), hash_(hash) {}

  base::Result<bool> Head(const HttpHead& head) override {
    // Nothing lies past the offset, so the partial may be whole. The digest check in Attempt still
    // decides, as a positive offset occurs only with a pin.
    if (head.code == 416 && offset_ > 0) {
      whole_ = true;
      return false;
    }
    bool append = false;
    if (head.code == 206 && offset_ > 0) {
      append = true;
    } else if (head.code == 200) {
      // The server sends the whole file: start over.
      hash_ = std::make_unique<base::Sha256>();
      // Offset and hash must be reset together: the hash already holds the old bytes, and size()
      // adds the offset.
      offset_ = 0;
    } else {
      // Attempt picks this up through status() and returns it unwrapped, since its message already
      // begins with "fetching".
      status_ = base::MakeError<StatusError>(t_.address, head.status, head.code);
      return false;
    }
    // A 206 declares only the remainder: 1048576 bytes held and 1048576 declared make 2097152. An
    // unknown length gives -1, which passes the next check and leaves the limit to Write.
    expected_ = head.content_length >= 0 ? head.content_length + offset_ : -1;
    if (expected_ > t_.max_bytes) return std::unexpected(TooLarge());
    if (head.content_length > 0) {
      struct statvfs fs {};
      // Only the bytes still to come need room. If statvfs fails, the check is skipped.
      if (::statvfs(root_.path().c_str(), &fs) == 0 && static_cast<unsigned long long>(head.content_length) >
                                                           static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize) {
        return std::unexpected(base::Errorf("%w: %s needs %d bytes, and %s has room for fewer", ErrTooLarge(),
                                            t_.address, head.content_length, root_.path()));
      }
    }
    // Opened only after the answer is accepted, so a 404 or an oversized length leaves an existing
    // partial untouched.
    QUORL_ASSIGN_OR_RETURN(file_, root_.OpenFile(partial_, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644));
    last_report_ = t_.clock ? t_.clock->Now() : base::Time();
    return true;
  }

  base::Result<void> Write(std::string_view bytes) override {
    // Checked before writing, so a body without a declared length cannot push the partial past the
    // limit.
    if (offset_ + written_ + static_cast<int64_t>(bytes.size()) > t_.max_bytes) return std::unexpected(TooLarge());
    QUORL_RETURN_IF_ERROR(file_.WriteAll(bytes));
    hash_->Update(bytes);
    written_ += static_cast<int64_t>(bytes.size());
    if (t_.clock != nullptr && t_.on_progress) {
      const base::Time now = t_.clock->Now();
      if (now.Sub(last_report_) >= kProgressEvery) {
        t_.on_progress(offset_ + written_, expected_);
        last_report_ = now;
      }
    }
    return {};
  }

  // No file is open when Head refused the answer; that counts as success.
  base::Result<void> Close() { return file_.IsOpen() ? file_.Close() : base::Result<void>(); }

  bool whole() const { return whole_; }
  const base::Error& status() const { return status_; }
  int64_t size() const { return offset_ + written_; }

 private:
  base::Error TooLarge() const {
    return base::Errorf("%w: %s is larger than %d bytes", ErrTooLarge(), t_.address, t_.max_bytes);
  }

  const Transfer& t_;
  const platform::RootedFolder& root_;
  std::string partial_;
  int64_t offset_;
  std::unique_ptr<base::Sha256>& hash_;
  platform::File file_;
  bool whole_ = false;
  base::Error status_;
  int64_t expected_ = -1;
  int64_t written_ = 0;
  base::Time last_report_;
};

// Feeds an existing partial file into hash; its size is where to resume.
base::Result<int64_t> HashExisting(const platform::RootedFolder& root, const std::string& partial, base::Sha256& hash) {
  auto file = root.OpenFile(partial, O_RDONLY);
  if (!file) {
    // A name fresh from ClaimPartial has no file yet, so the download starts at 0.
    if (base::Is(file.error(), base::ErrNotExist())) return 0;
    return std::unexpected(file.error());
  }
  std::string buffer(1u << 20, '\0');
  int64_t size = 0;
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, file->Read(buffer.data(), buffer.size()));
    if (n == 0) break;
    hash.Update(std::string_view(buffer.data(), n));
    size += static_cast<int64_t>(n);
  }
  return size;
}

// The digest of the whole file.
base::Result<std::string> Attempt(const base::Context& ctx, const Transfer& t, const platform::RootedFolder& root,
                                  const std::string& partial) {
  auto hash = std::make_unique<base::Sha256>();
  int64_t offset = 0;
  // Without a pin nothing could reveal old bytes mixed with new ones, so the partial is not
  // resumed.
  if (!t.checksum.empty()) {
    QUORL_ASSIGN_OR_RETURN(offset, HashExisting(root, partial, *hash));
  }
  PartialSink sink(t, root, partial, offset, hash);
  GetRequest request{t.address, offset > 0 ? std::optional<int64_t>(offset) : std::nullopt, t.hosts};
  auto head = t.client->Get(ctx, request, sink);
  // Closed before any result is examined, so a close failure can be joined to the transfer's
  // error.
  auto closed = sink.Close();
  if (!head) {
    return std::unexpected(base::Join(
        {base::Errorf("fetching %s: %w", t.address, head.error()), closed ? base::Error() : closed.error()}));
  }
  if (sink.status()) return std::unexpected(sink.status());
  if (!closed) return std::unexpected(base::Errorf("fetching %s: %w", t.address, closed.error()));
  const int64_t size = sink.whole() ? offset : sink.size();
  const std::string digest = hash->FinishHex();
  // This compares text, so the pin must be lower-case hex.
  if (!t.checksum.empty() && digest != t.checksum) {
    return std::unexpected(
        base::Errorf("%w: %s holds %s, and %s is pinned", ErrChecksumMismatch(), t.address, digest, t.checksum));
  }
  if (t.on_progress) t.on_progress(size, size);
  return digest;
}

}  // namespace

QUORL_DEFINE_ERROR(ErrChecksumMismatch, kDataLoss, "the download does not hold the pinned checksum")

std::string StatusError::Message() const { return base::Sprintf("fetching %s: %s", address_, status_); }

base::Result<void> Retry(const base::Context& ctx, const Backoff& backoff,
                         const std::function<bool(const base::Error&)>& is_transient,
                         const std::function<base::Result<void>()>& operation) {
  // Zero or negative attempts still run the operation once.
  const int attempts = std::max(1, backoff.attempts);
  auto wait = backoff.first;
  for (int tried = 1;; ++tried) {
    auto done = operation();
    if (done) return done;
    // With 6 attempts from 50 ms the waits are 50, 100, 200, 400 and 800 ms; the sixth failure
    // returns at once.
    if (tried >= attempts || !is_transient(done.error())) return done;
    base::Clock& clock = backoff.clock != nullptr ? *backoff.clock : base::MachineClock();
    auto slept = clock.Sleep(ctx, wait);
    // Both errors are joined, so callers can recognize the cancellation and still see the failure.
    if (!slept) return std::unexpected(base::Join({done.error(), slept.error()}));
    wait *= 2;
  }
}

bool IsTransient(const base::Error& err) {
  if (base::Is(err, ErrChecksumMismatch()) || base::Is(err, base::ErrCanceled()) ||
      base::Is(err, base::ErrDeadlineExceeded()) || base::Is(err, ErrTooLarge()) || base::Is(err, ErrNotPublicHost())) {
    return false;
  }
  if (const auto* status = base::As<StatusError>(err)) return status->code() == 429 || status->code() >= 500;
  // Errors not singled out above, such as a reset connection, are retried; a denied access would
  // just repeat.
  return !IsAccessDenied(err);
}

base::Result<std::string> ClaimPartial(const std::string& folder) {
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  QUORL_ASSIGN_OR_RETURN(std::vector<platform::FolderEntry> entries, root.ReadFolder("."));
  std::vector<std::string> partials;
  for (const auto& entry : entries) {
    if (entry.name.starts_with(".tmp.")) partials.push_back(entry.name);
  }
  // Folder listings have no fixed order; sorting makes the choice repeatable.
  std::sort(partials.begin(), partials.end());
  if (partials.empty()) return NewPartialName();
  for (size_t i = 1; i < partials.size(); ++i) QUORL_RETURN_IF_ERROR(root.Remove(partials[i]));
  return partials.front();
}

base::Result<std::string> Transfer::Fetch(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(std::string partial, ClaimPartial(folder));
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  std::string digest;
  auto done = Retry(ctx, backoff, IsTransient, [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(digest, Attempt(ctx, *this, root, partial));
    return base::Ok();
  });
  if (done) {
    // The rename lies outside Retry, so its failure does not start another download.
    QUORL_RETURN_IF_ERROR(shared::atomicfile::Rename(ctx, root, partial, name));
    return digest;
  }
  // Other failures, cancellation included, leave the partial for a later Fetch to resume.
  if (base::Is(done.error(), ErrChecksumMismatch()) || base::Is(done.error(), ErrTooLarge())) {
    // Nothing of this file can be trusted or kept.
    auto removed = root.Remove(partial);
    if (!removed && !base::Is(removed.error(), base::ErrNotExist())) {
      return std::unexpected(base::Join({done.error(), removed.error()}));
    }
  }
  return std::unexpected(done.error());
}

}  // namespace quorl::core::kernel::adapter::provision
