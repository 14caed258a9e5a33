/*
 * Looks up one string in a model file's metadata by stepping over the raw fields. One Walker goes
 * over the whole file, and a second over the payload of each metadata entry. Payloads are views
 * into the caller's bytes, so only the value found is copied out.
 */
#include "engines-ocr/backend/internal/adapter/engine/metadata.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/format.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

namespace {

constexpr uint64_t kMetadataField = 14;
constexpr size_t kMaxVarint = 10;

struct Field {
  uint64_t number = 0;
  uint32_t wire = 0;
  std::string_view payload;  // the bytes of a length-delimited field
};

// Reads fields one by one; false at the end or on damage (damaged() tells).
class Walker {
 public:
  explicit Walker(std::string_view bytes) : bytes_(bytes) {}

  bool Next(Field& f) {
    if (at_ >= bytes_.size()) return false;
    auto tag = Varint();
    if (!tag) return Damage();
    // The low three bits are the wire type and the rest is the field number: tag 0x72 (114) gives
    // 114 >> 3 = 14 and 114 & 7 = 2.
    f.number = *tag >> 3;
    f.wire = static_cast<uint32_t>(*tag & 7);
    f.payload = {};
    switch (f.wire) {
      case 0:
        if (!Varint()) return Damage();
        return true;
      case 1:
        return Skip(8);
      case 5:
        return Skip(4);
      case 2: {
        auto n = Varint();
        // Compares with the bytes left rather than adding to at_, so a huge length cannot
        // overflow. at_ never passes the size, so the subtraction cannot wrap.
        if (!n || *n > bytes_.size() - at_) return Damage();
        f.payload = bytes_.substr(at_, static_cast<size_t>(*n));
        at_ += static_cast<size_t>(*n);
        return true;
      }
      default:
        return Damage();
    }
  }
  bool damaged() const { return damaged_; }

 private:
  std::optional<uint64_t> Varint() {
    uint64_t v = 0;
    for (size_t i = 0; i < kMaxVarint; ++i) {
      if (at_ >= bytes_.size()) return std::nullopt;
      auto b = static_cast<uint8_t>(bytes_[at_++]);
      // Seven bits a byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150.
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return v;
    }
    return std::nullopt;
  }
  bool Skip(size_t n) {
    if (n > bytes_.size() - at_) return Damage();
    at_ += n;
    return true;
  }
  bool Damage() {
    damaged_ = true;
    return false;
  }

  std::string_view bytes_;
  size_t at_ = 0;
  bool damaged_ = false;
};

}  // namespace

base::Result<std::string> ReadModelMetadata(std::string_view bytes, const std::string& path, std::string_view key) {
  Walker top(bytes);
  Field f;
  while (top.Next(f)) {
    if (f.number != kMetadataField || f.wire != 2) continue;
    Walker entry(f.payload);
    Field e;
    std::optional<std::string_view> k, v;
    while (entry.Next(e)) {
      if (e.wire != 2) continue;
      if (e.number == 1) k = e.payload;
      if (e.number == 2) v = e.payload;
    }
    // A damaged or keyless entry is passed over; the outer walk already stands behind it.
    if (entry.damaged() || !k || k->empty()) continue;
    // The first matching entry wins, and one without a value yields an empty string.
    if (*k == key) return std::string(v.value_or(std::string_view()));
  }
  if (top.damaged()) return base::Fail(base::Errorf("%s is not a model this can read", path));
  return base::Fail(base::Errorf("no %q in the model's metadata", std::string(key)));
}

base::Result<std::string> ReadModelMetadataFile(const std::string& path, std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: cannot read it", path));
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return base::Fail(base::Errorf("read %s: failed", path));
  return ReadModelMetadata(all.str(), path, key);
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
