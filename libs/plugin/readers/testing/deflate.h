// Compressed streams for the readers' hostile-input tests: ZIP entries and
// PDF streams that inflate far beyond their size.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::plugin::readers::testing {

// All the compressor gives for in under flush (Z_NO_FLUSH, Z_FULL_FLUSH,
// Z_FINISH); a compressor error throws.
std::string DeflateStep(z_stream& zs, std::string_view in, int flush);

// head and then total bytes of fill (whole mebibytes), compressed in the time
// of one: after a full flush the compressor starts afresh, so every mebibyte
// of fill compresses to the same bytes. raw: a bare deflate stream, as a ZIP
// entry holds it; else a zlib stream, as a PDF's FlateDecode reads it, whose
// closing checksum is of one mebibyte of fill and so fails after the rest.
std::string DeflateBomb(std::string_view head, char fill, uint64_t total, bool raw);

}  // namespace quorl::plugin::readers::testing
