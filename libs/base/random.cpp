/*
 * Fills buffers from getrandom, builds hex strings on top of that, and keeps a separate per-thread
 * Mersenne Twister for numbers that need no secrecy.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/format.h"
#include "base/hash.h"

namespace quorl::base {

Result<void> SecureRandom(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may deliver fewer bytes than asked, so each pass requests only the rest.
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read secure random bytes: %s", std::strerror(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  return Ok();
}

Result<std::string> SecureRandomHex(size_t n) {
  std::string bytes(n, '\0');
  QUORL_RETURN_IF_ERROR(SecureRandom(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), n)));
  return HexEncode(bytes);
}

uint64_t FastRandom() {
  // One engine per thread, seeded on first use, needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

}  // namespace quorl::base
