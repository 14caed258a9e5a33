#include "plugin/readers/testing/deflate.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

namespace quorl::plugin::readers::testing {
namespace {

// Inflates the whole stream; the bytes it holds, counted, and the first few.
struct Inflated {
  uint64_t size = 0;
  std::string start;
  bool ended = false;
};

Inflated Inflate(const std::string& stream, bool raw) {
  z_stream zs{};
  inflateInit2(&zs, raw ? -15 : 15);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  Inflated out;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = buffer.size() - zs.avail_out;
    if (out.start.size() < 16) out.start += buffer.substr(0, std::min<size_t>(got, 16 - out.start.size()));
    out.size += got;
    if (rc == Z_STREAM_END) out.ended = true;
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return out;
}

TEST(DeflateBombTest, InflatesToTheHeadAndTheWholeFillInEitherWrapping) {
  for (const bool raw : {true, false}) {
    for (const std::string head : {"", "BT ("}) {
      const std::string bomb = DeflateBomb(head, 'A', uint64_t{8} << 20, raw);
      EXPECT_LT(bomb.size(), 100'000u);
      const Inflated got = Inflate(bomb, raw);
      // The zlib trailer's checksum is of one mebibyte only: the stream
      // fails there, after every byte came out.
      EXPECT_EQ(got.ended, raw) << raw << " " << head;
      EXPECT_EQ(got.size, head.size() + (uint64_t{8} << 20)) << raw << " " << head;
      EXPECT_EQ(got.start, (head + std::string(16, 'A')).substr(0, 16)) << raw << " " << head;
    }
  }
}

}  // namespace
}  // namespace quorl::plugin::readers::testing
