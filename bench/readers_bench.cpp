// The readers: an archive entry through the running EPUB reader on a cache
// hit beside a bare loopback handler of the same bytes; a follower pass over
// PDFs and EPUBs beside pdftotext and unzip + html5lib on the same files;
// and the bytes stored per page-text version of the C++ book, with the time
// its segments take to encode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../plugins/readers-epub/backend/epub/testing/samples.h"
#include "../plugins/readers-epub/backend/epub/testing/zip_writer.h"
#include "../plugins/readers-epub/backend/usecase/texts/texts.h"
#include "../plugins/readers-pdf/backend/pdf/book.h"
#include "../plugins/readers-pdf/backend/pdf/words.h"
#include "../plugins/readers-pdf/backend/pdf/workers.h"
#include "../plugins/readers-pdf/backend/testing/samples.h"
#include "../plugins/readers-pdf/backend/textlayer/textlayer.h"
#include "../plugins/readers-pdf/backend/usecase/extract/extract.h"
#include "base/testing/temp_tree.h"
#include "latency.h"
#include "platform/testing/plugin_program.h"
#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/note/textfile/textfile.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace host = plugin::sdk::host;
namespace pdf = plugins::readers_pdf::backend::pdf;
namespace pdfsamples = plugins::readers_pdf::backend::testing;
namespace textlayer = plugins::readers_pdf::backend::textlayer;
namespace extract = plugins::readers_pdf::backend::usecase::extract;
namespace texts = plugins::readers_epub::backend::usecase::texts;
namespace epubtesting = plugins::readers_epub::backend::epub::testing;
using base::Context;

// Get sends this as its bearer token and BM_ReadersEntryHit starts the plugin program with it, so
// both sides have to take it from here.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// 48 << 10 is 49,152 bytes of one repeated value. It is no real image: the benchmark checks how
// many bytes come back, not what they show.
std::string Picture() { return std::string(48 << 10, '\x7f'); }

// The picture is packed into the archive but named in neither the manifest nor the spine, which
// list the one chapter. The benchmark asks for it by its path inside the archive, OEBPS/pic.png.
std::string PictureBook() {
  return epubtesting::WriteEpub(
      {{"META-INF/container.xml", epubtesting::ContainerXML("OEBPS/content.opf")},
       {"OEBPS/content.opf",
        epubtesting::PackageXML({.Manifest = "<item id='c1' href='c1.xhtml' media-type='application/xhtml+xml'/>",
                                 .Spine = "<itemref idref='c1'/>"})},
       {"OEBPS/c1.xhtml", epubtesting::XHTML("<p>A picture</p>")},
       {"OEBPS/pic.png", Picture()}});
}

// Succeeds when the answer has status 200 and a body of exactly `want` bytes, so a cut or padded
// answer cannot pass as a fast one. A failed request or read goes back to the caller as its own
// error.
base::Result<void> Get(connect::HttpClient& http, const std::string& url, size_t want) {
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = url;
  request.header.Add("Authorization", std::string("Bearer ") + kToken);
  request.header.Add("Quorl-Vault", "V1");
  QUORL_ASSIGN_OR_RETURN(auto response, http.Do(Context::Background(), std::move(request)));
  // The whole body is read before Get returns, which puts the transfer inside the measured call.
  // The limit of 1 << 20 bytes leaves ample room above the 49,152 of the picture.
  QUORL_ASSIGN_OR_RETURN(std::string body, base::ReadAll(*response, 1 << 20));
  if (response->status != 200 || body.size() != want) {
    // The message carries the status alone, so a body of the wrong length with a good status reads
    // "answered 200".
    return base::Fail(base::NewError("answered " + std::to_string(response->status)));
  }
  return base::Ok();
}

void BM_ReadersEntryHit(benchmark::State& state) {
  fakehost::FakeHost fake({.vaults = {{.id = "V1", .name = "One",
                                       .files = {base::testing::File("book.epub", PictureBook())}}},
                           .shown = "V1"});
  if (!fake.Listen()) {
    state.SkipWithError("the fake host did not listen");
    return;
  }
  // The plugin runs as a program of its own and is reached by URL, so the fake host listens before
  // it starts. Being declared after the host, it is also destroyed before it.
  platform::testing::PluginProgram program(QUORL_BENCH_READERS_EPUB, fake.PluginEnvironment());
  if (!program.Start(kToken)) {
    state.SkipWithError("the EPUB reader did not start");
    return;
  }
  // The handler below holds this string by reference. Declared ahead of the server, it is
  // destroyed after it, so a late request never reads a dead string.
  const std::string picture = Picture();
  auto bare = connect::LoopbackServer::Start(
      connect::HandlerFunc([&picture](connect::HttpRequest&, connect::ResponseWriter& w) {
        w.header().Set("Content-Type", "image/png");
        (void)w.Write(picture);
      }));
  if (!bare) {
    state.SkipWithError(bare.error().Message().c_str());
    return;
  }
  // Both sides go through this one client, so its own cost weighs on the two figures alike.
  auto http = connect::NewCurlClient();
  const std::string ours = program.Url() + "/plugin/entries/OEBPS/pic.png?path=book.epub";
  const std::string theirs = (*bare)->BaseUrl() + "/pic.png";
  // The first request fills the cache, so the paired calls that follow measure hits. It also shows
  // before any timing that the route answers with the full picture.
  if (auto warm = Get(*http, ours, picture.size()); !warm) {
    state.SkipWithError(warm.error().Message().c_str());
    return;
  }
  RunPaired(state, [&] { return Get(*http, ours, picture.size()); },
            [&] { return Get(*http, theirs, picture.size()); });
  // One connection, one request at a time: the route's rate at its median.
  const double p50 = state.counters["p50_ms"];
  // p50 is in milliseconds, so 1000 / p50 gives requests a second: a median of 0.25 ms makes 4000.
  // A median of zero, as when no counter was set, gives 0 and avoids the division.
  state.counters["requests/s"] = p50 > 0 ? 1000 / p50 : 0;
}
// Real time is used because the answers are made outside the benchmark's thread, whose CPU time
// would leave that work out.
BENCHMARK(BM_ReadersEntryHit)->Name("Readers.EntryCacheHit")->Iterations(4000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both writers and followers over one fake host in memory, as the two
// plugins run them.
struct Followers {
  // Member order matters: the clients below are built from this host, the writers from the clients
  // and workers, the followers from the writers. Destruction runs the other way, so a follower is
  // gone before the things it was given.
  fakehost::FakeHost fake;
  host::Client files = host::NewClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "token-1");
  host::TextClient textClient = host::NewTextClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "token-1");
  host::StoreClient store = host::NewStoreClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "token-1");
  host::QueueClient queue = host::NewQueueClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "token-1");
  pdf::Workers workers{pdf::WorkersOptions{}};

  // The writers' and followers' host, as the reader programs make it.
  plugin::readers::hostclient::Host host{files, textClient, store, queue};
  // The PDF writer takes the workers as well as the host's ports; the EPUB writer does with the
  // ports alone.
  extract::Writer pdfWriter{host.WriterPorts(nullptr), workers};
  extract::Follower pdfFollower{pdfWriter, host, nullptr};
  texts::Writer epubWriter{host.WriterPorts(nullptr)};
  texts::Follower epubFollower{epubWriter, host, nullptr};
};

// Four PDFs come first, then three EPUBs. The pass takes file i from place i % 7, so its 20 files
// are 12 PDFs and 8 EPUBs.
std::vector<std::string> PassFiles() {
  std::vector<std::string> paths;
  for (auto sample : {pdfsamples::Sample::kHelloWorld, pdfsamples::Sample::kPortrait, pdfsamples::Sample::kLandscape,
                      pdfsamples::Sample::kPackaging}) {
    paths.push_back(pdfsamples::SamplePath(sample).string());
  }
  for (const char* name : {"live-manual.en.epub", "live-manual.ja.epub", "ubuntu-packaging-guide.epub"}) {
    paths.push_back(epubtesting::SamplePath(name));
  }
  return paths;
}

// 20 files: the seven samples in turn. No two files in a row of one kind
// share their content, so the one-entry caches never answer.
void BM_ReadersFollowerPass(benchmark::State& state) {
  const std::vector<std::string> samples = PassFiles();
  for (const auto& p : samples) {
    if (p.empty() || !std::filesystem::exists(p)) {
      state.SkipWithError("the samples are missing: run scripts/setup");
      return;
    }
  }
  // The other tools run once, ahead of the measured loop, over the same 20 picks. Their time
  // reaches the report through the base_s counter and not through the benchmark's clock.
  double theirs_ms = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string& p = samples[static_cast<size_t>(i) % samples.size()];
    const auto start = std::chrono::steady_clock::now();
    // For a PDF the clock runs around the whole command, process start included. For an EPUB the
    // oracle reports the time itself, and its answer is added as milliseconds.
    if (p.ends_with(".pdf")) {
      if (std::system(("pdftotext -bbox " + pdfsamples::Quote(p) + " - >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("pdftotext did not run");
        return;
      }
      theirs_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    } else {
      theirs_ms += std::stod(epubtesting::RunOracle({"time", p}));
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A new host and new followers for each iteration, built with the clock stopped, so no pass
    // finds the texts that an earlier one stored.
    auto followers = std::make_unique<Followers>();
    for (int i = 0; i < 20; ++i) {
      const std::string& p = samples[static_cast<size_t>(i) % samples.size()];
      std::ifstream in(p, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The index makes names differ where contents repeat: files 0 and 7 hold the same PDF but
      // are named 0.pdf and 7.pdf.
      const std::string name = std::to_string(i) + (p.ends_with(".pdf") ? ".pdf" : ".epub");
      // The stream is a temporary, closed at the end of this statement. The bytes are therefore in
      // the file before the feed records it as added.
      std::ofstream(followers->fake.VaultPath("V1") / name, std::ios::binary) << bytes;
      followers->fake.Feed().Record("V1", name, "file.added", i + 1);
    }
    state.ResumeTiming();
    // Both followers are woken before either is waited for, so the timed span covers them
    // together.
    followers->pdfFollower.Wake(Context::Background(), texts::VaultID("V1"));
    followers->epubFollower.Wake(Context::Background(), texts::VaultID("V1"));
    if (!followers->pdfFollower.WaitIdle(Context::Background()) ||
        !followers->epubFollower.WaitIdle(Context::Background())) {
      state.SkipWithError("the followers did not end");
      return;
    }
    // Tearing down the host and followers is kept out of the time. The clock must run again before
    // the iteration ends, because the library stops it itself after the last one.
    state.PauseTiming();
    followers.reset();
    state.ResumeTiming();
  }
  // Seconds for all 20 files, the unit in which this benchmark reports its own time: 2500 ms
  // becomes 2.5.
  state.counters["base_s"] = theirs_ms / 1000;
}
BENCHMARK(BM_ReadersFollowerPass)->Name("Readers.FollowerPass20")->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReadersVersionBytes(benchmark::State& state) {
  const auto bytes = pdfsamples::ReadBytes(pdfsamples::SamplePath(pdfsamples::Sample::kCplusplus));
  if (bytes.empty()) {
    state.SkipWithError("the PDF samples are missing: run scripts/setup");
    return;
  }
  pdf::Workers workers(pdf::WorkersOptions{});
  auto book = pdf::Read(workers, bytes);
  if (!book) {
    state.SkipWithError(book.error().Message().c_str());
    return;
  }
  // Reading the book and cutting it into segments happen once, before the loop, so the time is
  // that of Encode alone. The callback works out highlights for the pages it is asked for and
  // borrows the book and its bytes, which outlive the call.
  auto segments = textlayer::GetSegments(
      *book, [&](std::span<const int> pages) { return pdf::Highlights(*book, workers, bytes, pages); });
  if (!segments) {
    state.SkipWithError(segments.error().Message().c_str());
    return;
  }
  // Every iteration encodes the same segments, so the size left by the last one stands for them
  // all.
  size_t stored = 0;
  for (auto _ : state) {
    auto encoded = shared::note::textfile::Encode(*segments);
    if (!encoded) {
      state.SkipWithError(encoded.error().Message().c_str());
      return;
    }
    stored = encoded->size();
    benchmark::DoNotOptimize(encoded);
  }
  // These are plain values, not rates. Set against text_bytes, the stored size shows what one
  // version costs beside the text it holds.
  state.counters["bytes/version"] = static_cast<double>(stored);
  state.counters["text_bytes"] = static_cast<double>(book->Text.size());
  state.counters["segments"] = static_cast<double>(segments->size());
}
BENCHMARK(BM_ReadersVersionBytes)->Name("Readers.PageTextVersionBytes")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
