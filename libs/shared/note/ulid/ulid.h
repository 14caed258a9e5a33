// Note identifiers: ULIDs, 48 bits of Unix milliseconds then 80 random bits,
// written as 26 upper-case characters of Crockford's base 32. They are not
// monotonic: two made in one millisecond differ only in their random bits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"

namespace quorl::shared::note::ulid {

// A stream of random bytes.
class Entropy {
 public:
  virtual ~Entropy() = default;
  // Fills some of out and gives how many bytes it wrote; 0 when the stream
  // has ended.
  virtual base::Result<size_t> Read(std::span<uint8_t> out) = 0;
};

// The operating system's cryptographically secure source.
std::shared_ptr<Entropy> SecureEntropy();

// A source that always fills the whole buffer (a `void Fill(std::span<uint8_t>)
// const`, as a plugin's entropy port offers it) read as a stream; the source
// is lent and outlives the stream.
template <class Source>
class FilledEntropy final : public Entropy {
 public:
  explicit FilledEntropy(const Source& source) : source_(source) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    source_.Fill(out);
    return out.size();
  }

 private:
  const Source& source_;
};

// "no entropy source for a ULID"
const base::Error& ErrNoEntropy();

struct Generator {
  std::shared_ptr<ulid::Entropy> Entropy;

  // An identifier stamped with the time (callers pass their clock's now).
  // Reads exactly 10 bytes from Entropy.
  base::Result<std::string> NewID(base::Time now) const;
};

// A generator over the secure source: the desktop program's default.
Generator NewGenerator();

// The 26-character text of 16 bytes read as one big-endian number.
std::string Encode(const std::array<uint8_t, 16>& bytes);

// True when text is 26 characters of the upper-case alphabet.
bool Valid(std::string_view text);

}  // namespace quorl::shared::note::ulid
