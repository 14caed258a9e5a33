/*
 * Compresses an RGBA image to JPEG bytes in memory with libjpeg. EncodeJPEG checks the pixel
 * buffer, gives Encode plain pointers for the output and the error text, and copies the compressed
 * bytes into the returned string. A fatal libjpeg error goes through Exit, which jumps back into
 * Encode, so it reaches the caller as an error result instead of ending the process.
 */
#include "readers-pdf/backend/usecase/document/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"

extern "C" {
#include <jpeglib.h>
}

namespace quorl::plugins::readers_pdf::backend::usecase::document {
namespace {

// libjpeg reports failures by calling error_exit; this one jumps back.
struct Failure {
  // Has to stay the first member: Exit casts the jpeg_error_mgr pointer in info->err straight to
  // Failure.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void Exit(j_common_ptr info) {
  auto* failure = reinterpret_cast<Failure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// Only C calls and plain values between setjmp and the jump.
bool Encode(const pdf::RGBAImage& image, int quality, unsigned char** out, unsigned long* size, char* why) {
  jpeg_compress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = Exit;
  // setjmp gives 0 on the way in, so this block runs only after Exit has jumped with 1. It is set
  // before jpeg_create_compress because that call can fail too; info is zeroed, so destroying it
  // then is still allowed.
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    std::snprintf(why, JMSG_LENGTH_MAX, "%s", failure.message);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(image.Width);
  info.image_height = static_cast<JDIMENSION>(image.Height);
  info.input_components = 4;
  // Four bytes a pixel, of which the compressor skips the fourth.
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Pixels.data() + static_cast<size_t>(info.next_scanline) * image.Width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

base::Result<std::string> EncodeJPEG(const pdf::RGBAImage& image, int quality) {
  // Encode reads Height rows of Width * 4 bytes without looking at the buffer's end, so the size
  // must match exactly: 10 by 20 pixels need 800 bytes. Negative sides are refused before the cast
  // to size_t could turn them into huge numbers.
  if (image.Width <= 0 || image.Height <= 0 ||
      image.Pixels.size() != static_cast<size_t>(image.Width) * image.Height * 4) {
    return base::Fail(base::NewError("jpeg: the image has no pixels of its size"));
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char why[JMSG_LENGTH_MAX] = {};
  bool ok = Encode(image, quality, &out, &size, why);
  std::string bytes;
  if (ok) bytes.assign(reinterpret_cast<const char*>(out), size);
  std::free(out);
  if (!ok) return base::Fail(base::Errorf("jpeg: %s", std::string(why)));
  return bytes;
}

}  // namespace quorl::plugins::readers_pdf::backend::usecase::document
