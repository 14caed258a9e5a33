// The proofreading use case over the SDK's clients and the fake host in
// memory, with a model scripted by the test.
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "tools-proofreading/backend/internal/adapter/hostclient/hostclient.h"
#include "tools-proofreading/backend/usecase/proofread/prompts.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace proofread = quorl::plugins::tools_proofreading::backend::usecase::proofread;
namespace hostclient = quorl::plugins::tools_proofreading::backend::internal::adapter::hostclient;
using quorl::base::Context;
using quorl::plugins::tools_proofreading::backend::domain::settings::Config;
using quorl::shared::note::domain::TextSegment;
using quorl::shared::note::domain::TextVersionID;
using quorl::shared::note::domain::VaultID;

constexpr char kSource[] = "qx.quorl.engines.transcription/abc";

// The marked lines of a user prompt: number and text.
std::vector<std::pair<int64_t, std::string>> Marked(std::string_view prompt) {
  // Walks from one opening mark to the next, so text before the first mark, such as the opening of
  // a speech, is skipped. Each mark takes three bytes in UTF-8, hence the steps of 3. "⟦12⟧word 12
  // ⟦13⟧" yields 12 with "word 12": the one blank dropped at the end is the segment's own. A mark
  // whose content is no number makes stoll throw, which fails the test.
  std::vector<std::pair<int64_t, std::string>> out;
  size_t at = prompt.find("⟦");
  while (at != std::string_view::npos) {
    const size_t close = prompt.find("⟧", at);
    const size_t next = prompt.find("⟦", close);
    const int64_t n = std::stoll(std::string(prompt.substr(at + 3, close - at - 3)));
    std::string_view text = prompt.substr(close + 3, next == std::string_view::npos ? next : next - close - 3);
    if (text.ends_with(' ')) text.remove_suffix(1);
    out.emplace_back(n, std::string(text));
    at = next;
  }
  return out;
}

// One request as the model saw it. First and Last give 0 for a prompt without marked lines, which
// cannot be mistaken for a line, since numbering starts at 1. Scripts recognise a batch by these
// two numbers.
struct Call {
  std::string system, user;
  std::vector<std::pair<int64_t, std::string>> lines;
  int64_t First() const { return lines.empty() ? 0 : lines.front().first; }
  int64_t Last() const { return lines.empty() ? 0 : lines.back().first; }
};

class ProofreadTest : public ::testing::Test {
 protected:
  using Script = std::function<quorl::base::Result<std::string>(const Context&, const Call&, size_t index)>;

  // Builds a new use case over the shared fixture, so several in one test see the same host,
  // script and list of calls. The lambdas hold the fixture's pointer, so the use case must not
  // outlive the test.
  proofread::Proofreading UseCase() {
    return proofread::Proofreading(
        clients_.GetHost(),
        [this](const Context& ctx, std::string_view system, std::string_view user) -> quorl::base::Result<std::string> {
          Call call{std::string(system), std::string(user), Marked(user)};
          size_t index;
          {
            // The lock covers only the recording. The script runs after it is released, so a
            // script may call Calls() without locking the same mutex twice. The index is the
            // call's position in the whole test, not in the current run.
            std::lock_guard lock(mu_);
            calls_.push_back(call);
            index = calls_.size() - 1;
          }
          // With no script the reply is empty, which the use case takes as "nothing to correct"
          // and not as a refused batch.
          return script_ ? script_(ctx, call, index) : std::string();
        },
        [this] { return config_; });
  }

  // Puts a version straight into the fake's storage, past the host's own calls, so it leaves no
  // trace in the recorded requests. Adding the same path and id twice appends segments to the
  // first entry instead of replacing it.
  void AddSource(const std::string& path, const std::vector<TextSegment>& segments, const std::string& id = kSource) {
    auto& texts = host_.Texts();
    std::lock_guard lock(texts.mu);
    auto& stored = texts.texts["V1"][path + "\n" + id];
    stored.version.set_id(id);
    stored.version.set_path(path);
    // The id is split at its first slash: "qx.quorl.engines.ocr/recognition" gives the plugin id
    // "qx.quorl.engines.ocr" and the key "recognition".
    stored.version.set_plugin_id(id.substr(0, id.find('/')));
    stored.version.set_key(id.substr(id.find('/') + 1));
    // Scans get this kind too, so the choice between the speech and the page prompt in these tests
    // cannot come from the kind.
    stored.version.set_kind("transcript");
    stored.version.set_text_hash("hash-of-" + id);
    // A counter stands in for the clock, so a version added later is also the newer one, without
    // two ever sharing a time.
    stored.version.set_create_time_unix_ms(++texts.created);
    for (const TextSegment& s : segments) {
      quorl::v1::TextSegment seg;
      seg.set_text(s.Text);
      seg.set_heading(s.Heading);
      seg.set_selector(s.Selector.str());
      stored.segments.push_back(std::move(seg));
    }
  }

  // Reads a version back from the fake's storage. A missing version and one without segments both
  // come back empty, so tests check the size before they index or rely on a result.
  std::vector<TextSegment> Stored(const std::string& path, const std::string& id) {
    auto& texts = host_.Texts();
    std::lock_guard lock(texts.mu);
    std::vector<TextSegment> out;
    auto it = texts.texts["V1"].find(path + "\n" + id);
    if (it == texts.texts["V1"].end()) return out;
    for (const auto& s : it->second.segments) {
      out.push_back({.Text = s.text(), .Heading = s.heading(), .Selector = quorl::shared::note::domain::Selector(s.selector())});
    }
    return out;
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  static std::vector<TextSegment> Speech(int count) {
    std::vector<TextSegment> out;
    for (int i = 1; i <= count; ++i) {
      out.push_back({.Text = "word " + std::to_string(i) + " ",
                     .Heading = "",
                     .Selector = quorl::shared::note::domain::Selector("{\"t\":[" + std::to_string(i) + "," +
                                                                        std::to_string(i + 1) + "]}")});
    }
    return out;
  }

  // Lines are numbered through the whole document: line l of page p is (p - 1) * perPage + l, so
  // with three lines a page, page 5 starts at 13. "Tbe" is the reading error the scripts put
  // right.
  static std::vector<TextSegment> Pages(int pages, int perPage) {
    std::vector<TextSegment> out;
    for (int p = 1; p <= pages; ++p) {
      for (int l = 1; l <= perPage; ++l) {
        out.push_back({.Text = "Tbe line " + std::to_string(l) + " of page " + std::to_string(p),
                       .Heading = "",
                       .Selector = quorl::shared::note::domain::Selector(
                           "{\"page\":" + std::to_string(p) + ",\"boxes\":[[0,0,1,1]]}")});
      }
    }
    return out;
  }

  fakehost::FakeHost host_;
  // Has to be declared after host_: members are built in order of declaration, and the in-memory
  // client comes from the host. Destruction runs the other way, so the clients go first.
  hostclient::Clients clients_ = *hostclient::Clients::Open(
      quorl::plugin::sdk::host::Hosts::Over(host_.NewInMemoryClient(),
                                            {.BaseURL = host_.BaseUrl(), .Token = "token-1"}));
  Config config_;
  Script script_;
  std::mutex mu_;
  std::vector<Call> calls_;
};

TEST_F(ProofreadTest, SpeechAsksTheBordersAgainWhereARunReachedPast) {
  AddSource("talk.mp3", Speech(100));
  script_ = [](const Context&, const Call& call, size_t) -> quorl::base::Result<std::string> {
    // The first batch (lines 1-40) runs a sentence past its end; the batch
    // cut around that border answers it whole.
    if (call.First() == 1) return std::string("2|Word two.\n39-41|Words thirty-nine to forty-one.");
    if (call.First() == 17) return std::string("39-41|Words thirty-nine to forty-one.");
    return std::string();
  };
  auto got = UseCase().Proofread(Context::Background(), VaultID(""), "talk.mp3", TextVersionID(""));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->LineCount, 100);
  EXPECT_EQ(got->CorrectedCount, 2);
  EXPECT_EQ(got->UnansweredCount, 0);

  const auto calls = Calls();
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Call& c : calls) {
    spans.emplace_back(c.First(), c.Last());
    EXPECT_EQ(c.system, proofread::GetSpeechPrompt());
    EXPECT_TRUE(c.user.starts_with("The speech opens: word 1 word 2 ")) << c.user;
  }
  // With the default settings a batch holds 40 lines and starts 36 after the last, sharing four:
  // 1, 37, 73. The fourth call comes after that pass and is centred on the border at 37: 20 lines
  // before it and 20 from it on, 17 to 56. The border at 73 is not asked again, as no run crossed
  // it.
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{{1, 40}, {37, 76}, {73, 100}, {17, 56}}));

  // Worked out by hand here, not through MakeKey, so a change in how keys are derived fails this
  // test. The key depends on the source's id alone, so a second run over the same source arrives
  // at the same key.
  const std::string key = "proofread-" + quorl::base::Sha256Hex(kSource).substr(0, 16);
  EXPECT_EQ(got->Version.Key, key);
  EXPECT_EQ(got->Version.Kind, "proofreading");
  EXPECT_EQ(got->Version.Source, kSource);
  // The hash is the source's own text hash, which ties the copy to the exact text it was made
  // from.
  EXPECT_EQ(got->Version.InputHash, std::string("hash-of-") + kSource);
  EXPECT_EQ(got->Version.File, key + ".jsonl");
  const auto stored = Stored("talk.mp3", "test.plugin/" + key);
  ASSERT_EQ(stored.size(), 98u);
  EXPECT_EQ(stored[1].Text, "Word two. ");
  EXPECT_EQ(stored[38].Text, "Words thirty-nine to forty-one. ");
  EXPECT_EQ(stored[38].Selector.str(), R"({"t":[39,42]})");
  EXPECT_EQ(stored[39].Text, "word 42 ");
  // The task was shown with the lines as its total, then removed.
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  // The run takes one turn in the queue for all four model calls, not one for each batch.
  EXPECT_EQ(host_.Queue().Requests(), 1u);
  EXPECT_TRUE(host_.Queue().IsUserStarted(0));
}

TEST_F(ProofreadTest, AWindowsLastLinesAreAskedAgainInTheNext) {
  config_ = Config{.BatchSize = 10, .Overlap = 2, .InFlight = 2, .MaxEditDistance = 0.3};
  AddSource("talk.mp3", Speech(30));
  script_ = [](const Context&, const Call& call, size_t) -> quorl::base::Result<std::string> {
    if (call.Last() == 20) return std::string("20|Far too early for twenty.");  // first window's end
    if (call.First() == 19) return std::string("20|Word twenty.");
    return std::string();
  };
  auto got = UseCase().Proofread(Context::Background(), VaultID(""), "talk.mp3", TextVersionID(""));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->CorrectedCount, 1);
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Call& c : Calls()) spans.emplace_back(c.First(), c.Last());
  // Windows of 20 lines; the second begins two lines before the first ended.
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {9, 18}, {17, 20}, {19, 28}, {27, 30}}));
  const auto stored = Stored("talk.mp3", "test.plugin/" + got->Version.Key);
  ASSERT_EQ(stored.size(), 30u);
  EXPECT_EQ(stored[19].Text, "Word twenty. ");
}

TEST_F(ProofreadTest, ARunOverAWindowsEndPullsTheNextWindowBack) {
  config_ = Config{.BatchSize = 10, .Overlap = 2, .InFlight = 2, .MaxEditDistance = 0.3};
  AddSource("talk.mp3", Speech(30));
  script_ = [](const Context&, const Call& call, size_t) -> quorl::base::Result<std::string> {
    if (call.Last() == 20) return std::string("17|Word seventeen.\n18-21|Words eighteen on.");
    if (call.First() == 18) return std::string("18-21|Words eighteen to twenty-one.");
    return std::string();
  };
  auto got = UseCase().Proofread(Context::Background(), VaultID(""), "talk.mp3", TextVersionID(""));
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Call& c : Calls()) spans.emplace_back(c.First(), c.Last());
  // The next window begins at the run's first line, not two lines before
  // the first window's end.
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {9, 18}, {17, 20}, {18, 27}, {26, 30}}));
  EXPECT_EQ(got->CorrectedCount, 2);
  const auto stored = Stored("talk.mp3", "test.plugin/" + got->Version.Key);
  ASSERT_EQ(stored.size(), 27u);
  EXPECT_EQ(stored[16].Text, "Word seventeen. ");
  EXPECT_EQ(stored[17].Text, "Words eighteen to twenty-one. ");
  EXPECT_EQ(stored[18].Text, "word 22 ");
}

TEST_F(ProofreadTest, HugeSettingsMakeOneWindowOfOneBatch) {
  // Multiplying the batch size by the batches in flight would overflow here, and an overlap as
  // large as the batch would leave no step forward. Both must be bounded before any arithmetic, or
  // the run could overflow or never end.
  config_ = Config{.BatchSize = INT64_MAX, .Overlap = INT64_MAX, .InFlight = 4, .MaxEditDistance = 0.3};
  AddSource("talk.mp3", Speech(7));
  auto got = UseCase().Proofread(Context::Background(), VaultID(""), "talk.mp3", TextVersionID(""));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].First(), 1);
  EXPECT_EQ(Calls()[0].Last(), 7);
}

TEST_F(ProofreadTest, PagesAreAskedOneByOneUnderTheEditDistanceGuard) {
  config_.MaxEditDistance = 0;  // the guard then uses 0.3
  AddSource("scan.pdf", Pages(12, 3), "qx.quorl.engines.ocr/recognition");
  script_ = [](const Context&, const Call& call, size_t index) -> quorl::base::Result<std::string> {
    // Picking replies by index works because pages are asked in order: call 1 is page 2, whose
    // first line is 4.
    if (index == 1) return std::string("4|The ⟦line 1 of page 2");  // a mark: refused whole
    // Changes one character in twenty, well under the guard's bound.
    if (index == 4) return std::string("13|The line 1 of page 5");
    if (index == 6) return std::string("19|Something else entirely was printed here");
    (void)call;
    return std::string();
  };
  auto got = UseCase().Proofread(Context::Background(), VaultID(""), "scan.pdf", TextVersionID(""));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->LineCount, 36);
  EXPECT_EQ(got->CorrectedCount, 1);
  EXPECT_EQ(got->UnansweredCount, 1);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 12u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].system, proofread::GetPagesPrompt());
    EXPECT_TRUE(calls[i].user.starts_with("⟦" + std::to_string(3 * i + 1) + "⟧Tbe line 1 of page ")) << calls[i].user;
    EXPECT_EQ(calls[i].Last(), static_cast<int64_t>(3 * i + 3));
  }
  const auto stored = Stored("scan.pdf", "test.plugin/" + got->Version.Key);
  ASSERT_EQ(stored.size(), 36u);
  EXPECT_EQ(stored[12].Text, "The line 1 of page 5");
  EXPECT_EQ(stored[12].Selector.str(), R"({"page":5,"boxes":[[0,0,1,1]]})");
  EXPECT_EQ(stored[18].Text, "Tbe line 1 of page 7");
  EXPECT_EQ(got->Version.Source, "qx.quorl.engines.ocr/recognition");
}

TEST_F(ProofreadTest, SpeechTakesCorrectionsThePageGuardWouldRefuse) {
  AddSource("talk.mp3", Speech(3));
  script_ = [](const Context&, const Call&, size_t) -> quorl::base::Result<std::string> {
    // Shares almost nothing with "word 2", yet is accepted: speech is not held to the edit
    // distance, since a misheard phrase may need entirely different words.
    return std::string("2|Something else entirely was said here");
  };
  auto got = UseCase().Proofread(Context::Background(), VaultID(""), "talk.mp3", TextVersionID(""));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->CorrectedCount, 1);
  EXPECT_EQ(Stored("talk.mp3", "test.plugin/" + got->Version.Key)[1].Text, "Something else entirely was said here ");
}

TEST_F(ProofreadTest, ANamedVersionIsReadWhateverItsKind) {
  AddSource("talk.mp3", Speech(2));
  AddSource("talk.mp3", Speech(5), "qx.quorl.other/older");
  auto first = UseCase().Proofread(Context::Background(), VaultID("V1"), "talk.mp3",
                                   TextVersionID("qx.quorl.other/older"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->LineCount, 5);
  EXPECT_EQ(first->Version.Source, "qx.quorl.other/older");
  // A proofreading of that proofreading gets a key of its own.
  auto second = UseCase().Proofread(Context::Background(), VaultID("V1"), "talk.mp3", first->Version.GetID());
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->Version.Source, first->Version.GetID());
  // The second source's id is the first copy's own id, so its hash differs. With equal keys both
  // copies would have the same id.
  EXPECT_NE(second->Version.Key, first->Version.Key);
}

TEST_F(ProofreadTest, AnEmptySourceIsWrittenWithoutAModelCall) {
  AddSource("blank.pdf", {});
  AddSource("quiet.mp3", {{.Text = " ", .Heading = "", .Selector = quorl::shared::note::domain::Selector(R"({"t":[0,1]})")}});
  for (const char* path : {"blank.pdf", "quiet.mp3"}) {
    auto got = UseCase().Proofread(Context::Background(), VaultID(""), path, TextVersionID(""));
    ASSERT_TRUE(got) << path << ": " << got.error().Message();
    EXPECT_EQ(got->CorrectedCount, 0);
  }
  EXPECT_TRUE(Calls().empty());
  // The blank line is copied as it is, so the new version still covers the source. Both files use
  // the same source id, so the path alone tells their versions apart.
  EXPECT_EQ(Stored("quiet.mp3", "test.plugin/" + proofread::MakeKey(TextVersionID(kSource))).size(), 1u);
}

TEST_F(ProofreadTest, FailuresWriteNothingAndFailTheTask) {
  // Fifty lines need two batches, so the model can fail after one batch has already been answered.
  AddSource("talk.mp3", Speech(50));
  struct Case {
    std::string path, version;
    bool modelFails;
    std::string message;
  } cases[] = {
      {"none.mp3", "", false, "none.mp3: the file has no text to proofread"},
      {"talk.mp3", "x/y", false, "x/y of talk.mp3: file does not exist"},
      {"talk.mp3", "", true, "the model is down"},
  };
  for (const Case& c : cases) {
    script_ = [&c](const Context&, const Call&, size_t index) -> quorl::base::Result<std::string> {
      // The calls are never cleared between cases, but the first two fail before the model is
      // reached, so index 1 is the third case's second batch.
      if (c.modelFails && index > 0) return quorl::base::Fail(quorl::base::NewError("the model is down"));
      return std::string();
    };
    auto got = UseCase().Proofread(Context::Background(), VaultID(""), c.path, TextVersionID(c.version));
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Message(), c.message);
    auto tasks = host_.Queue().Tasks();
    ASSERT_EQ(tasks.count("test.plugin/proofread:" + c.path), 1u) << c.path;
    // Checked inside the loop because the last two cases share a path and therefore a task, whose
    // error the later run replaces. Unlike a finished task, a failed one stays in the list with
    // its message.
    EXPECT_EQ(tasks["test.plugin/proofread:" + c.path].error(), c.message);
    EXPECT_EQ(tasks["test.plugin/proofread:" + c.path].title(), "Proofreading " + c.path);
  }
  EXPECT_TRUE(host_.Requests("HostStoreService/WriteStoreFile").empty());
  EXPECT_TRUE(host_.Requests("HostTextService/PutTextVersion").empty());
  // The one run that got a turn gave it back.
  ASSERT_EQ(host_.Queue().Requests(), 1u);
  EXPECT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
}

TEST_F(ProofreadTest, AFailureAfterTheCallerCancelledFinishesTheTask) {
  AddSource("talk.mp3", Speech(5));
  auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
  // The copy is needed because a structured binding cannot portably be captured by name.
  // Cancelling from within the model call puts the cancellation in the middle of a run, after the
  // task was shown.
  script_ = [cancel = cancel](const Context& c, const Call&, size_t) -> quorl::base::Result<std::string> {
    cancel();
    return quorl::base::Fail(c.Err());
  };
  auto got = UseCase().Proofread(ctx, VaultID(""), "talk.mp3", TextVersionID(""));
  ASSERT_FALSE(got);
  EXPECT_TRUE(quorl::base::Is(got.error(), quorl::base::ErrCanceled())) << got.error().Message();
  // A cancelled run leaves no failed task behind. Removing it has to work although the caller's
  // context is already cancelled by then.
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_TRUE(host_.Requests("HostTextService/PutTextVersion").empty());
}

TEST_F(ProofreadTest, ANotesTextIsAskedInBatchesWithoutItsCodeAndAnsweredInPlace) {
  config_.BatchSize = 2;
  const std::string text =
      "# Tbe harbour\n"          // 1
      "\n"                       // 2: empty, never sent
      "  - tbe nets  \n"         // 3: indentation and hard break kept
      "```\n"                    // 4
      "tbe code\n"               // 5: inside the fence, never sent
      "```\n"                    // 6
      "Tbe gulls\n"              // 7
      "Tbe end";                 // 8: the guard refuses this answer
  script_ = [](const Context&, const Call& call, size_t) -> quorl::base::Result<std::string> {
    std::string out;
    for (const auto& [n, line] : call.lines) {
      if (n == 8) {
        out += "8|Something else entirely was written here\n";
        continue;
      }
      std::string fixed = line;
      // Turns "Tbe " and "tbe " into "The " and "the " by replacing the b, and only where a t
      // stands before it, so other words ending in "be" are left alone.
      for (size_t at = fixed.find("be "); at != std::string::npos; at = fixed.find("be ", at + 1)) {
        if (at > 0 && (fixed[at - 1] == 'T' || fixed[at - 1] == 't')) fixed[at] = 'h';
      }
      out += std::to_string(n) + "|" + fixed + "\n";  // unchanged lines are answered as read
    }
    return out;
  };
  auto got = UseCase().CorrectText(Context::Background(), text);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->LineCount, 8);
  EXPECT_EQ(got->UnansweredCount, 0);
  const std::vector<proofread::LineCorrection> want = {
      {.Number = 1, .Text = "# The harbour"}, {.Number = 3, .Text = "  - the nets  "}, {.Number = 7, .Text = "The gulls"}};
  EXPECT_EQ(got->Lines, want);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);  // lines 1, 3 and 7, 8: two a batch
  std::vector<int64_t> sent;
  for (const auto& c : calls) {
    EXPECT_EQ(c.system, proofread::GetNotePrompt());
    for (const auto& [n, line] : c.lines) sent.push_back(n);
  }
  EXPECT_EQ(sent, (std::vector<int64_t>{1, 3, 7, 8}));
}

TEST_F(ProofreadTest, ANotesTextFailsWithTheModel) {
  script_ = [](const Context&, const Call&, size_t) -> quorl::base::Result<std::string> {
    return quorl::base::Fail(quorl::base::NewError("proofreading is off"));
  };
  auto got = UseCase().CorrectText(Context::Background(), "Tbe one line");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "proofreading is off");
  auto empty = UseCase().CorrectText(Context::Background(), "\n\n");
  ASSERT_TRUE(empty);  // nothing to send asks nothing
  // Two line breaks separate three lines, the last one empty, and empty lines are counted though
  // not sent. The script still fails every call, so success here shows that the model was not
  // asked.
  EXPECT_EQ(empty->LineCount, 3);
  EXPECT_TRUE(empty->Lines.empty());
}

TEST_F(ProofreadTest, ANotesTextOverItsBoundIsRefusedWithoutAskingTheModel) {
  size_t asked = 0;
  script_ = [&asked](const Context&, const Call&, size_t) -> quorl::base::Result<std::string> {
    ++asked;
    return std::string();
  };
  // One byte over 1 MiB, 1,048,577 in all. The size is judged before any batch is sent, so an
  // oversized note costs no model call.
  auto got = UseCase().CorrectText(Context::Background(), std::string((1 << 20) + 1, 'a'));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Code(), quorl::base::ErrorCode::kInvalidArgument) << got.error().Message();
  EXPECT_EQ(asked, 0u);
}

TEST(ProofreadTitle, LastElementOfThePath) {
  struct Case {
    std::string path, want;
  } cases[] = {{"a/b/c.pdf", "c.pdf"}, {"c.pdf", "c.pdf"}, {"a/b/", "b"}, {"", "."}, {"///", "/"}};
  for (const Case& c : cases) EXPECT_EQ(proofread::GetTaskTitle(c.path), "Proofreading " + c.want) << c.path;
}

}  // namespace
