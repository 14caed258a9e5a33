// The real speech engine behind the model holder, heard through the
// transcription use case against the fake host: the decoder's duration, the
// segmenter's stretches and the engine's texts reach the task and the
// transcript. The speech model is the synthetic transducer (no real one can
// be fetched here), so only times and shapes are checked, not words.
#include <filesystem>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/internal/adapter/engine/engine.h"
#include "engines-transcription/backend/internal/adapter/engine/testing/audio.h"
#include "engines-transcription/backend/usecase/model/holder.h"
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"
#include "plugin/sdk/host/domain/records.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/hosttext.pb.h"
#include "shared/note/domain/note.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_transcription::backend {
namespace {

namespace fs = std::filesystem;
namespace fakehost = ::quorl::plugin::sdk::testing::fakehost;
namespace host = ::quorl::plugin::sdk::host;
namespace engine = internal::adapter::engine;
namespace audiotesting = internal::adapter::engine::testing;

// An address under the reserved .test domain: it only forms the keys of the pins. The trailing
// slash is needed, since file names are appended directly.
constexpr std::string_view kSyntheticRepo = "https://models.test/parakeet/";

// Lets the real engine open from a prepared folder. SetUp copies the model files and records their
// digests, Config points at that folder, and RealEngine opens with those pins; the addresses used
// in all three must agree.
class Hearing : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ = audiotesting::Sample("Front_Center.wav");
    // A machine without these files skips the test instead of failing it. GTEST_SKIP returns from
    // SetUp, so nothing below it runs.
    if (!fs::exists(QUORL_SILERO_VAD) || !fs::exists(recording_)) {
      GTEST_SKIP() << "not run: no " << QUORL_SILERO_VAD << " or " << recording_ << " (scripts/setup)";
    }
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
      const fs::path from = fs::path(QUORL_TRANSDUCER_MODELS) / name;
      // The digest is taken from the same file that is copied, so regenerated fixtures need no
      // change here.
      pins_[std::string(kSyntheticRepo) + name] = base::Sha256Hex(audiotesting::ReadBytes(from));
      fs::copy_file(from, models_.Path(name));
    }
    // The segmenter's pin is keyed by its address alone, with no file name appended as for the
    // four files above.
    pins_[std::string(engine::kSileroAddress)] = base::Sha256Hex(audiotesting::ReadBytes(QUORL_SILERO_VAD));
    fs::copy_file(QUORL_SILERO_VAD, models_.Path("model.onnx"));
    bytes_ = audiotesting::ReadBytes(recording_);
    // The same bytes go into the vault and stay in bytes_; their hash names the transcript that
    // the test reads back.
    audiotesting::WriteBytes(host_.VaultPath("V1") / "Front_Center.wav", bytes_);
  }

  engine::Config Config() const {
    engine::Config cfg;
    cfg.Runtime = shared::onnx::testing::ProvisionedLibrary().string();
    cfg.Dir = models_.Path().string();
    cfg.Workers = 2;
    cfg.Model.Name = "synthetic";
    cfg.Model.Repo = std::string(kSyntheticRepo);
    cfg.Segmenter.Name = "silero-vad";
    cfg.Segmenter.Repo = std::string(engine::kSileroAddress);
    return cfg;
  }

  // The lambda captures the fixture, so it must not outlive the test. It counts its calls, which
  // lets the test see whether the holder opened the model more than once.
  usecase::model::Opener RealEngine() {
    return [this](const base::Context& ctx,
                  const engine::Config& cfg) -> base::Result<std::unique_ptr<usecase::model::Model>> {
      ++opens_;
      // Fails whatever is asked of it, so opening succeeds only with what is already in the models
      // folder.
      engine::FetchModelFile none = [](const base::Context&, std::string_view, std::string_view) {
        return base::Result<std::string>(base::Fail(base::NewError("no fetching here")));
      };
      // On an error the macro returns from the lambda, and the holder's caller receives that
      // error.
      QUORL_ASSIGN_OR_RETURN(auto opened, engine::Transcriber::Open(ctx, library_, runner_, none, cfg, pins_));
      return usecase::model::ModelOf(std::move(opened));
    };
  }

  fs::path recording_;
  std::string bytes_;
  base::testing::TempTree models_{{}};
  engine::Pins pins_;
  engine::ortraw::Runner runner_;
  // Built from runner_'s hook, so runner_ must stay declared above it.
  shared::onnx::Library library_{{runner_.Hook()}};
  int opens_ = 0;
  // The token here must equal the one the test's clients send, "token-1".
  fakehost::FakeHost host_{{.vaults = {{.id = "V1", .name = "One", .files = {}}},
                            .shown = "V1",
                            .plugins = {{.token = "token-1",
                                         .id = "qx.quorl.engines.transcription",
                                         .permissions = {"vault:read", "vault:write"}}}}};
};

// Uses one holder twice, first directly for the recording's length and then through the
// transcriber, and follows the run from its start to the stored transcript.
TEST_F(Hearing, ASampleIsHeardAtItsOwnLengthThroughTheHolder) {
  usecase::model::Holder holder(Config(), RealEngine());
  {
    // What the decoder reads from the header: 1.428 s.
    auto model = holder.GetRecognizer(base::Context::Background());
    ASSERT_TRUE(model) << model.error().Message();
    auto rec = (*model)->Open(base::Context::Background(), bytes_);
    ASSERT_TRUE(rec) << rec.error().Message();
    // In milliseconds: 1.428 s is 1428.
    EXPECT_EQ((*rec)->GetDuration(), 1428);
    (*rec)->Close();
  }

  auto http = host_.NewInMemoryClient();
  const host::Client vaults = host::NewClientOver(http, host_.BaseUrl(), "token-1");
  const host::StoreClient stores = host::NewStoreClientOver(http, host_.BaseUrl(), "token-1");
  const host::TextClient texts = host::NewTextClientOver(http, host_.BaseUrl(), "token-1");
  std::vector<std::string> reports;
  std::mutex mu;
  // The callbacks hold references to the clients, the holder and the report list, all declared
  // earlier so that they outlive the transcriber.
  usecase::transcribe::Transcriber transcriber(usecase::transcribe::Host{
      .Vaults = [&](const std::string& v) { return vaults.With(host::domain::VaultID(v)); },
      .Store = [&](const std::string& v) { return stores.With(host::domain::VaultID(v)); },
      .Texts = [&](const std::string& v) { return texts.With(host::domain::VaultID(v)); },
      .Queue = std::make_unique<host::QueueClient>(host::NewQueueClientOver(http, host_.BaseUrl(), "token-1")),
      .Engines = [&](const base::Context& ctx) { return holder.GetRecognizer(ctx); },
      .Report = [&](std::string_view what, const base::Error& err) {
        // Reports may come from the thread of the run, so the list is locked; it is read without
        // the lock only after Close.
        std::lock_guard lock(mu);
        reports.push_back(std::string(what) + ": " + err.Message());
      }});
  auto started = transcriber.Start(base::Context::Background(), "V1", "Front_Center.wav");
  ASSERT_TRUE(started) << started.error().Message();
  // Start returns before the transcription is over. The test waits for the first request for a
  // turn, then for that request, index 0, to close.
  ASSERT_TRUE(host_.Queue().WaitForRequests(base::Context::Background(), 1));
  ASSERT_TRUE(host_.Queue().WaitClosed(base::Context::Background(), 0));
  transcriber.Close();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(reports.empty()) << reports.front();
  // The direct use above and the run shared one opened model.
  EXPECT_EQ(opens_, 1);

  // Every batch names the recording's whole seconds.
  int batches = 0;
  for (const auto& sent : host_.Sent<quorl::v1::ReportTaskRequest>("HostQueueService/ReportTask")) {
    // Task reports in other units carry no length in seconds and are passed over.
    if (sent.task().unit() != quorl::v1::UNIT_SECONDS) continue;
    ++batches;
    // 1.428 s counts as 1 whole second.
    EXPECT_EQ(sent.task().total(), 1);
  }
  EXPECT_GE(batches, 1);
  EXPECT_TRUE(host_.Queue().Tasks().empty());

  // Whatever the synthetic weights say, each heard stretch lies inside the
  // recording, in order.
  const std::string key = shared::note::domain::HashContent(bytes_);
  auto whole = stores.With(host::domain::VaultID("V1")).Read(base::Context::Background(), key + ".jsonl");
  // No stored file is taken to mean that no words were heard, which the synthetic weights may
  // cause. The checks above have already been made by then.
  if (!whole) GTEST_SKIP() << "the synthetic model heard no words: nothing to place";
  double last = 0;
  std::istringstream lines(*whole);
  for (std::string line; std::getline(lines, line);) {
    // Each line is a JSON object whose selector holds t as [start, end] in seconds.
    const auto t = nlohmann::json::parse(line)["selector"]["t"];
    ASSERT_EQ(t.size(), 2u) << line;
    // A stretch may begin exactly where the last one ended, but its own length must be above zero.
    EXPECT_LE(last, t[0].get<double>()) << line;
    EXPECT_LT(t[0].get<double>(), t[1].get<double>()) << line;
    EXPECT_LE(t[1].get<double>(), 1.428) << line;
    last = t[1].get<double>();
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend
