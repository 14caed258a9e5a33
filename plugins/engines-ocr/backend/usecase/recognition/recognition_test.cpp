/*
 * Drives recognition runs from start to end against an in-memory host, with fake documents and a
 * fake recogniser whose hooks let a test cancel, stall or fail a chosen page. A page number
 * travels as the width of its image: the fake drawing sets it and the fake recogniser reads it
 * back into the text. Runs work on threads of their own, so a test waits for Ended or for a count
 * of queue requests before it looks at what was drawn or put. In manual mode the test grants the
 * turns itself, by the number of the request, counted from 0.
 */
#include "engines-ocr/backend/usecase/recognition/recognition.h"

#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/scope_exit.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/hoststore.pb.h"
#include "quorl/v1/window.pb.h"
#include "quorl/v1/hosttext.pb.h"

namespace quorl::plugins::engines_ocr::backend::usecase::recognition {
namespace {

namespace fakehost = ::quorl::plugin::sdk::testing::fakehost;
namespace progress = domain::progress;
namespace scan = domain::scan;
using base::Context;
using nlohmann::json;

// Documents of "pages=N" files; page i renders as an image i + 1 pixels wide.
class FakeDocuments final : public Documents {
 public:
  // Writes its drawings into the owner through a reference, so it must not outlive the
  // FakeDocuments it was opened from.
  class Doc final : public Document {
   public:
    Doc(FakeDocuments& owner, int pages) : owner_(owner), pages_(pages) {}
    int GetPageCount() const override { return pages_; }
    // An index enters the list only after on_render has succeeded, so a page given up and drawn
    // again appears once. The hook runs outside the lock, since it may block until the run's
    // context ends.
    base::Result<scan::Image> RenderPage(const Context& ctx, int index, int) override {
      // A drawing given up is not a drawing of the page.
      if (owner_.on_render) QUORL_RETURN_IF_ERROR(owner_.on_render(ctx, index));
      {
        std::lock_guard lock(owner_.mu);
        owner_.renders.push_back(index);
      }
      // Ten rows of four bytes a pixel: index 4 gives an image 5 wide with 5 * 10 * 4 = 200 bytes.
      scan::Image image{index + 1, 10, {}};
      image.Pixels.resize(static_cast<size_t>(image.Width) * 10 * 4, 255);
      return image;
    }
    base::Result<void> Close() override { return {}; }

   private:
    FakeDocuments& owner_;
    int pages_;
  };

  // "pages=20" opens as 20 pages. Content without the prefix fails here, inside the run, which is
  // where broken.pdf gets its error. std::stoi throws when no number follows, so a test file needs
  // digits after the sign.
  base::Result<std::unique_ptr<Document>> Open(std::string_view, std::span<const uint8_t> bytes) override {
    const std::string text(bytes.begin(), bytes.end());
    if (!text.starts_with("pages=")) return base::Fail(base::NewError("the file opens as no document"));
    return std::unique_ptr<Document>(std::make_unique<Doc>(*this, std::stoi(text.substr(6))));
  }
  void Prepare(std::function<void(const base::Error&)>) override {}

  std::vector<int> Renders() {
    std::lock_guard lock(mu);
    return renders;
  }
  void ClearRenders() {
    std::lock_guard lock(mu);
    renders.clear();
  }

  // Guards renders alone. The hook is read without it, so on_render is set before a run starts and
  // replaced after the run has ended.
  std::mutex mu;
  std::vector<int> renders;
  // Runs first on each drawing of a page (by index); its failure is the drawing's.
  std::function<base::Result<void>(const Context&, int)> on_render;
};

// One block a page: "page N" with a box over the left half; blank when asked.
class FakeRecognizer final : public Recognizer {
 public:
  // The dpi is part of the model, so a test that changes it changes the recipe a kept record is
  // compared with.
  scan::Model GetRecognitionModel() const override { return {"layout", "rec", dpi, "provisioned"}; }
  // on_try comes before on_page, so on_page does not see a try that failed. A cancel made from
  // on_page does not fail this call: the blocks are still returned, and the run has to notice the
  // cancel itself.
  base::Result<std::vector<scan::Block>> Recognize(const Context& ctx, const scan::Image& page) override {
    const int number = page.Width;
    if (on_try) QUORL_RETURN_IF_ERROR(on_try(ctx, number));
    if (on_page) on_page(number);
    // A single space: the block exists, yet holds nothing to read.
    if (blank) return std::vector<scan::Block>{scan::Block{"text", " ", false, 0, {}}};
    const std::string text = "page " + std::to_string(number);
    // One pixel wide and 5 of the 10 rows high, so the box's share of the width shrinks with the
    // page number: the whole of page 1, half of page 2, 1/20 of page 20.
    return std::vector<scan::Block>{
        scan::Block{"text", text, false, 0, {scan::Box{scan::MakeRect(0, 0, 1, 5), {0, 4}}}}};
  }
  std::function<void(int)> on_page;
  // Runs first on each try of a page; its failure is the page's.
  std::function<base::Result<void>(const Context&, int)> on_try;
  bool blank = false;
  int dpi = 300;
};

// The order of the members matters: the launcher is declared last and so destroyed first, then the
// recognition with its runs, and after them the recogniser, the clients and the host that the runs
// use.
class RecognitionTest : public ::testing::Test {
 protected:
  RecognitionTest() {
    auto http = host_.NewInMemoryClient();
    vaults_ = std::make_unique<host::Client>(host::NewClientOver(http, host_.BaseUrl(), "token-1"));
    stores_ = std::make_unique<host::StoreClient>(host::NewStoreClientOver(http, host_.BaseUrl(), "token-1"));
    texts_ = std::make_unique<host::TextClient>(host::NewTextClientOver(http, host_.BaseUrl(), "token-1"));
    auto docs = std::make_unique<FakeDocuments>();
    // Taken before docs is moved into the Host: the Recognition owns the documents, so this
    // pointer is good as long as recognition_ lives.
    documents_ = docs.get();
    Host h{.Vaults = [this](const std::string& v) { return vaults_->With(host::domain::VaultID(v)); },
           .Store = [this](const std::string& v) { return stores_->With(host::domain::VaultID(v)); },
           .Texts = [this](const std::string& v) { return texts_->With(host::domain::VaultID(v)); },
           .Queue = std::make_unique<host::QueueClient>(host::NewQueueClientOver(http, host_.BaseUrl(), "token-1")),
           .Documents = std::move(docs),
           .Report = [this](std::string_view what, const base::Error& err) {
             // A failure is reported from a run's thread, hence the lock.
             std::lock_guard lock(mu_);
             reports_.push_back(std::string(what) + ": " + err.Message());
           }};
    recognition_ = std::make_unique<Recognition>(std::move(h), [this](const Context&) {
      return base::Result<std::shared_ptr<Recognizer>>(recognizer_);
    });
    launcher_ = std::make_unique<Launcher>(*recognition_, std::string(kPluginID));
  }

  host::StoreClient Store() const { return stores_->With(host::domain::VaultID("V1")); }
  // A failed read counts as no record, so a test can expect nullopt once the record is gone. Bytes
  // that do not parse fail the test as well.
  std::optional<progress::Record> StoredRecord(const std::string& path) const {
    auto bytes = Store().Read(Context::Background(), progress::GetRecordName(path));
    if (!bytes) return std::nullopt;
    auto r = progress::ParseRecord(*bytes);
    EXPECT_TRUE(r);
    return r ? std::optional<progress::Record>(*r) : std::nullopt;
  }
  // Taken from the requests the host received, not from what it stores, so a second put of the
  // same version shows in the count.
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const {
    return host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
  }
  std::vector<std::pair<int64_t, int64_t>> TaskCounts() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& r : host_.Sent<quorl::v1::ReportTaskRequest>("HostQueueService/ReportTask")) {
      out.emplace_back(r.task().done(), r.task().total());
    }
    return out;
  }
  // Starts on the Recognition itself, past the launcher's answer for a file already recognised.
  // The wait takes the background context and not ctx: a test cancels ctx in mid-run, and a wait
  // on it could return before the run has ended. A failed ASSERT leaves this helper, not the test
  // that called it.
  void Run(const Context& ctx, const std::string& path) {
    auto started = recognition_->Start(ctx, "V1", path, true);
    ASSERT_TRUE(started) << started.error().Message();
    ASSERT_TRUE(started->IsStarted);
    ASSERT_TRUE(started->Ended.Wait(Context::Background()));
  }

  fakehost::FakeHost host_{{.vaults = {{.id = "V1",
                                        .name = "One",
                                        .files = {base::testing::File("book.pdf", "pages=20"),
                                                  base::testing::File("one.png", "pages=1"),
                                                  base::testing::File("broken.pdf", "not a document")}}},
                            .shown = "V1",
                            .plugins = {{.token = "token-1",
                                         .id = std::string(kPluginID),
                                         .permissions = {"vault:read", "vault:write"}}}}};
  std::unique_ptr<host::Client> vaults_;
  std::unique_ptr<host::StoreClient> stores_;
  std::unique_ptr<host::TextClient> texts_;
  FakeDocuments* documents_ = nullptr;
  std::shared_ptr<FakeRecognizer> recognizer_ = std::make_shared<FakeRecognizer>();
  std::mutex mu_;
  std::vector<std::string> reports_;
  std::unique_ptr<Recognition> recognition_;
  std::unique_ptr<Launcher> launcher_;
};

// The cancel comes while page 13 is read, after twelve pages were recognised, yet the record holds
// 8: pages read since the last save are lost and read again. The second run therefore draws the
// indexes 8 to 19, twelve pages, and puts one version of all 20.
TEST_F(RecognitionTest, ACancelledRunResumesFromItsLastSavedPage) {
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  recognizer_->on_page = [cancel](int page) {
    if (page == 13) cancel();
  };
  Run(ctx, "book.pdf");
  auto kept = StoredRecord("book.pdf");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Pages.size(), 8u);
  EXPECT_EQ(kept->PageCount, 20);
  EXPECT_TRUE(Puts().empty());
  EXPECT_TRUE(host_.Queue().Tasks().empty()) << "a cancelled run clears its task";
  EXPECT_TRUE(reports_.empty()) << reports_.front();

  recognizer_->on_page = nullptr;
  documents_->ClearRenders();
  // The number of reports so far is the index of the second run's first one: counts[before] is the
  // announcement, counts[before + 1] the count taken from the record.
  const size_t before = TaskCounts().size();
  Run(Context::Background(), "book.pdf");
  std::vector<int> want;
  for (int i = 8; i < 20; ++i) want.push_back(i);
  EXPECT_EQ(documents_->Renders(), want);
  const auto counts = TaskCounts();
  ASSERT_GT(counts.size(), before + 1);
  // The announcement, then the record's count before any page is drawn.
  EXPECT_EQ(counts[before + 1], std::make_pair(int64_t{8}, int64_t{20}));
  EXPECT_EQ(counts.back(), std::make_pair(int64_t{20}, int64_t{20}));
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_EQ(Puts()[0].key(), "recognition");
  EXPECT_EQ(Puts()[0].kind(), "recognition");
  EXPECT_EQ(Puts()[0].file(), progress::GetVersionName("book.pdf"));
  EXPECT_FALSE(StoredRecord("book.pdf")) << "the record goes once the version is put";
  auto lines = Store().Read(Context::Background(), progress::GetVersionName("book.pdf"));
  ASSERT_TRUE(lines);
  // Page 20 is an image of 20 by 10 pixels, so its box (0, 0, 1, 5) is kept as 0, 0, 1/20 = 0.05
  // and 5/10 = 0.5. The selector counts pages from 1, the renderer from 0.
  EXPECT_NE(lines->find(R"({"text":"page 20\n\n","selector":{"page":20,"boxes":[[0,0,0.05,0.5]]}})"),
            std::string::npos)
      << *lines;
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

TEST_F(RecognitionTest, ARunGivesBackItsTurnAfterAPageWhenOthersWait) {
  // No turn is granted until Send names its request: 0 is the run's first ask, 1 the ask after it
  // gave way.
  host_.Queue().SetManual(true);
  auto [runs, stop] = base::WithCancel(Context::Background());
  // A failed ASSERT leaves the test while the run may still wait for a turn that nobody will
  // grant; the cancel lets the run end so that the fixture can be torn down.
  const base::ScopeExit stopped([stop] { stop(); });
  auto started = recognition_->Start(runs, "V1", "book.pdf", false);
  ASSERT_TRUE(started && started->IsStarted);
  // Bounded: a run that keeps its turn never asks again.
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::seconds(30));
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx, 1));
  host_.Queue().Send(0, quorl::v1::WORK_STATE_CONTENDED);  // granted while other work waits
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx, 2)) << "the run kept its turn";
  ASSERT_TRUE(host_.Queue().WaitClosed(ctx, 0));
  // The run waits for request 1 by now, so the list cannot grow while it is compared.
  EXPECT_EQ(documents_->Renders(), std::vector<int>{0}) << "one page, then the turn went back";
  EXPECT_TRUE(Puts().empty());
  EXPECT_FALSE(host_.Queue().IsUserStarted(1));

  host_.Queue().Send(1, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(started->Ended.Wait(ctx));
  // Indexes 0 to 19, each once: the page read under the first turn is not drawn again, and the
  // second turn, granted without contention, covers the other 19.
  std::vector<int> every(20);
  std::iota(every.begin(), every.end(), 0);
  EXPECT_EQ(documents_->Renders(), every);
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_FALSE(host_.Queue().IsOpen(1));
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

TEST_F(RecognitionTest, RunsAskForTheTurnOneAtATimeSoAGivenWayTurnGoesToOthers) {
  host_.Queue().SetManual(true);
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::seconds(30));
  // The runs end with the test, also when a turn never comes.
  auto [runs, stop] = base::WithCancel(Context::Background());
  const base::ScopeExit stopped([stop] { stop(); });
  auto book = recognition_->Start(runs, "V1", "book.pdf", false);
  ASSERT_TRUE(book && book->IsStarted);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx, 1));
  auto image = recognition_->Start(runs, "V1", "one.png", false);
  ASSERT_TRUE(image && image->IsStarted);
  // Past its progress record, the image's run would ask for a turn next.
  ASSERT_TRUE(base::testing::Eventually([&] {
    // Without this wait the test could pass merely because the image's run was slow to reach the
    // point where it would ask.
    for (const auto& r : host_.Sent<quorl::v1::ReadStoreFileRequest>("HostStoreService/ReadStoreFile")) {
      if (r.name() == progress::GetRecordName("one.png")) return true;
    }
    return false;
  }));
  // Others wait: the book's run gives way after a page and asks again. The
  // turn it asks for is the next request; the image's run has not asked.
  host_.Queue().Send(0, quorl::v1::WORK_STATE_CONTENDED);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx, 2));
  // Request 1 has to be the book's. Were it the image's, this grant would finish the image, and
  // the book would wait until the 30 seconds ran out.
  host_.Queue().Send(1, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(book->Ended.Wait(ctx)) << "the turn went to the image's run";
  std::vector<int> every(20);
  std::iota(every.begin(), every.end(), 0);
  // Exactly the book's drawings: the single page of one.png would add another index 0.
  EXPECT_EQ(documents_->Renders(), every);
  // The image's run asks once the book's is over.
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx, 3));
  host_.Queue().Send(2, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(image->Ended.Wait(ctx));
  EXPECT_EQ(Puts().size(), 2u);
}

// Other work (a reader's text of a file just dropped) that comes to wait
// while a page is under way: the page's first try stops and the turn goes to
// the waiting work before the page is tried again; a second try runs to its
// end, so the run still reads every page once and puts the same text.
struct Arrivals {
  int count = 0;               // requests that come to wait
  bool until_stopped = false;  // the try then works until it is stopped
};
// A try without an entry goes through at once. Pages count from 1, like the numbers on_try
// receives, and tries count from 1 for each page.
struct WaitingCase {
  const char* name;
  std::map<std::pair<int, int>, Arrivals> at;  // (page, try) -> arrivals
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of WaitingCase;
// a failure then prints the name of the case instead of its raw bytes.
void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.name; }

class WaitingWorkTest : public RecognitionTest, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(WaitingWorkTest, GoesBeforeThePageUnderWay) {
  const WaitingCase& c = GetParam();
  auto queue = std::make_shared<host::QueueClient>(
      host::NewQueueClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1"));
  // Bounds the run, the other work and the stalled tries alike: a page that is never stopped ends
  // with the guard, and the checks fail instead of hanging.
  const auto [guard, cancel] = base::WithTimeout(Context::Background(), std::chrono::seconds(30));
  std::mutex mu;
  std::vector<std::string> events;  // "try P.N", "stopped P", "other P.N"
  std::map<int, int> tries;
  // Filled on the run's thread inside on_try and joined by the test after Ended, so it needs no
  // lock. The join is required: destroying a std::thread that is still joinable ends the program.
  std::vector<std::thread> others;
  const auto log = [&](std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  };
  recognizer_->on_try = [&](const Context& ctx, int page) -> base::Result<void> {
    int attempt = 0;
    {
      std::lock_guard lock(mu);
      attempt = ++tries[page];
    }
    const std::string tried = std::to_string(page) + "." + std::to_string(attempt);
    log("try " + tried);
    auto it = c.at.find({page, attempt});
    if (it == c.at.end()) return base::Ok();
    // Counted before the others start, so that the wait below knows when they have reached the
    // host: with 7 requests so far and 3 arrivals it waits for 10. Only then does the try go on,
    // with other work surely waiting.
    const size_t asked = host_.Queue().Requests();
    for (int i = 0; i < it->second.count; ++i) {
      // tried and guard are copied because the thread can outlive this call of the hook; what it
      // takes by reference belongs to the test, which joins it.
      others.emplace_back([&, tried, guard = guard] {
        auto turn = queue->EnqueueWork(guard, host::Work{});
        if (!turn) return;
        // Logged while the turn is held. The run cannot have the turn before the Release, so the
        // place in events shows who went first.
        log("other " + tried);
        (void)(*turn)->Release();
      });
    }
    EXPECT_TRUE(host_.Queue().WaitForRequests(guard, asked + it->second.count));
    if (!it->second.until_stopped) return base::Ok();
    // Stands for a long page: done only once something stops it.
    auto [page_or_guard, release] = base::WithCancel(guard);
    // The Signal waited on below is never set; the wait ends through this callback when the run
    // stops the page, or through the guard.
    auto stopped = ctx.OnDone([release = release] { release(); });
    (void)base::Signal().Wait(page_or_guard);
    if (!ctx.Done()) return base::Ok();  // never stopped: the guard ran out
    log("stopped " + std::to_string(page));
    // Answers with the context's error, as a recogniser that was stopped would. The run is
    // expected to try the page again and to report nothing.
    return base::Fail(ctx.Err());
  };
  // In the background, as a new scan's recognition runs beside the readers:
  // user-started work would go before them.
  auto started = recognition_->Start(guard, "V1", "book.pdf", false);
  ASSERT_TRUE(started && started->IsStarted);
  ASSERT_TRUE(started->Ended.Wait(Context::Background()));
  for (auto& t : others) t.join();
  // The hook refers to locals of this test, so it is dropped once the run has ended and before
  // they go.
  recognizer_->on_try = nullptr;

  for (const auto& [at, arrivals] : c.at) {
    const std::string tried = std::to_string(at.first) + "." + std::to_string(at.second);
    const auto began = std::ranges::find(events, "try " + tried);
    ASSERT_NE(began, events.end()) << tried;
    EXPECT_EQ(std::count(events.begin(), events.end(), "other " + tried), arrivals.count) << tried;
    // A try that runs on keeps its turn, so its arrivals are served later and their order is left
    // open; the count above shows that they were served.
    if (!arrivals.until_stopped) continue;
    EXPECT_NE(std::find(began, events.end(), "stopped " + std::to_string(at.first)), events.end())
        << "page " << at.first << " ran to its end while others waited";
    // Everything that came to wait went before the page's next try.
    const auto next = std::find(began, events.end(), "try " + std::to_string(at.first) + ".2");
    EXPECT_EQ(std::count(began, next, "other " + tried), arrivals.count) << tried;
  }
  for (int page = 1; page <= 20; ++page) {
    // One stop a page at most: the second try goes on whoever waits, so a steady flow of other
    // work cannot hold a page back for ever.
    EXPECT_LE(tries[page], 2) << "page " << page;
  }
  // A stopped read does not cost the drawing: the second try works on the image already drawn, so
  // no index appears twice.
  std::vector<int> every(20);
  std::iota(every.begin(), every.end(), 0);
  EXPECT_EQ(documents_->Renders(), every) << "each page is drawn once";
  ASSERT_EQ(Puts().size(), 1u);
  auto lines = Store().Read(Context::Background(), progress::GetVersionName("book.pdf"));
  ASSERT_TRUE(lines);
  for (int page = 1; page <= 20; ++page) {
    EXPECT_NE(lines->find("\"text\":\"page " + std::to_string(page) + "\\n\\n\""), std::string::npos) << page;
  }
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

// In the last case page 2 is stopped for one arrival, its second try sees another and still runs
// to its end, and page 3 can be stopped again on its first try: the limit holds for a page, not
// for the run.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingWorkTest,
    ::testing::Values(
        WaitingCase{"OneWhileTheFirstPageIsUnderWay", {{{1, 1}, {1, true}}}},
        WaitingCase{"ThreeAtOnce", {{{5, 1}, {3, true}}}},
        WaitingCase{"OnSeveralPagesTheLastToo", {{{3, 1}, {1, true}}, {{8, 1}, {2, true}}, {{20, 1}, {1, true}}}},
        WaitingCase{"MoreWhileThePageIsTriedAgain", {{{6, 1}, {1, true}}, {{6, 2}, {2, false}}}},
        WaitingCase{"SomeOnEveryTryOfAPage", {{{2, 1}, {1, true}}, {{2, 2}, {1, false}}, {{3, 1}, {1, true}}}}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

// Other work that comes to wait while a page is drawn: the drawing is given
// up, the waiting work goes first, and the page is then drawn and read once.
TEST_F(RecognitionTest, WorkThatComesToWaitWhileAPageIsDrawnGoesBeforeIt) {
  auto queue = std::make_shared<host::QueueClient>(
      host::NewQueueClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1"));
  const auto [guard, cancel] = base::WithTimeout(Context::Background(), std::chrono::seconds(30));
  std::mutex mu;
  std::vector<std::string> events;
  std::map<int, int> draws;
  std::map<int, int> tries;
  std::vector<std::thread> others;
  const auto log = [&](std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  };
  documents_->on_render = [&](const Context& ctx, int index) -> base::Result<void> {
    int attempt = 0;
    {
      std::lock_guard lock(mu);
      attempt = ++draws[index];
    }
    log("draw " + std::to_string(index + 1) + "." + std::to_string(attempt));
    // Index 4 is page 5. Its first drawing stalls until it is stopped; the second goes through, as
    // do the drawings of the other pages.
    if (index != 4 || attempt != 1) return base::Ok();
    const size_t asked = host_.Queue().Requests();
    others.emplace_back([&, guard = guard] {
      auto turn = queue->EnqueueWork(guard, host::Work{});
      if (!turn) return;
      log("other");
      (void)(*turn)->Release();
    });
    EXPECT_TRUE(host_.Queue().WaitForRequests(guard, asked + 1));
    // Stands for a long drawing: done only once something stops it.
    auto [drawing_or_guard, release] = base::WithCancel(guard);
    auto stopped = ctx.OnDone([release = release] { release(); });
    (void)base::Signal().Wait(drawing_or_guard);
    if (!ctx.Done()) return base::Ok();  // never stopped: the guard ran out
    log("drawing stopped");
    return base::Fail(ctx.Err());
  };
  recognizer_->on_try = [&](const Context&, int page) -> base::Result<void> {
    {
      std::lock_guard lock(mu);
      ++tries[page];
    }
    log("read " + std::to_string(page));
    return base::Ok();
  };
  auto started = recognition_->Start(guard, "V1", "book.pdf", false);
  ASSERT_TRUE(started && started->IsStarted);
  ASSERT_TRUE(started->Ended.Wait(Context::Background()));
  for (auto& t : others) t.join();
  documents_->on_render = nullptr;
  recognizer_->on_try = nullptr;

  // The first place of an event, or events.size() when it never came, which the ASSERT below
  // catches before places are compared.
  const auto at = [&](const std::string& event) { return std::ranges::find(events, event) - events.begin(); };
  const std::vector<std::string> order{"draw 5.1", "drawing stopped", "other", "draw 5.2", "read 5"};
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_LT(at(order[i]), static_cast<std::ptrdiff_t>(events.size())) << order[i] << " never came";
    if (i > 0) {
      EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " then " << order[i];
    }
  }
  for (int page = 1; page <= 20; ++page) {
    // Unlike a stopped read, a stopped drawing leaves no image to go on with: page 5 is drawn
    // twice but read once.
    EXPECT_EQ(tries[page], 1) << "page " << page;
    EXPECT_EQ(draws[page - 1], page == 5 ? 2 : 1) << "page " << page;
  }
  std::vector<int> every(20);
  std::iota(every.begin(), every.end(), 0);
  EXPECT_EQ(documents_->Renders(), every) << "each page is drawn whole once";
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

// The cancelled run leaves a record made at 300 dpi. At 200 dpi the model differs, so that record
// is not continued: drawing begins at index 0 and covers 20 pages, where a resumed run would begin
// after the saved ones.
TEST_F(RecognitionTest, AnotherRecipeStartsOver) {
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  recognizer_->on_page = [cancel](int page) {
    if (page == 9) cancel();
  };
  Run(ctx, "book.pdf");
  ASSERT_TRUE(StoredRecord("book.pdf"));
  recognizer_->on_page = nullptr;
  recognizer_->dpi = 200;
  documents_->ClearRenders();
  Run(Context::Background(), "book.pdf");
  ASSERT_FALSE(documents_->Renders().empty());
  EXPECT_EQ(documents_->Renders().front(), 0);
  EXPECT_EQ(documents_->Renders().size(), 20u);
}

// The run ends without a version and without a record, but its task stays in the list to carry the
// reason, unlike the task of a cancelled or a finished run.
TEST_F(RecognitionTest, NothingReadableLeavesAFailedTaskAndNothingKept) {
  recognizer_->blank = true;
  Run(Context::Background(), "one.png");
  EXPECT_TRUE(Puts().empty());
  EXPECT_FALSE(StoredRecord("one.png"));
  const auto tasks = host_.Queue().Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.begin()->second.error(), "one.png says nothing that could be read, and nothing was kept");
  EXPECT_EQ(tasks.begin()->second.title(), "Recognizing one.png");
}

// The start itself succeeds, as Run asserts; the file is opened within the run, so the failure
// shows in the task and in the report. The report adds what was being done before the same
// message.
TEST_F(RecognitionTest, AFailedRunKeepsItsTaskWithTheReasonAndIsReported) {
  Run(Context::Background(), "broken.pdf");
  const auto tasks = host_.Queue().Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.begin()->second.error(), "the file opens as no document");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "recognize broken.pdf: the file opens as no document");
}

// Manual turns hold the first run at its request, so the second creation and the command surely
// meet a file whose run is under way. The creation answers "running" with the same task, while the
// command fails with ErrAlreadyRunning.
TEST_F(RecognitionTest, TheLauncherStartsOneRunAFileAndAnswersDoneOnceRecognized) {
  host_.Queue().SetManual(true);
  auto first = launcher_->Create(Context::Background(), "V1", "one.png");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->State, "started");
  EXPECT_EQ(first->TaskID, "recognize:V1:one.png");
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  auto second = launcher_->Create(Context::Background(), "V1", "one.png");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->State, "running");
  EXPECT_EQ(second->TaskID, first->TaskID);
  EXPECT_EQ(second->Version, "");
  auto command = launcher_->StartFile(Context::Background(), "one.png");
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().Message(), "one.png: the file is already being recognized");
  EXPECT_TRUE(base::Is(command.error(), ErrAlreadyRunning()));

  host_.Queue().Send(0, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  // The version is put before the turn is given back, so the closed request is enough to wait for.
  ASSERT_EQ(Puts().size(), 1u);
  // Past its turn the run only clears its claim and its task, which a
  // close lets it finish; a second launcher goes on over the same runs.
  launcher_->Close();
  // value_or(true) makes a failed query fail the check too, instead of passing as not running.
  EXPECT_EQ(recognition_->IsRunning(Context::Background(), "V1", "one.png").value_or(true), false);
  auto after = launcher_->Create(Context::Background(), "V1", "book.pdf");
  ASSERT_FALSE(after);
  EXPECT_TRUE(base::Is(after.error(), ErrStopping()));
  // The closed state belongs to the launcher, not to the Recognition, so a new launcher can start
  // runs again. "done" comes from the version the host holds, as this launcher has started nothing
  // yet.
  launcher_ = std::make_unique<Launcher>(*recognition_, std::string(kPluginID));
  auto done = launcher_->Create(Context::Background(), "V1", "one.png");
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->State, "done");
  EXPECT_EQ(done->Version, "qx.quorl.engines.ocr/recognition");

  // The command recognises a recognised file again.
  ASSERT_TRUE(launcher_->StartFile(Context::Background(), "one.png"));
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 2));
  // Request 1 is the command's run, which asks for a user-started turn even though the file has a
  // version.
  EXPECT_TRUE(host_.Queue().IsUserStarted(1));
  // The close cancels the run that waits for its turn.
  launcher_->Close();
  // Still the put of the first run: the cancelled one never had a turn.
  EXPECT_EQ(Puts().size(), 1u);
}

// The first case names an existing file, so the empty vault alone is refused; a creation does not
// fall back to the shown vault, as the command does.
TEST_F(RecognitionTest, CreationsRefuseWhatNamesNoFile) {
  struct Case {
    std::string vault, path, error;
  };
  const Case cases[] = {
      {"", "one.png", "the call names no vault"},
      {"V1", "", "path required"},
      {"V1", "missing.pdf", "missing.pdf: the file is not found"},
  };
  for (const Case& c : cases) {
    auto got = launcher_->Create(Context::Background(), c.vault, c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Message(), c.error);
  }
  EXPECT_TRUE(Puts().empty());
}

TEST(NewPageTest, PartsTileTheBlockTextInTheOrderOfTheirStarts) {
  const scan::Rect page = scan::MakeRect(0, 0, 200, 100);
  const std::string text = "abcdefghijklmnopqrst";  // 20 bytes
  // The boxes stand out of order, with starts 5, 0 and 12. A part reaches from its start to the
  // next one, whatever end its box gives, so the cuts are 0 to 5, 5 to 12 and 12 to 20. The
  // letters k and l, which lie in no box, stay with the second part, and no text is lost.
  scan::Block block{"text", text, true, 1,
                    {scan::Box{scan::MakeRect(0, 0, 100, 10), {5, 9}}, scan::Box{scan::MakeRect(0, 10, 50, 20), {0, 4}},
                     scan::Box{scan::MakeRect(100, 50, 200, 100), {12, 20}}}};
  auto parts = NewPage(page, {scan::Block{"text", "", false, 0, {}}, block});
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Text, "abcde");
  // The box (0, 10, 50, 20) on a page of 200 by 100 becomes 0/200, 10/100, 50/200 and 20/100. The
  // section text goes to the first part of the block, and the blank line that ends the block to
  // the last.
  EXPECT_EQ(parts[0].Rects, (std::vector<progress::Rect>{{0, 0.1F, 0.25F, 0.2F}}));
  EXPECT_EQ(parts[0].Section, text);
  EXPECT_EQ(parts[1].Text, "fghijkl");
  EXPECT_EQ(parts[1].Section, "");
  EXPECT_EQ(parts[2].Text, "mnopqrst\n\n");
  EXPECT_EQ(parts[2].Rects, (std::vector<progress::Rect>{{0.5F, 0.5F, 1, 1}}));

  // Bounds without a size give a rectangle of zeros rather than a division by zero. A block
  // without boxes still gives a part, with its text and no rectangles, while a block without text
  // gives none.
  auto bare = NewPage(scan::Rect{}, {scan::Block{"text", "x", false, 0, {scan::Box{scan::MakeRect(1, 1, 2, 2), {0, 1}}}},
                                     scan::Block{"text", "y", false, 0, {}}});
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].Rects, (std::vector<progress::Rect>{{0, 0, 0, 0}}));
  EXPECT_TRUE(bare[1].Rects.empty());
  EXPECT_EQ(bare[1].Text, "y\n\n");
  EXPECT_TRUE(NewPage(page, {scan::Block{"text", "", false, 0, {}}}).empty());
}

// Trailing slashes are dropped before the last element is taken, so "dir/" names dir; an empty
// path gives "." and one of slashes alone gives "/", so a title is never left without a name.
TEST(TaskTest, TitlesNameTheLastElement) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b/scan.pdf", "Recognizing scan.pdf"}, {"dir/", "Recognizing dir"}, {"", "Recognizing ."},
      {"///", "Recognizing /"}, {"x.png", "Recognizing x.png"}};
  for (const auto& [path, want] : cases) EXPECT_EQ(TaskTitle(path), want) << path;
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::usecase::recognition
