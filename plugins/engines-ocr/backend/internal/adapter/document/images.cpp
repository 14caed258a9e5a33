/*
 * Turns the bytes of a PNG, JPEG, GIF or WebP picture into an opaque RGBA image. DecodeImage picks
 * the decoder from the leading bytes, and each decoder follows the same order: read the size from
 * the header, test it with CheckSize, allocate a white picture, then let the library write into
 * it. The size test has to come before Blank, which allocates four bytes a pixel. PNG and WebP can
 * bring transparency and finish with OverWhite; JPEG comes out opaque, and GIF leaves its
 * transparent pixels white.
 */
#include "engines-ocr/backend/internal/adapter/document/images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/format.h"
#include "base/scope_exit.h"

extern "C" {
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
}

namespace quorl::plugins::engines_ocr::backend::internal::adapter::document {

namespace scan = domain::scan;

namespace {

enum class Format { kUnknown, kPng, kJpeg, kGif, kWebp };

Format Sniff(std::span<const uint8_t> b) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    // The length is compared first, so a short or empty input matches nothing and ends as
    // kUnknown.
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::kPng;
  if (starts("\xff\xd8\xff")) return Format::kJpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::kGif;
  // The four bytes between the two words hold the file's length and are not compared.
  if (starts("RIFF") && starts("WEBP", 8)) return Format::kWebp;
  return Format::kUnknown;
}

base::Result<void> CheckSize(int64_t w, int64_t h, int64_t max_pixels) {
  // Has to precede the product: two negative sides would multiply to a positive count.
  if (w <= 0 || h <= 0) return base::Fail(base::Errorf("image is %dx%d pixels, which holds nothing", w, h));
  // The limit itself is allowed: with max_pixels 100, 10x10 passes and 10x11 fails.
  if (w * h > max_pixels) return base::Fail(base::Errorf("image is %dx%d pixels, over the limit", w, h));
  return {};
}

uint32_t Big32(const uint8_t* p) {
  // PNG stores its numbers with the high byte first. Widening before the shift keeps a top byte of
  // 0x80 or more out of the sign bit of int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Lays every pixel over white, so that a transparent page never reads black.
void OverWhite(scan::Image& img) {
  for (size_t i = 0; i < img.Pixels.size(); i += 4) {
    unsigned a = img.Pixels[i + 3];
    if (a == 255) continue;
    // Adding 127 rounds to the nearest value. Black at alpha 128 gives (0 + 255 * 127 + 127) / 255
    // = 127, and alpha 0 gives 255 whatever the colour was.
    for (size_t c = 0; c < 3; ++c) img.Pixels[i + c] = static_cast<uint8_t>((img.Pixels[i + c] * a + 255 * (255 - a) + 127) / 255);
    img.Pixels[i + 3] = 255;
  }
}

scan::Image Blank(int w, int h) {
  scan::Image img;
  img.Width = w;
  img.Height = h;
  // Fills alpha as well as colour with 255; DecodeGif relies on this, as it writes neither alpha
  // nor the pixels it skips.
  img.Pixels.assign(static_cast<size_t>(w) * h * 4, 255);
  return img;
}

base::Result<scan::Image> DecodePng(std::span<const uint8_t> b, int64_t max_pixels) {
  // The header's own size first: IHDR is the first chunk.
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return base::Fail(base::NewError("png: no header"));
  // Signature 8, chunk length 4 and chunk type 4 put the width at byte 16 and the height at byte
  // 20, hence the minimum of 24.
  QUORL_RETURN_IF_ERROR(CheckSize(Big32(b.data() + 16), Big32(b.data() + 20), max_pixels));
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified interface wants the structure zeroed and the version set before reading
  // begins.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, b.data(), b.size()) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return base::Fail(base::Errorf("png: %s", why));
  }
  // Set between begin and finish so that libpng converts palette, grey and 16-bit pictures to four
  // 8-bit channels.
  image.format = PNG_FORMAT_RGBA;
  scan::Image out = Blank(static_cast<int>(image.width), static_cast<int>(image.height));
  // A row stride of 0 means tightly packed rows, which is the layout Image uses.
  if (png_image_finish_read(&image, nullptr, out.Pixels.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return base::Fail(base::Errorf("png: %s", why));
  }
  OverWhite(out);
  return out;
}

// The size a JPEG's first frame header gives, walking the markers.
base::Result<std::pair<int64_t, int64_t>> JpegSize(std::span<const uint8_t> b) {
  // Skips the two-byte start marker, which Sniff has already matched.
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return base::Fail(base::NewError("jpeg: a marker was expected"));
    uint8_t marker = b[i + 1];
    // A marker may be preceded by extra 0xFF fill bytes; moving on by one finds the real code.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone with no length field, so reading one would take the following
    // bytes for a size.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    size_t length = (size_t{b[i + 2]} << 8) | b[i + 3];
    // The length counts its own two bytes, so a smaller value is impossible.
    if (length < 2) return base::Fail(base::NewError("jpeg: a damaged segment"));
    // 0xC4, 0xC8 and 0xCC lie in the range of frame headers but mean Huffman tables, a reserved
    // code and arithmetic conditioning.
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size()) break;
      // Height comes before width in the frame header, after the length and the precision byte;
      // the pair is returned as width, height.
      int64_t h = (int64_t{b[i + 5]} << 8) | b[i + 6];
      int64_t w = (int64_t{b[i + 7]} << 8) | b[i + 8];
      return std::pair{w, h};
    }
    // The 2 is the marker itself: a segment of length 16 at offset 2 leads to offset 20.
    i += 2 + length;
  }
  return base::Fail(base::NewError("jpeg: no frame header"));
}

// mgr must stay the first member, because JpegExit casts the library's pointer to it back to the
// whole structure.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg requires that error_exit does not return; the jump lands at the setjmp in
  // DecodeJpegInto.
  std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages, so a warning alone does not fail the decode.
void JpegQuiet(j_common_ptr, int) {}

// Plain C data only between setjmp and the calls that may jump back.
bool DecodeJpegInto(std::span<const uint8_t> b, uint8_t* pixels, int width, int height, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  err.mgr.emit_message = JpegQuiet;
  // setjmp gives 0 on the direct call and 1 after JpegExit jumps, so this branch handles library
  // errors from the calls below.
  if (setjmp(err.jump) != 0) {
    std::strncpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Must follow jpeg_read_header, which sets a default output colour space. This libjpeg-turbo
  // format fills the fourth byte with 255.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  // The buffer was sized from JpegSize, so a different size here would make the rows run past it
  // or fall out of line.
  if (static_cast<int>(cinfo.output_width) != width || static_cast<int>(cinfo.output_height) != height) {
    std::strncpy(message, "the frame's size differs from its header", JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, which moves the row pointer and ends the loop.
    JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

base::Result<scan::Image> DecodeJpeg(std::span<const uint8_t> b, int64_t max_pixels) {
  QUORL_ASSIGN_OR_RETURN(auto size, JpegSize(b));
  QUORL_RETURN_IF_ERROR(CheckSize(size.first, size.second, max_pixels));
  scan::Image out = Blank(static_cast<int>(size.first), static_cast<int>(size.second));
  char message[JMSG_LENGTH_MAX] = {0};
  if (!DecodeJpegInto(b, out.Pixels.data(), out.Width, out.Height, message)) {
    return base::Fail(base::Errorf("jpeg: %s", std::string(message)));
  }
  return out;
}

struct GifSource {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

int GifRead(GifFileType* gif, GifByteType* into, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Gives fewer bytes than asked near the end and 0 after it, which giflib treats as a failed
  // read.
  size_t take = std::min(static_cast<size_t>(std::max(n, 0)), src->bytes.size() - src->at);
  std::memcpy(into, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<int>(take);
}

base::Result<scan::Image> DecodeGif(std::span<const uint8_t> b, int64_t max_pixels) {
  if (b.size() < 10) return base::Fail(base::NewError("gif: no header"));
  // The logical screen's width and height are stored low byte first, at bytes 6 and 8.
  QUORL_RETURN_IF_ERROR(CheckSize(b[6] | (b[7] << 8), b[8] | (b[9] << 8), max_pixels));
  // Declared before the closer, so it is destroyed after the GIF handle that points to it is
  // closed.
  GifSource src{b};
  int code = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &code);
  if (gif == nullptr) return base::Fail(base::Errorf("gif: %s", std::string(GifErrorString(code))));
  const base::ScopeExit closer([gif] {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  });
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    const char* why = GifErrorString(gif->Error);
    return base::Fail(base::Errorf("gif: %s", std::string(why != nullptr ? why : "no frame")));
  }
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own palette takes precedence over the one shared by the whole file.
  const ColorMapObject* colors = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (colors == nullptr) return base::Fail(base::NewError("gif: the first frame has no colours"));
  GraphicsControlBlock gcb;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  // The result is ignored because a frame without a graphics control block simply has no
  // transparent colour.
  DGifSavedExtensionToGCB(gif, 0, &gcb);
  // The first frame on the logical screen; what it does not cover is white.
  scan::Image out = Blank(gif->SWidth, gif->SHeight);
  const GifImageDesc& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    for (int x = 0; x < d.Width; ++x) {
      int px = d.Left + x, py = d.Top + y;
      // A frame may be placed partly off the screen; those pixels are cut off.
      if (px < 0 || py < 0 || px >= out.Width || py >= out.Height) continue;
      int index = frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
      // Transparent pixels and indexes beyond the palette keep the white of Blank.
      if (index == gcb.TransparentColor || index >= colors->ColorCount) continue;
      uint8_t* p = out.Pixels.data() + (static_cast<size_t>(py) * out.Width + px) * 4;
      p[0] = colors->Colors[index].Red;
      p[1] = colors->Colors[index].Green;
      p[2] = colors->Colors[index].Blue;
    }
  }
  return out;
}

base::Result<scan::Image> DecodeWebp(std::span<const uint8_t> b, int64_t max_pixels) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(b.data(), b.size(), &features) != VP8_STATUS_OK) {
    return base::Fail(base::NewError("webp: the header does not read"));
  }
  QUORL_RETURN_IF_ERROR(CheckSize(features.width, features.height, max_pixels));
  scan::Image out = Blank(features.width, features.height);
  // Given the buffer size and a stride of four bytes a pixel, libwebp refuses to decode when the
  // picture would not fit.
  if (WebPDecodeRGBAInto(b.data(), b.size(), out.Pixels.data(), out.Pixels.size(), out.Width * 4) == nullptr) {
    return base::Fail(base::NewError("webp: the picture does not decode"));
  }
  OverWhite(out);
  return out;
}

}  // namespace

base::Result<scan::Image> DecodeImage(std::span<const uint8_t> bytes, int64_t max_pixels) {
  // The file's name plays no part, so a PNG named .jpg still decodes; an unknown format leaves the
  // switch and reaches the error below.
  switch (Sniff(bytes)) {
    case Format::kPng:
      return DecodePng(bytes, max_pixels);
    case Format::kJpeg:
      return DecodeJpeg(bytes, max_pixels);
    case Format::kGif:
      return DecodeGif(bytes, max_pixels);
    case Format::kWebp:
      return DecodeWebp(bytes, max_pixels);
    case Format::kUnknown:
      break;
  }
  return base::Fail(base::NewError("not a PNG, JPEG, GIF or WebP picture"));
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::document
