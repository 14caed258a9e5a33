#include "tools-media-importer/backend/usecase/download/mock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "shared/note/domain/note.h"
#include "tools-media-importer/backend/usecase/download/testing/probe.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {
namespace {

namespace fetch = domain::fetch;
using base::Context;

TEST(MockVideo, TheSilentWAVIsTheKnownFile) {
  const std::string wav = WriteQuietWAV();
  // A 44-byte header, then 3 seconds of 8000 one-byte samples: 44 + 24000 = 24044.
  ASSERT_EQ(wav.size(), 24044u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // This tag and the 4-byte size after it end the header, so the samples start at offset 44.
  EXPECT_EQ(wav.substr(36, 4), "data");
  // The digest of the file as the front-end's tests know it.
  EXPECT_EQ(shared::note::domain::HashContent(wav),
            "86dc95d0163184bed355879ec4c1d6029ed8b1c524adfb2c2482b22982a64c70");
}

TEST(MockVideo, TheSilentWAVIsWhatAMediaReaderReadsAsThreeSecondsOfPCM) {
  base::testing::TempTree tree({base::testing::File("quiet.wav", WriteQuietWAV())});
  EXPECT_EQ(testing::Probe(tree.Path("quiet.wav").string(), "stream=codec_name,sample_rate,channels,duration"),
            "pcm_u8,8000,1,3.000000\n");
}

TEST(MockVideo, AnswersVideoSiteAddressesAndCopiesTheWAVForEitherKind) {
  MockVideo mock;
  EXPECT_TRUE(mock.CanHandle("https://youtu.be/dQw4w9WgXcQ"));
  EXPECT_FALSE(mock.CanHandle("https://example.com/a"));
  for (const fetch::Media kind : {"video", "audio"}) {
    std::string got;
    ports::OutputSink sink = [&](std::string_view piece) -> base::Result<void> {
      got.append(piece);
      return {};
    };
    auto copy = mock.Download(Context::Background(), "https://youtu.be/x", kind, sink);
    ASSERT_TRUE(copy) << kind;
    EXPECT_EQ(*copy, (fetch::Copy{"audio/wav", ".wav"})) << kind;
    auto meta = mock.GetMetadata(Context::Background(), "https://youtu.be/x");
    ASSERT_TRUE(meta);
    // The size promised in the metadata has to match the bytes the sink received.
    EXPECT_EQ(meta->Bytes, static_cast<int64_t>(got.size())) << kind;
  }
  ports::OutputSink refusing = [](std::string_view) -> base::Result<void> {
    return base::Fail(base::NewError("disk full"));
  };
  // The sink's own error must come out with its message unchanged.
  auto failed = mock.Download(Context::Background(), "https://youtu.be/x", "video", refusing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full");
}

TEST(MockVideo, TheCuesTouchAndCoverTheLength) {
  MockVideo mock;
  auto text = mock.GetText(Context::Background(), "https://youtu.be/x", {});
  ASSERT_TRUE(text);
  ASSERT_EQ(text->Cues.size(), 3u);
  EXPECT_EQ(text->Cues.front().From, 0);
  // Neither a gap nor an overlap is allowed between neighbours.
  for (size_t i = 1; i < text->Cues.size(); ++i) EXPECT_EQ(text->Cues[i].From, text->Cues[i - 1].To);
  EXPECT_EQ(text->Cues.back().To, text->Length);
  EXPECT_EQ(text->Title, "Tidal mill at work");
  EXPECT_EQ(mock.GetDownloadModel("https://youtu.be/x"), (fetch::Model{"mock", "", "captions"}));
  // In a downloader, a page goes past the mock.
  std::vector<std::unique_ptr<Provider>> providers;
  providers.push_back(std::make_unique<MockVideo>());
  Downloader downloader(std::move(providers));
  EXPECT_TRUE(downloader.CanCopy("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
  EXPECT_FALSE(downloader.CanHandle("https://example.com/a"));
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
