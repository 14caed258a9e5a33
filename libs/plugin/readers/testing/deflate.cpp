/*
 * Makes huge test streams cheaply: DeflateBomb compresses the head, one mebibyte of fill and the
 * ending through a single z_stream, then repeats the middle piece as often as needed.
 */
#include "plugin/readers/testing/deflate.h"

#include <stdexcept>

namespace quorl::plugin::readers::testing {

std::string DeflateStep(z_stream& zs, std::string_view in, int flush) {
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buffer[1 << 16];
  // A full buffer may mean that more output is waiting, so the loop ends only when deflate leaves
  // room.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    if (deflate(&zs, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (zs.avail_out == 0);
  return out;
}

std::string DeflateBomb(std::string_view head, char fill, uint64_t total, bool raw) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
  // A full flush also ends on a byte boundary, which lets the pieces be joined as plain bytes.
  std::string out = DeflateStep(zs, head, Z_FULL_FLUSH);
  const std::string chunk(1 << 20, fill);
  const std::string block = DeflateStep(zs, chunk, Z_FULL_FLUSH);
  const std::string tail = DeflateStep(zs, {}, Z_FINISH);
  deflateEnd(&zs);
  // The shift drops a remainder: 8 << 20 gives 8 copies, anything under 1 << 20 none.
  const uint64_t chunks = total >> 20;
  out.reserve(out.size() + block.size() * chunks + tail.size());
  for (uint64_t i = 0; i < chunks; ++i) out += block;
  out += tail;
  return out;
}

}  // namespace quorl::plugin::readers::testing
