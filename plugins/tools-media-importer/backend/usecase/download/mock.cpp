/*
 * Stands in for a video provider with fixed answers, using neither network nor outside programs.
 * Title, length, captions and sound are built to agree with each other: three cues of 1000 each
 * fill the length of 3000, and the WAV holds three seconds. GetMetadata and Download both take the
 * sound from WriteQuietWAV, so the stated size matches the bytes delivered.
 */
#include "tools-media-importer/backend/usecase/download/mock.h"

#include <cstdint>

#include "tools-media-importer/backend/domain/address/address.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {

namespace {

constexpr char kMockTitle[] = "Tidal mill at work";
constexpr int64_t kMockLength = 3000;

// Writes the lowest byte first, as WAV headers require: 8000 is 0x1F40, so four bytes come out as
// 40 1F 00 00.
void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string WriteQuietWAV() {
  constexpr uint32_t kRate = 8000;
  constexpr uint32_t kData = kRate * 3;
  std::string out;
  out.reserve(44 + kData);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // 24000 data bytes: 24036.
  PutLE(out, 36 + kData, 4);
  out += "WAVEfmt ";
  // The length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);      // PCM
  PutLE(out, 1, 2);      // one channel
  PutLE(out, kRate, 4);  // samples a second
  PutLE(out, kRate, 4);  // bytes a second
  PutLE(out, 1, 2);      // bytes a frame
  PutLE(out, 8, 2);      // bits a sample
  out += "data";
  PutLE(out, kData, 4);
  out.append(kData, static_cast<char>(128));  // the unsigned zero line
  return out;
}

bool MockVideo::CanHandle(std::string_view address) const { return domain::address::IsVideoSite(address); }

domain::fetch::Model MockVideo::GetDownloadModel(std::string_view) const { return {"mock", "", "captions"}; }

base::Result<domain::fetch::Metadata> MockVideo::GetMetadata(const base::Context&, std::string_view) const {
  domain::fetch::Metadata m;
  m.Title = kMockTitle;
  m.Bytes = static_cast<int64_t>(WriteQuietWAV().size());
  m.Length = kMockLength;
  m.Language = "en";
  m.Captions = {"en"};
  return m;
}

base::Result<domain::fetch::Text> MockVideo::GetText(const base::Context&, std::string_view,
                                                     const domain::fetch::PreferredCaptions&) const {
  domain::fetch::Text text;
  text.Producer = "captions";
  text.Cues = {{"The tide comes in twice a day.", 0, 1000},
               {"The mill pond fills behind the gate.", 1000, 2000},
               {"On the ebb the wheel turns.", 2000, 3000}};
  text.Title = kMockTitle;
  text.Length = kMockLength;
  return text;
}

base::Result<domain::fetch::Copy> MockVideo::Download(const base::Context&, std::string_view,
                                                      const domain::fetch::Media&,
                                                      const ports::OutputSink& sink) const {
  // The whole file goes to the sink in one call, and a sink error ends the download. The requested
  // media is ignored, so the result is a WAV in each case.
  QUORL_RETURN_IF_ERROR(sink(WriteQuietWAV()));
  return domain::fetch::Copy{"audio/wav", ".wav"};
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
