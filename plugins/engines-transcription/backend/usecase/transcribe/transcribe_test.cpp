/*
 * Runs the transcriber against an in-memory fake host and a scripted speech engine, then checks
 * the stored files, the registered versions and the queue. The fixture wires the clients to the
 * fake host, and each test sets the stretches before it starts a run, since the run reads them on
 * another thread. Tests wait on queue requests, closed turns or the report signal rather than on
 * time.
 */
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"

#include <mutex>

#include <gtest/gtest.h>

#include "base/signal.h"
#include "base/testing/temp_tree.h"
#include "engines-transcription/backend/domain/transcript/transcript.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/window.pb.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::engines_transcription::backend::usecase::transcribe {
namespace {

namespace fakehost = ::quorl::plugin::sdk::testing::fakehost;
namespace transcript = domain::transcript;
using base::Context;

// The length is given because the bytes contain zeros, at the first of which a plain C string
// would end.
const std::string kWav("RIFF\x24\0\0\0WAVEfmt ", 16);

// Stretches of speech at fixed times; each heard as "heard <from>".
class FakeSpeech final : public Recognizer {
 public:
  // Keeps only a reference, so the speech object must outlive each recording it opens.
  class Rec final : public Recording {
   public:
    explicit Rec(FakeSpeech& owner) : owner_(owner) {}
    int64_t GetDuration() const override { return owner_.duration; }
    base::Result<std::vector<Stretch>> GetSegments(const Context&, int64_t from, int limit) override {
      std::lock_guard lock(owner_.mu);
      // Notes every position asked for, which lets the tests see where each batch began and where
      // a run resumed.
      owner_.asked.push_back(from);
      std::vector<Stretch> out;
      for (const auto& [a, b] : owner_.stretches) {
        // Follows the interface's contract: a stretch starting exactly at the position is
        // included, and a limit of 0 or less means no limit. The samples stay empty because
        // Transcribe uses only the times.
        if (a >= from && (limit <= 0 || static_cast<int>(out.size()) < limit)) out.push_back(Stretch{{}, a, b});
      }
      return out;
    }
    void Close() override {}

   private:
    FakeSpeech& owner_;
  };
  base::Result<std::unique_ptr<Recording>> Open(const Context&, std::string) override {
    return std::unique_ptr<Recording>(std::make_unique<Rec>(*this));
  }
  base::Result<std::string> Transcribe(const Context&, const Stretch& s) override {
    // A fixed text takes precedence; otherwise the start time is in the text, so a transcript
    // shows which stretches were heard.
    if (!text.empty()) return text;
    return "heard " + std::to_string(s.From);
  }
  std::vector<int64_t> Asked() {
    std::lock_guard lock(mu);
    return asked;
  }

  // Guards the list of asked positions, which the run's thread appends to while a test may read
  // it.
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> stretches;
  int64_t duration = 0;
  std::string text;
  std::vector<int64_t> asked;
};

class TranscribeTest : public ::testing::Test {
 protected:
  TranscribeTest() {
    auto http = host_.NewInMemoryClient();
    vaults_ = std::make_unique<host::Client>(host::NewClientOver(http, host_.BaseUrl(), "token-1"));
    stores_ = std::make_unique<host::StoreClient>(host::NewStoreClientOver(http, host_.BaseUrl(), "token-1"));
    texts_ = std::make_unique<host::TextClient>(host::NewTextClientOver(http, host_.BaseUrl(), "token-1"));
    // The client functions read the fixture's members when called, and Engines gives the one
    // shared speech object each time.
    transcriber_ = std::make_unique<Transcriber>(Host{
        .Vaults = [this](const std::string& v) { return vaults_->With(host::domain::VaultID(v)); },
        .Store = [this](const std::string& v) { return stores_->With(host::domain::VaultID(v)); },
        .Texts = [this](const std::string& v) { return texts_->With(host::domain::VaultID(v)); },
        .Queue = std::make_unique<host::QueueClient>(host::NewQueueClientOver(http, host_.BaseUrl(), "token-1")),
        .Engines = [this](const Context&) { return base::Result<std::shared_ptr<Recognizer>>(speech_); },
        .Report = [this](std::string_view what, const base::Error& err) {
          {
            std::lock_guard lock(mu_);
            reports_.push_back(std::string(what) + ": " + err.Message());
          }
          // Fired after the lock is let go and the entry is stored, so a test woken by the signal
          // finds its report.
          reported_.Fire();
        }});
  }
  host::StoreClient Store() const { return stores_->With(host::domain::VaultID("V1")); }
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const {
    return host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
  }
  // Starts a run and waits until its (automatic) turn is back.
  void RunToEnd(const std::string& path, size_t turns = 1) {
    const size_t before = host_.Queue().Requests();
    auto started = transcriber_->Start(Context::Background(), "V1", path);
    ASSERT_TRUE(started) << started.error().Message();
    ASSERT_TRUE(*started);
    ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), before + turns));
    ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), before + turns - 1));
  }

  const std::string key_ = shared::note::domain::HashContent(kWav);
  // The three files cover the three paths: a recording that is heard, one accepted by its name but
  // refused by its content, and one refused by its name.
  fakehost::FakeHost host_{{.vaults = {{.id = "V1",
                                        .name = "One",
                                        .files = {base::testing::File("talk.wav", kWav),
                                                  base::testing::File("song.ogg", "OggS\x02 not decoded"),
                                                  base::testing::File("notes.md", "# notes")}}},
                            .shown = "V1",
                            .plugins = {{.token = "token-1",
                                         .id = std::string(kPluginID),
                                         .permissions = {"vault:read", "vault:write"}}}}};
  std::unique_ptr<host::Client> vaults_;
  std::unique_ptr<host::StoreClient> stores_;
  std::unique_ptr<host::TextClient> texts_;
  std::shared_ptr<FakeSpeech> speech_ = std::make_shared<FakeSpeech>();
  std::mutex mu_;
  std::vector<std::string> reports_;
  base::Signal reported_;
  // Declared last and so destroyed first: its destructor waits for the runs, which still use the
  // members above.
  std::unique_ptr<Transcriber> transcriber_;
};

TEST_F(TranscribeTest, ARecordingBecomesAPartialThenAWholeTranscript) {
  speech_->stretches = {{0, 1000}};
  speech_->duration = 2000;
  speech_->text = "Mock transcribed text for automated test.";
  RunToEnd("talk.wav");
  const auto puts = Puts();
  // The single batch registers the partial, and the finished run registers the whole under the
  // same key.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].file(), key_ + ".partial.jsonl");
  EXPECT_EQ(puts[1].file(), key_ + ".jsonl");
  EXPECT_EQ(puts[1].key(), key_);
  EXPECT_EQ(puts[1].kind(), "transcript");
  EXPECT_EQ(puts[1].input_hash(), key_);
  auto whole = Store().Read(Context::Background(), key_ + ".jsonl");
  ASSERT_TRUE(whole);
  // The stretch from 0 to 1000 milliseconds is stored in seconds, as [0,1].
  EXPECT_EQ(*whole, R"({"text":"Mock transcribed text for automated test.\n","selector":{"t":[0,1]}})"
                    "\n");
  EXPECT_FALSE(Store().Read(Context::Background(), key_ + ".reached"));
  transcriber_->Close();

  // Done once the whole transcript is live; a start again registers nothing new.
  Transcriber again(Host{.Vaults = [this](const std::string& v) { return vaults_->With(host::domain::VaultID(v)); },
                         .Store = [this](const std::string& v) { return stores_->With(host::domain::VaultID(v)); },
                         .Texts = [this](const std::string& v) { return texts_->With(host::domain::VaultID(v)); },
                         .Queue = std::make_unique<host::QueueClient>(
                             host::NewQueueClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1")),
                         .Engines = nullptr,
                         .Report = nullptr});
  auto done = again.Create(Context::Background(), "V1", "talk.wav", false);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->State, "done");
  EXPECT_EQ(done->Version, "qx.quorl.engines.transcription/" + key_);
}

TEST_F(TranscribeTest, TheRunGivesBackItsTurnAfterABatchWhenOthersWait) {
  // Forty stretches of 100 milliseconds make batches of 16, 16 and 8.
  for (int64_t i = 0; i < 40; ++i) speech_->stretches.emplace_back(i * 100, i * 100 + 100);
  speech_->duration = 4000;
  // In manual mode the test decides when a turn is granted; otherwise the run could finish before
  // others are seen to wait.
  host_.Queue().SetManual(true);
  auto started = transcriber_->Start(Context::Background(), "V1", "talk.wav");
  ASSERT_TRUE(started && *started);
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  // The first turn is granted with others already waiting, so the run hears one batch, gives the
  // turn back and makes a second request.
  host_.Queue().Send(0, quorl::v1::WORK_STATE_CONTENDED);
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 2));
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  EXPECT_EQ(Puts().size(), 1u) << "one batch, then the turn went back";
  host_.Queue().Send(1, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 1));
  // The batches end at 1600, 3200 and 4000. The last question, at 4000, finds no stretch and ends
  // the hearing; the second turn continues at 1600 rather than at 0.
  EXPECT_EQ(speech_->Asked(), (std::vector<int64_t>{0, 1600, 3200, 4000}));
  // Three partial registrations, one for each batch, and one of the whole.
  EXPECT_EQ(Puts().size(), 4u);
  auto whole = Store().Read(Context::Background(), key_ + ".jsonl");
  ASSERT_TRUE(whole);
  // Each stretch is one line. The line break inside a text is escaped in the JSON, so it does not
  // add to the count.
  EXPECT_EQ(std::count(whole->begin(), whole->end(), '\n'), 40);
}

// The state left by a run that stopped after appending a batch but before writing its mark.
TEST_F(TranscribeTest, ALeftoverLongerThanItsMarkIsCutBackBeforeHearingResumes) {
  const std::string kept = R"({"text":"kept\n","selector":{"t":[0,0.5]}})"
                           "\n";
  const std::string lost = R"({"text":"lost\n","selector":{"t":[0.5,0.7]}})"
                           "\n";
  ASSERT_TRUE(Store().Write(Context::Background(), key_ + ".partial.jsonl", kept + lost));
  // The mark covers only the first line, up to 500 milliseconds, so the second line must be cut
  // off and its stretch heard again.
  ASSERT_TRUE(Store().Write(Context::Background(), key_ + ".reached",
                            transcript::Reached{500, static_cast<int64_t>(kept.size())}.Encode()));
  speech_->stretches = {{0, 500}, {500, 700}, {700, 900}};
  speech_->duration = 900;
  RunToEnd("talk.wav");
  EXPECT_EQ(speech_->Asked().front(), 500);
  auto whole = Store().Read(Context::Background(), key_ + ".jsonl");
  ASSERT_TRUE(whole);
  // The kept line stays as it was, and the stretch at 500 appears once, with its new text.
  EXPECT_EQ(*whole, kept + R"({"text":"heard 500\n","selector":{"t":[0.5,0.7]}})"
                           "\n"
                           R"({"text":"heard 700\n","selector":{"t":[0.7,0.9]}})"
                           "\n");
}

TEST_F(TranscribeTest, WhatCannotBeHeardIsRefusedBeforeATurnOrAModel) {
  auto notRecording = transcriber_->Create(Context::Background(), "V1", "notes.md", false);
  ASSERT_FALSE(notRecording);
  EXPECT_EQ(notRecording.error().Message(), "notes.md: the file is not an audio or video recording");
  // Create refused the name before any task was reported.
  EXPECT_TRUE(host_.Queue().Tasks().empty());

  auto started = transcriber_->Create(Context::Background(), "V1", "song.ogg", false);
  ASSERT_TRUE(started) << started.error().Message();
  // The name passes, so the start succeeds; the content is only examined on the run's thread, and
  // the failure arrives through the report.
  EXPECT_EQ(started->State, "started");
  // The run shows the failed task before it reports, so the task's error can be checked once this
  // returns.
  ASSERT_TRUE(reported_.Wait(Context::Background()));
  EXPECT_EQ(reports_.front(),
            "transcribe song.ogg: song.ogg cannot be opened: the recording is in no container this reads: wav, mp3 "
            "and flac are");
  const auto tasks = host_.Queue().Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.begin()->second.error(),
            "song.ogg cannot be opened: the recording is in no container this reads: wav, mp3 and flac are");
  // No turn was requested and the engine was asked for nothing, so the refusal came before both.
  EXPECT_EQ(host_.Queue().Requests(), 0u);
  EXPECT_TRUE(speech_->Asked().empty());

  transcriber_->Close();
  // Closing is final: a later start fails even for a file that could be heard.
  auto closed = transcriber_->Start(Context::Background(), "V1", "talk.wav");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), ErrClosed()));
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::usecase::transcribe
