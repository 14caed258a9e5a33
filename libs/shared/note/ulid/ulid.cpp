/*
 * Packs a timestamp and random bytes into one 16-byte array and spells it as text. NewID puts the
 * time in bytes 0 to 5, fills bytes 6 to 15 from its entropy source over as many reads as that
 * takes, then hands the array to Encode. With the time on top and the alphabet in ASCII order, the
 * texts sort by millisecond.
 */
#include "shared/note/ulid/ulid.h"

#include "base/format.h"
#include "base/random.h"

namespace quorl::shared::note::ulid {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kRandomBytes = 10;

class SecureSource : public Entropy {
 public:
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    QUORL_RETURN_IF_ERROR(base::SecureRandom(out));
    return out.size();
  }
};

QUORL_DEFINE_ERROR(ErrShortEntropy, kDataLoss, "the entropy stream ended early")

}  // namespace

std::shared_ptr<Entropy> SecureEntropy() { return std::make_shared<SecureSource>(); }

QUORL_DEFINE_ERROR(ErrNoEntropy, kFailedPrecondition, "no entropy source for a ULID")

Generator NewGenerator() { return Generator{SecureEntropy()}; }

base::Result<std::string> Generator::NewID(base::Time now) const {
  if (!Entropy) return base::Fail(ErrNoEntropy());
  std::array<uint8_t, 16> bytes{};
  const uint64_t ms = static_cast<uint64_t>(now.UnixMillis());
  // Big-endian: a time of 1 ms puts 1 in byte 5, and bits above the low 48 are dropped.
  for (int i = 0; i < 6; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  size_t have = 0;
  while (have < kRandomBytes) {
    auto n = Entropy->Read(std::span<uint8_t>(bytes.data() + 6 + have, kRandomBytes - have));
    if (!n) return base::Fail(base::Errorf("read the random bits of a ULID: %w", n.error()));
    if (*n == 0) return base::Fail(base::Errorf("read the random bits of a ULID: %w", ErrShortEntropy()));
    // The cap holds have at 10 even if a source reports more than it was asked for, so the
    // subtraction cannot wrap.
    have += std::min(*n, kRandomBytes - have);
  }
  return Encode(bytes);
}

std::string Encode(const std::array<uint8_t, 16>& bytes) {
  // The last 25 characters take 5 bits each from the low end; the first
  // takes the top 3.
  unsigned __int128 value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  std::string out(26, '0');
  for (int i = 25; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kAlphabet[static_cast<size_t>(value & 0x1F)];
    value >>= 5;
  }
  return out;
}

bool Valid(std::string_view text) {
  if (text.size() != 26) return false;
  for (char c : text) {
    // The view ends before the array's terminating null, so a null character is refused too.
    if (std::string_view(kAlphabet).find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace quorl::shared::note::ulid
