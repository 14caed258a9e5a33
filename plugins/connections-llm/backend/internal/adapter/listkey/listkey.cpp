/*
 * Keeps a random 32-byte secret and turns keys into HMAC-SHA-256 digests under it. Keyer::Open
 * takes the secret from the folder's file, or draws one and writes it there before a Keyer exists,
 * so a failed write gives an error rather than digests that the next run could not repeat. The
 * file holds hexadecimal text, while Digest works with the decoded bytes.
 */
#include "connections-llm/backend/internal/adapter/listkey/listkey.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/hash.h"
#include "base/random.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::listkey {

namespace {

constexpr size_t kSecretBytes = 32;

base::Result<std::string> NewSecret() {
  std::array<uint8_t, kSecretBytes> bytes{};
  QUORL_RETURN_IF_ERROR(base::SecureRandom(bytes));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A missing file, a symbolic link, a wrong length and text that does not decode all give nullopt,
// which Open answers with a new secret.
std::optional<std::string> ReadSecret(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // One byte more than the 64 digits, so that a longer file reads as 65 bytes and fails the length
  // check instead of being cut to fit.
  char text[2 * kSecretBytes + 1] = {};
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n != static_cast<ssize_t>(2 * kSecretBytes)) return std::nullopt;
  auto decoded = base::HexDecode(std::string_view(text, 2 * kSecretBytes));
  if (!decoded) return std::nullopt;
  return *decoded;
}

base::Result<void> WriteSecret(const std::string& folder, const std::string& path, const std::string& secret) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Errorf("make %s: %s", folder, std::string(std::strerror(errno))));
  }
  // Written beside the file and renamed over it, so a reader never sees half.
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  // With the unlink before it, O_EXCL makes sure that this call creates the file with mode 0600,
  // rather than reusing a leftover and its mode.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(base::Errorf("write %s: %s", path, std::string(std::strerror(errno))));
  const std::string hex = base::HexEncode(secret);
  // Flushed before the rename, so that the final name does not point at contents still missing
  // from the disk.
  const bool written = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return base::Fail(base::Errorf("write %s: %s", path, std::string(std::strerror(errno))));
  }
  return base::Ok();
}

}  // namespace

base::Result<std::unique_ptr<Keyer>> Keyer::Open(const std::string& folder) {
  if (folder.empty()) {
    QUORL_ASSIGN_OR_RETURN(std::string secret, NewSecret());
    return std::unique_ptr<Keyer>(new Keyer(std::move(secret)));
  }
  const std::string path = folder + "/" + std::string(kFileName);
  if (auto secret = ReadSecret(path)) return std::unique_ptr<Keyer>(new Keyer(std::move(*secret)));
  QUORL_ASSIGN_OR_RETURN(std::string secret, NewSecret());
  QUORL_RETURN_IF_ERROR(WriteSecret(folder, path, secret));
  return std::unique_ptr<Keyer>(new Keyer(std::move(secret)));
}

std::string Keyer::Digest(std::string_view key) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(key.data()), key.size(), out.data(), &length);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(out.data()), length));
}

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::listkey
