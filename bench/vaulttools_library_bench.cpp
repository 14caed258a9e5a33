// library_read of page 1 and page 200 of a 5 MB text version (250 pages of
// 20 KB), the tool service over the SDK's text client against the fake host
// in memory, beside the bare ReadText page loop over the same client to the
// end of the asked page: the cost the tool adds to paging the version.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agents-tools-vault/backend/service/service.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "shared/note/domain/note.h"

namespace {

namespace base = quorl::base;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace host = quorl::plugin::sdk::host;
namespace tools = quorl::plugin::sdk::tools;
namespace service = quorl::plugins::agents_tools_vault::backend::service;

// Both benchmarks share one Library, built on first use and kept for the life of the process, with
// a 2500-segment text version written straight into the fake host's state. The tool run sends a
// JSON call through the registry. The bare run follows cursors with a text client until a later
// page shows up. Both reach the host through the same in-memory HTTP client and token.
constexpr char kBook[] = "library/Atlas.pdf";
constexpr char kVersion[] = "qx.reader/pdf";
// The length is given by hand: five ASCII characters plus the bytes FF and FE make 7. Those two
// bytes are not valid UTF-8.
const std::string kBookContent("%PDF-\xff\xfe", 7);
constexpr int kPages = 250;
constexpr int kSegmentsPerPage = 10;
constexpr size_t kSegmentBytes = 2000;  // 250 x 10 x 2000 = 5 MB

// The host is declared first, so it is built before the registry and the text client made over it,
// and destroyed after them.
struct Library {
  fakehost::FakeHost host{{.vaults = {{.id = "V1", .name = "One", .files = {base::testing::File(kBook, kBookContent)}}},
                           .plugins = {{.token = "token-1",
                                        .id = "qx.quorl.agents.tools.vault",
                                        .permissions = {"vault:read", "index:read"}}}}};
  std::shared_ptr<tools::Registry> registry;
  std::unique_ptr<host::TextClient> texts;

  Library() {
    PutVersion();
    auto http = host.NewInMemoryClient();
    const host::Client client = host::NewClientOver(http, host.BaseUrl(), "token-1");
    // The vault is bound here because the bare loop's ReadText names none. The tools get a
    // separate text client without that binding, and V1 reaches them in the call.
    texts = std::make_unique<host::TextClient>(
        host::NewTextClientOver(http, host.BaseUrl(), "token-1").With(quorl::shared::note::domain::VaultID("V1")));
    const host::SearchClient search = host::NewSearchClientOver(http, host.BaseUrl(), "token-1");
    auto set = std::make_shared<service::Tools>(
        service::NewTools(client, host::NewTextClientOver(http, host.BaseUrl(), "token-1"), search, "/home/b"));
    // On failure the registry stays null, which the tool benchmark checks before its loop. The
    // bare loop does not use it.
    if (auto made = service::Registry(std::move(set))) registry = *made;
  }

  // One version of the book, live (made from the file as it is).
  void PutVersion() {
    auto& stored_texts = host.Texts();
    // Held until the method returns, so the counter step and the map insert happen under one lock.
    std::lock_guard lock(stored_texts.mu);
    fakehost::Texts::Stored stored;
    stored.version.set_id(kVersion);
    stored.version.set_path(kBook);
    stored.version.set_plugin_id("qx.reader");
    stored.version.set_key("pdf");
    stored.version.set_kind("pdf-text");
    // Taken from the same constant that fills the vault file, so a change to the book's bytes
    // changes both together.
    stored.version.set_input_hash(quorl::shared::note::domain::HashContent(kBookContent));
    // A step of the host's own counter, not a clock reading.
    stored.version.set_create_time_unix_ms(++stored_texts.created);
    // 1984 filler bytes leave 16 for the label. The longest label, "p250s9 ", takes 7, so the text
    // reaches 1991 and the resize pads 9 spaces. A label over 16 would lose filler instead.
    const std::string filler(kSegmentBytes - 16, 'w');
    for (int p = 1; p <= kPages; ++p) {
      for (int s = 0; s < kSegmentsPerPage; ++s) {
        quorl::v1::TextSegment segment;
        std::string text = "p" + std::to_string(p) + "s" + std::to_string(s) + " ";
        text += filler;
        text.resize(kSegmentBytes, ' ');
        segment.set_text(std::move(text));
        // The bare loop finds its stopping point by comparing this exact text, so the spelling
        // must stay equal to its page_of.
        segment.set_selector("{\"page\":" + std::to_string(p) + "}");
        stored.segments.push_back(std::move(segment));
      }
    }
    // The inner key is path, newline, version id. The move comes last because it empties the local
    // value.
    stored_texts.texts["V1"][std::string(kBook) + "\n" + kVersion] = std::move(stored);
  }
};

Library& Shared() {
  static Library library;
  return library;
}

void BM_LibraryReadTool(benchmark::State& state) {
  Library& l = Shared();
  if (!l.registry) return state.SkipWithError("no registry");
  // Each inner pair starts with a string, so the JSON library builds an object rather than an
  // array. It is written out once, outside the timed loop.
  const std::string args = nlohmann::json{{"path", kBook}, {"page", state.range(0)}}.dump();
  const tools::Call call{"library_read", args, {}, "V1", ""};
  for (auto _ : state) {
    auto got = l.registry->InvokeTool(base::Context::Background(), call);
    // Three failures end the run: an error from the call, a null Result, and a Result marked as an
    // error. The Result's text is the message whenever there is one.
    if (!got || !got->Result || got->Result->IsError) {
      return state.SkipWithError(got && got->Result ? got->Result->Text.c_str() : "library_read failed");
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_LibraryReadTool)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond);

// The same pages read with the client alone: every page of segments from
// the first cursor until one past the asked page begins.
void BM_LibraryReadBareReadTextLoop(benchmark::State& state) {
  Library& l = Shared();
  // For page 200 this is {"page":201}. Seeing that selector proves that all of page 200 has been
  // read, since segments are stored in page order.
  const std::string page_of = "{\"page\":" + std::to_string(state.range(0) + 1) + "}";
  const quorl::shared::note::domain::TextVersionID id(kVersion);
  for (auto _ : state) {
    std::string cursor;
    size_t bytes = 0;
    for (bool past = false; !past;) {
      auto got = l.texts->ReadText(base::Context::Background(), kBook, id, cursor);
      if (!got) return state.SkipWithError(got.error().Message().c_str());
      for (const auto& segment : got->Segments) {
        bytes += segment.Text.size();
        if (segment.Selector.view() == page_of) past = true;
      }
      // An empty cursor also means the start, so going on with it would read the version again
      // from page 1. This is also the way out when no later page exists, as for page 250.
      if (got->NextCursor.empty()) break;
      cursor = std::move(got->NextCursor);
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_LibraryReadBareReadTextLoop)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
