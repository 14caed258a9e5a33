/*
 * Decodes wav, mp3 and flac held in memory into mono float samples, or reports only their length.
 * Decode recognises the container by its first bytes, then the matching reader calls on_info once
 * with the rate and an expected sample count, and after that the sink with block after block; an
 * error from either callback ends the decoding and is returned. Channels are averaged into one.
 * Read collects those blocks into one list, and GetDuration takes shorter routes that hand on no
 * samples. The mp3 and flac libraries pull their input through callbacks that move a cursor over
 * the caller's bytes, which must stay alive during the call.
 */
#include "engines-transcription/backend/internal/adapter/engine/sound/sound.h"

#include <FLAC/stream_decoder.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/format.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound {
namespace {

enum class Container { kWav, kFlac, kMp3 };

// Every comparison is preceded by a length check, so short or empty input ends in the error. A wav
// needs both marks, since RIFF also wraps other formats. An mp3 starts with an ID3 tag or straight
// with a frame, whose first 11 bits are ones: 0xFF and then at least 0xE0.
base::Result<Container> Identify(std::string_view b) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE") return Container::kWav;
  if (b.size() >= 4 && b.substr(0, 4) == "fLaC") return Container::kFlac;
  if ((b.size() >= 3 && b.substr(0, 3) == "ID3") || (b.size() >= 2 && byte(0) == 0xFF && byte(1) >= 0xE0)) {
    return Container::kMp3;
  }
  return base::Fail(base::NewError("the recording is in no container this reads: wav, mp3 and flac are"));
}

// The bytes go through unsigned char, as a negative char would otherwise spread its sign over the
// upper bits. 0x80 0x3E reads as 0x3E80 = 16000. The caller must have checked that at + 1 lies
// within b.
uint32_t Le16(std::string_view b, size_t at) {
  return uint32_t(static_cast<unsigned char>(b[at])) | uint32_t(static_cast<unsigned char>(b[at + 1])) << 8;
}
uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// ---- WAV ----

struct RiffWave {
  // 1 for integers and 3 for floats are what ReadWav accepts; ParseWav has already replaced the
  // extensible code by the real one.
  uint32_t format = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
  // A view into the caller's bytes; empty when there is no data chunk, which then reads as a
  // recording of no frames.
  std::string_view data;
};

// Walks the chunks after the 12-byte RIFF header and keeps the fmt and data ones, in whatever
// order they come; unknown chunks are stepped over, and of repeated ones the last counts.
base::Result<RiffWave> ParseWav(std::string_view b) {
  std::optional<std::string_view> fmt;
  std::string_view data;
  // 64-bit offsets: a chunk may claim up to 4 GiB, whatever the bytes hold.
  uint64_t at = 12;
  while (at + 8 <= b.size()) {
    std::string_view id = b.substr(at, 4);
    uint64_t size = Le32(b, at + 4);
    uint64_t body = at + 8;
    // A size beyond the end is cut to the bytes present, so a truncated recording still gives what
    // it has. The loop condition keeps body within b, so the subtraction can't wrap.
    size = std::min<uint64_t>(size, b.size() - body);
    std::string_view chunk = b.substr(body, size);
    if (id == "fmt ") fmt = chunk;
    if (id == "data") data = chunk;
    // Chunks are padded to even lengths, and the padding is not part of the size: a chunk of 5
    // bytes takes 6. Missing this would read the next id one byte off.
    at = body + size + (size & 1);
  }
  if (!fmt) return base::Fail(base::NewError("the wav recording has no header"));
  // The fields below reach up to byte 15.
  if (fmt->size() < 16) {
    return base::Fail(base::Errorf("the wav recording's header is %d bytes", static_cast<int64_t>(fmt->size())));
  }
  RiffWave w;
  w.format = Le16(*fmt, 0);
  w.channels = Le16(*fmt, 2);
  w.rate = Le32(*fmt, 4);
  w.bits = Le16(*fmt, 14);
  // The extensible header keeps the real format code in the first two bytes of its sub-format, at
  // offset 24; hence the need for at least 26 bytes.
  if (w.format == 0xFFFE && fmt->size() > 25) w.format = Le16(*fmt, 24);
  // Later code divides by the channels, the rate and the sample width; zero channels or rate would
  // fail there, and 8 bits or more give a width of at least one byte.
  if (w.channels == 0 || w.rate == 0 || w.bits < 8) {
    return base::Fail(base::Errorf("the wav recording is %d channels of %d bits at %d hertz",
                                   static_cast<int64_t>(w.channels), static_cast<int64_t>(w.bits),
                                   static_cast<int64_t>(w.rate)));
  }
  w.data = data;
  return w;
}

// Bytes a sample takes in the file: widths that are not whole bytes (12,
// 20 bits) sit left-justified in the next whole byte, as WAV stores them.
uint32_t ContainerBytes(uint32_t bits) { return (bits + 7) / 8; }

// Frames are mixed and handed on this many at a time.
constexpr size_t kBlockFrames = 65536;

// Checks the format before on_info is called, so an unsupported recording fails without any
// callback having run.
base::Result<void> ReadWav(std::string_view b, const OnInfo& on_info, const Sink& sink) {
  auto parsed = ParseWav(b);
  if (!parsed) return base::Fail(parsed.error());
  const RiffWave& w = *parsed;
  const uint32_t width = ContainerBytes(w.bits);
  const bool is_int = w.format == 1;
  const bool is_float = w.format == 3 && (w.bits == 32 || w.bits == 64);
  if (!is_int && !is_float) {
    return base::Fail(base::Errorf("the wav recording writes its samples as %d of %d bits",
                                   static_cast<int64_t>(w.format), static_cast<int64_t>(w.bits)));
  }
  // Only whole frames count: 10 bytes of 16-bit stereo are 2 frames, and the last 2 bytes are
  // dropped.
  const size_t frames = w.data.size() / width / w.channels;
  const size_t channels = w.channels;
  if (auto r = on_info({static_cast<int>(std::min<uint32_t>(w.rate, INT32_MAX)), frames}); !r) return r;
  const auto* p = reinterpret_cast<const unsigned char*>(w.data.data());
  // One sample as a float, by its position in the interleaved data; integers are scaled so that
  // full scale lies at -1.
  auto sample_at = [&](size_t index) -> float {
    const unsigned char* s = p + index * width;
    if (is_float) {
      if (w.bits == 32) {
        float f;
        // Copied out, because the data chunk may start at an address that is not aligned for a
        // float.
        std::memcpy(&f, s, 4);
        return f;
      }
      double d;
      std::memcpy(&d, s, 8);
      return static_cast<float>(d);
    }
    // 8-bit wav samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes 0.992.
    if (width == 1) return (float(s[0]) - 128.0f) / 128.0f;
    uint64_t u = 0;
    for (uint32_t k = 0; k < width; ++k) u |= uint64_t(s[k]) << (8 * k);
    const uint32_t total = 8 * width;
    // Sign extension by hand, for widths without a native type. The 24-bit bytes 00 00 80 give u =
    // 0x800000; the top bit is set, so 2^24 is taken off, leaving -8388608, and dividing by 2^23
    // gives -1.
    int64_t v = (u & (uint64_t(1) << (total - 1))) ? int64_t(u) - (int64_t(1) << total) : int64_t(u);
    return static_cast<float>(static_cast<double>(v) / static_cast<double>(int64_t(1) << (total - 1)));
  };
  // No larger than the recording needs; with no frames the loop is skipped and the sink is not
  // called.
  std::vector<float> block(std::min(frames, kBlockFrames));
  for (size_t start = 0; start < frames; start += kBlockFrames) {
    const size_t n = std::min(kBlockFrames, frames - start);
    // Tests the exact bit count and not the width: 12-bit samples also take two bytes but go
    // through the general branch.
    if (is_int && w.bits == 16) {
      // The common case, without the per-sample dispatch.
      for (size_t f = 0; f < n; ++f) {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c) {
          const unsigned char* s = p + ((start + f) * channels + c) * 2;
          sum += static_cast<float>(static_cast<int16_t>(uint16_t(s[0]) | uint16_t(s[1]) << 8)) / 32768.0f;
        }
        // The mean and not the sum, so several loud channels can't push the result beyond full
        // scale.
        block[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
      }
    } else {
      for (size_t f = 0; f < n; ++f) {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += sample_at((start + f) * channels + c);
        block[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
      }
    }
    // The span covers only the n frames filled and is overwritten by the next round, so a sink
    // that wants to keep the samples must copy them.
    if (auto r = sink(std::span<const float>(block.data(), n)); !r) return r;
  }
  return base::Ok();
}

// Worked out from the header and the data size alone; the format code is not examined here.
base::Result<int64_t> WavDuration(std::string_view b) {
  auto w = ParseWav(b);
  if (!w) return base::Fail(w.error());
  uint64_t frames = w->data.size() / (uint64_t(w->channels) * ContainerBytes(w->bits));
  // Multiplied before dividing to keep the milliseconds: 24000 frames at 16000 hertz give 1500.
  return static_cast<int64_t>(frames * 1000 / w->rate);
}

// The most samples a list reserves from what a header announces: a header
// can claim anything, the bytes cannot hold more than this.
size_t Reservation(uint64_t announced, uint64_t rate, size_t compressed_bytes) {
  const uint64_t eight_hours = 8ull * 3600 * rate;
  // The smallest of three limits wins. A file of 1,000,000 bytes at 48000 hertz reserves at most
  // 16,000,000 samples, however many are announced. An announced 0 reserves nothing; Read's list
  // then simply grows.
  return static_cast<size_t>(std::min({announced, eight_hours, uint64_t(compressed_bytes) * 16}));
}

// ---- MP3 ----

struct Mp3Source {
  std::string_view bytes;
  // The cursor shared by Mp3Read and Mp3Seek, both of which keep it between 0 and the size of
  // bytes.
  int64_t at = 0;
};

// Gives fewer bytes than asked for near the end, and 0 once the input is used up, which mpg123
// takes as the end of the stream.
mpg123_ssize_t Mp3Read(void* handle, void* buf, size_t count) {
  auto* s = static_cast<Mp3Source*>(handle);
  size_t left = s->bytes.size() - static_cast<size_t>(s->at);
  size_t n = std::min(count, left);
  std::memcpy(buf, s->bytes.data() + s->at, n);
  s->at += static_cast<int64_t>(n);
  return static_cast<mpg123_ssize_t>(n);
}

off_t Mp3Seek(void* handle, off_t offset, int whence) {
  auto* s = static_cast<Mp3Source*>(handle);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : static_cast<int64_t>(s->bytes.size());
  int64_t to = base + offset;
  // The position just past the last byte is allowed; a target outside the input gives -1 and
  // leaves the cursor where it was.
  if (to < 0 || to > static_cast<int64_t>(s->bytes.size())) return -1;
  s->at = to;
  return static_cast<off_t>(to);
}

// Lets OpenMp3 return early at any step without freeing the handle itself.
struct Mp3Deleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

struct Mp3 {
  std::unique_ptr<mpg123_handle, Mp3Deleter> handle;
  // On the heap because mpg123 keeps its address for the callbacks; moving an Mp3 out of OpenMp3
  // must not change it.
  std::unique_ptr<Mp3Source> source;
  long rate = 0;
  // The decoded length at four bytes a frame, 0 when mpg123 can't tell it.
  int64_t decoded_bytes = 0;
};

base::Error Mp3Error(std::string text) {
  return base::Errorf("the mp3 recording: %w", base::NewError(std::move(text)));
}

// Prepares a handle that is ready to decode from the first frame. The order is fixed: output
// formats and reader callbacks are set before the stream is opened, and the scan has to come
// before the length is asked for.
base::Result<Mp3> OpenMp3(std::string_view bytes) {
  // A function-local static runs its initialiser once, even when several threads arrive here
  // together.
  static const int init = mpg123_init();
  (void)init;
  int err = MPG123_OK;
  Mp3 m;
  m.handle.reset(mpg123_new(nullptr, &err));
  if (!m.handle) return base::Fail(Mp3Error(mpg123_plain_strerror(err)));
  mpg123_handle* h = m.handle.get();
  auto failed = [&](int code) {
    // MPG123_ERR only says that the details are in the handle; other codes carry their meaning
    // themselves.
    return base::Fail(Mp3Error(code == MPG123_ERR ? mpg123_strerror(h) : mpg123_plain_strerror(code)));
  };
  // Signed 16-bit stereo at whatever rate the stream has: mono streams are
  // doubled, so every frame is four bytes.
  if (int e = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0); e != MPG123_OK) {
    return failed(e);
  }
  // Clears the accepted output formats, then allows 16-bit stereo alone for each rate mpg123
  // supports, so the decoder can't pick another sample layout.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (int e = mpg123_replace_reader_handle(h, Mp3Read, Mp3Seek, nullptr); e != MPG123_OK) return failed(e);
  m.source = std::make_unique<Mp3Source>(Mp3Source{bytes, 0});
  if (int e = mpg123_open_handle(h, m.source.get()); e != MPG123_OK) return failed(e);
  // Goes through the whole stream to count its frames, so that the length doesn't rest on an
  // estimate. It needs Mp3Seek to get back to the start.
  if (int e = mpg123_scan(h); e != MPG123_OK) return failed(e);
  int channels = 0, encoding = 0;
  if (int e = mpg123_getformat(h, &m.rate, &channels, &encoding); e != MPG123_OK) return failed(e);
  off_t length = mpg123_length(h);
  // A negative length is an error code and counts as unknown.
  m.decoded_bytes = length > 0 ? int64_t(length) * 4 : 0;
  return m;
}

base::Result<void> ReadMp3(std::string_view bytes, const OnInfo& on_info, const Sink& sink) {
  auto opened = OpenMp3(bytes);
  if (!opened) return base::Fail(opened.error());
  mpg123_handle* h = opened->handle.get();
  // The expected count is in frames, which equals the mono samples handed on; the rate is raised
  // to at least 1 for the eight-hour limit.
  const size_t expected =
      Reservation(uint64_t(opened->decoded_bytes) / 4, uint64_t(std::max(opened->rate, 1L)), bytes.size());
  if (auto r = on_info({static_cast<int>(opened->rate), expected}); !r) return r;
  // 16384 bytes are 4096 stereo frames, hence a quarter as many mono samples.
  std::vector<unsigned char> block(16384);
  std::vector<float> samples(block.size() / 4);
  // Reads that give nothing and no end: a stream that stopped making progress.
  int idle = 0;
  for (;;) {
    // Fill the block until it is full or the stream ends.
    size_t filled = 0;
    bool ended = false;
    while (filled < block.size()) {
      size_t done = 0;
      int e = mpg123_read(h, block.data() + filled, block.size() - filled, &done);
      // Counted before the result code is looked at, since bytes can arrive together with the end
      // or with a change of format.
      filled += done;
      idle = done > 0 ? 0 : idle + 1;
      // Any progress resets the count, which carries over from block to block. The 65th empty read
      // in a row is treated like the regular end, so what was decoded is kept and the loop can't
      // spin forever.
      if (e == MPG123_DONE || idle > 64) {
        ended = true;
        break;
      }
      if (e == MPG123_OK || e == MPG123_NEW_FORMAT) continue;
      return base::Fail(Mp3Error(e == MPG123_ERR ? mpg123_strerror(h) : mpg123_plain_strerror(e)));
    }
    size_t n = 0;
    // The block is full except at the end of the stream, so frames are not torn between rounds; up
    // to three stray bytes at the very end are left out.
    for (size_t f = 0; f + 4 <= filled; f += 4) {
      auto left = static_cast<int16_t>(uint16_t(block[f]) | uint16_t(block[f + 1]) << 8);
      auto right = static_cast<int16_t>(uint16_t(block[f + 2]) | uint16_t(block[f + 3]) << 8);
      // For a mono stream both sides are equal, and the mean gives back the original value.
      samples[n++] = (float(left) / 32768.0f + float(right) / 32768.0f) * 0.5f;
    }
    if (n > 0) {
      if (auto r = sink(std::span<const float>(samples.data(), n)); !r) return r;
    }
    // Checked only after the sink call, so that the last, partly filled block is handed on too.
    if (ended) break;
  }
  return base::Ok();
}

// Relies on the scan in OpenMp3 and decodes no blocks here: 1,764,000 bytes at 44100 hertz are
// 441,000 frames, or 10,000 ms.
base::Result<int64_t> Mp3Duration(std::string_view bytes) {
  auto opened = OpenMp3(bytes);
  if (!opened) return base::Fail(opened.error());
  if (opened->rate <= 0) return int64_t{0};
  return (opened->decoded_bytes / 4) * 1000 / opened->rate;
}

// ---- FLAC ----

struct FlacState {
  // Shared by all the flac callbacks, which get it as their data pointer; RunFlac reads the
  // outcome from it after each decoder call.
  std::string_view bytes;
  size_t at = 0;
  bool has_info = false;
  uint32_t rate = 0, channels = 0, bits = 0;
  uint64_t total = 0;
  const Sink* sink = nullptr;  // null while only the metadata is read
  // Kept between frames so that its memory is reused.
  std::vector<float> block;
  std::optional<FLAC__StreamDecoderErrorStatus> error;
  // The sink's own error, kept apart so that RunFlac can return it unchanged.
  base::Error sink_error;
};

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto* s = static_cast<FlacState*>(data);
  // On entry *bytes is the room in the buffer, on return the count written. Zero is reported as
  // the end of the stream.
  size_t n = std::min(*bytes, s->bytes.size() - s->at);
  std::memcpy(buffer, s->bytes.data() + s->at, n);
  s->at += n;
  *bytes = n;
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}
FLAC__StreamDecoderSeekStatus FlacSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  auto* s = static_cast<FlacState*>(data);
  // An offset equal to the size is accepted and puts the cursor at the end.
  if (offset > s->bytes.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  s->at = static_cast<size_t>(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}
FLAC__StreamDecoderTellStatus FlacTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FlacState*>(data)->at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}
FLAC__StreamDecoderLengthStatus FlacLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  *length = static_cast<FlacState*>(data)->bytes.size();
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}
FLAC__bool FlacEof(const FLAC__StreamDecoder*, void* data) {
  auto* s = static_cast<FlacState*>(data);
  return s->at >= s->bytes.size();
}
FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* data) {
  auto* s = static_cast<FlacState*>(data);
  if (s->sink == nullptr) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  const uint32_t channels = frame->header.channels;
  // A frame header without a bit depth falls back to the one from the stream information.
  const uint32_t bits = frame->header.bits_per_sample ? frame->header.bits_per_sample : s->bits;
  // 16 bits scale by 1/32768; the max keeps the shift from going negative if neither place gives a
  // depth.
  const double scale = 1.0 / static_cast<double>(int64_t(1) << (std::max(bits, 1u) - 1));
  const double count = static_cast<double>(s->channels ? s->channels : channels);
  s->block.resize(frame->header.blocksize);
  for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
    double sum = 0;
    // flac delivers one array per channel, not interleaved samples; the sum is kept in double and
    // rounded to float once.
    for (uint32_t c = 0; c < channels; ++c) sum += double(buffer[c][i]) * scale;
    s->block[i] = static_cast<float>(sum / count);
  }
  if (auto r = (*s->sink)(s->block); !r) {
    // The decoder can only be told to abort, so the reason travels through the state.
    s->sink_error = r.error();
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void FlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto* s = static_cast<FlacState*>(data);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  s->has_info = true;
  s->rate = m->data.stream_info.sample_rate;
  s->channels = m->data.stream_info.channels;
  s->bits = m->data.stream_info.bits_per_sample;
  // The format uses 0 for an unknown total; the reservation is then 0, and so is the duration.
  s->total = m->data.stream_info.total_samples;
}
void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* s = static_cast<FlacState*>(data);
  // Keeps the first error, as later ones are often just its consequences.
  if (!s->error) s->error = status;
}

struct FlacDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// Prefers the error reported through the callback, which names the damage; the decoder's state is
// the fallback when a call failed without one.
base::Error FlacFailure(const FLAC__StreamDecoder* d, const FlacState& s) {
  std::string why = s.error ? FLAC__StreamDecoderErrorStatusString[*s.error]
                            : FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d)];
  return base::Errorf("the flac recording: %w", base::NewError(why));
}

// Opens the decoder and reads the metadata; with a sink, then every frame.
base::Result<FlacState> RunFlac(std::string_view bytes, const OnInfo* on_info, const Sink* sink) {
  std::unique_ptr<FLAC__StreamDecoder, FlacDeleter> d(FLAC__stream_decoder_new());
  if (!d) return base::Fail(base::Errorf("the flac recording: %w", base::NewError("no memory for a decoder")));
  FlacState s;
  s.bytes = bytes;
  auto status = FLAC__stream_decoder_init_stream(d.get(), FlacRead, FlacSeek, FlacTell, FlacLength, FlacEof, FlacWrite,
                                                 FlacMetadata, FlacError, &s);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return base::Fail(
        base::Errorf("the flac recording: %w", base::NewError(FLAC__StreamDecoderInitStatusString[status])));
  }
  // The error is tested besides the return value, because the decoder can report damage through
  // the callback and still return success.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(d.get()) || s.error) {
    return base::Fail(FlacFailure(d.get(), s));
  }
  if (!s.has_info) return base::Fail(base::Errorf("the flac recording: %w", base::NewError("no stream information")));
  if (sink != nullptr) {
    const size_t expected = Reservation(s.total, std::max(s.rate, 1u), bytes.size());
    if (auto r = (*on_info)({static_cast<int>(s.rate), expected}); !r) return base::Fail(r.error());
    // Set only after on_info has accepted, so no block can reach the sink before the rate is
    // known.
    s.sink = sink;
    for (;;) {
      bool ok = FLAC__stream_decoder_process_single(d.get());
      // Comes first: a refusing sink also makes the decoder call fail, and the check below would
      // hide the cause behind a decoder state.
      if (s.sink_error) return base::Fail(s.sink_error);
      // Stricter than the decoder, which may carry on after a damaged frame; here one reported
      // error fails the recording.
      if (s.error || !ok) return base::Fail(FlacFailure(d.get(), s));
      if (FLAC__stream_decoder_get_state(d.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    }
    // The state is returned to the caller, so the pointer to the caller's sink is taken out of it.
    s.sink = nullptr;
  }
  return s;
}

}  // namespace

// The cost depends on the container: wav needs only its chunk headers, flac only its metadata,
// while mp3 is scanned from end to end.
base::Result<int64_t> GetDuration(std::string_view bytes) {
  auto kind = Identify(bytes);
  if (!kind) return base::Fail(kind.error());
  switch (*kind) {
    case Container::kWav:
      return WavDuration(bytes);
    case Container::kMp3:
      return Mp3Duration(bytes);
    case Container::kFlac: {
      // Without a sink RunFlac stops after the metadata and doesn't touch on_info, so null is
      // allowed for both.
      auto s = RunFlac(bytes, nullptr, nullptr);
      if (!s) return base::Fail(s.error());
      if (s->rate == 0) return int64_t{0};
      return static_cast<int64_t>(s->total * 1000 / s->rate);
    }
  }
  return int64_t{0};
}

// When decoding fails midway, the sink has already received the blocks before the damage; the
// caller has to discard them if it wants all or nothing.
base::Result<void> Decode(std::string_view bytes, const OnInfo& on_info, const Sink& sink) {
  auto kind = Identify(bytes);
  if (!kind) return base::Fail(kind.error());
  switch (*kind) {
    case Container::kWav:
      return ReadWav(bytes, on_info, sink);
    case Container::kMp3:
      return ReadMp3(bytes, on_info, sink);
    case Container::kFlac: {
      auto s = RunFlac(bytes, &on_info, &sink);
      if (!s) return base::Fail(s.error());
      return base::Ok();
    }
  }
  return base::Ok();
}

// All or nothing: on an error the samples gathered so far are dropped with out.
base::Result<Sound> Read(std::string_view bytes) {
  Sound out;
  auto r = Decode(
      bytes,
      [&](const Info& info) -> base::Result<void> {
        out.rate = info.rate;
        // Only a reservation, so a wrong announcement changes the memory used but not the samples
        // returned.
        out.samples.reserve(info.expected);
        return base::Ok();
      },
      [&](std::span<const float> block) -> base::Result<void> {
        out.samples.insert(out.samples.end(), block.begin(), block.end());
        return base::Ok();
      });
  if (!r) return base::Fail(r.error());
  return out;
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::sound
