/*
 * Reads the text of a file page by page and puts it up as a version of the file's text, keeping
 * finished pages in a record so that a later run can go on from them. Launcher takes the requests
 * and holds the cancellation of the runs; Recognition allows one run at a time per vault and path
 * and shows it as a task. A run waits for its turns, opens the document and the recogniser, then
 * reads, giving the inference turn back when others wait. In both classes mu_ guards running_.
 */
#include "engines-ocr/backend/usecase/recognition/recognition.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::engines_ocr::backend::usecase::recognition {

namespace progress = domain::progress;
namespace scan = domain::scan;
namespace note = shared::note::domain;

QUORL_DEFINE_ERROR(ErrFileNotFound, kNotFound, "the file is not found");
QUORL_DEFINE_ERROR(ErrAlreadyRunning, kFailedPrecondition, "the file is already being recognized");
QUORL_DEFINE_ERROR(ErrStopping, kUnavailable, "the plugin is stopping");

namespace {

// Pages between saves of the record. A file of 20 pages is saved after 8 and 16, so a run that
// fails on page 20 loses pages 17 to 19, and the next one starts at page 17.
constexpr int kSaveEvery = 8;

// What try_page gives, run under a context that ends once others wait for
// the turn (try_page then fails with that context's error).
base::Result<std::vector<scan::Block>> UntilWaited(
    const base::Context& ctx, host::Turn& turn,
    const std::function<base::Result<std::vector<scan::Block>>(const base::Context&)>& try_page) {
  auto [page, stop] = base::WithCancel(ctx);
  std::thread watch([waiting = turn.WatchWaiting(), page = page, stop = stop] {
    if (waiting.Wait(page)) stop();
  });
  // stop must come before join: it wakes a watcher that nobody waiting has woken, and join would
  // otherwise hang. The join is needed on every way out, as destroying a joinable thread ends the
  // program.
  const base::ScopeExit joined([&stop, &watch] {
    stop();
    watch.join();
  });
  return try_page(page);
}

// The zero byte keeps pairs apart: without it vault "ab" with path "c" and vault "a" with path
// "bc" would both give "abc".
std::string RunKey(std::string_view vault, std::string_view path) {
  std::string key(vault);
  key += '\0';
  key += path;
  return key;
}

float Fraction(int value, int origin, int extent) {
  return static_cast<float>(value - origin) / static_cast<float>(extent);
}

// Gives the box as shares of the page, measured from the page's own corner: on a page from 0 to
// 200 across, a box from 50 to 100 gives 0.25 and 0.5. A page without area gives zeros instead of
// a division by zero.
progress::Rect GetFractions(const scan::Rect& page, const scan::Rect& box) {
  const int w = page.Width();
  const int h = page.Height();
  if (w <= 0 || h <= 0) return {0, 0, 0, 0};
  return {Fraction(box.Min.X, page.Min.X, w), Fraction(box.Min.Y, page.Min.Y, h), Fraction(box.Max.X, page.Min.X, w),
          Fraction(box.Max.Y, page.Min.Y, h)};
}

// Cuts the block's text at the starts of its boxes. The first part starts at 0 and the last ends
// with the text, whatever the ranges say, so the parts joined give the whole text. "Hello world"
// with boxes starting at 0 and 6 becomes "Hello " and "world".
std::vector<progress::Part> NewBlockParts(const scan::Rect& page, const scan::Block& block) {
  std::vector<scan::Box> boxes = block.Boxes;
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const scan::Box& a, const scan::Box& b) { return a.Range.Start < b.Range.Start; });
  const auto size = static_cast<int64_t>(block.Text.size());
  // Keeps offsets within the text, as substr throws on a start past the end.
  const auto clamp = [size](int64_t v) { return std::clamp<int64_t>(v, 0, size); };
  std::vector<progress::Part> parts;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const int64_t a = clamp(i == 0 ? 0 : boxes[i].Range.Start);
    const int64_t b = clamp(i + 1 < boxes.size() ? boxes[i + 1].Range.Start : size);
    // Of two boxes that both start at 0 the first gets no text, and it is dropped with its
    // rectangle.
    if (a >= b) continue;
    parts.push_back(progress::Part{block.Text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)),
                                   {GetFractions(page, boxes[i].Rect)},
                                   ""});
  }
  if (parts.empty()) parts.push_back(progress::Part{block.Text, {}, ""});
  return parts;
}

// Empty text is blank too. Only ASCII white space counts, so a no-break space makes a text not
// blank.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

base::Result<std::optional<progress::Record>> ReadRecord(const base::Context& ctx, const host::StoreClient& store,
                                                         const std::string& path) {
  auto bytes = store.Read(ctx, progress::GetRecordName(path));
  if (!bytes) {
    if (base::Is(bytes.error(), host::domain::ErrNotFound())) return std::optional<progress::Record>();
    return base::Fail(base::Errorf("read the recognition of %s: %w", path, bytes.error()));
  }
  auto record = progress::ParseRecord(*bytes);
  if (!record) return base::Fail(base::Errorf("read the recognition of %s: %w", path, record.error()));
  return std::optional<progress::Record>(std::move(*record));
}

base::Result<void> WriteRecord(const base::Context& ctx, const host::StoreClient& store,
                               const progress::Record& record) {
  auto encoded = record.Encode();
  if (!encoded) return base::Fail(base::Errorf("keep the progress of the recognition of %s: %w", record.Path, encoded.error()));
  auto written = store.Write(ctx, progress::GetRecordName(record.Path), std::move(*encoded));
  if (!written) {
    return base::Fail(base::Errorf("keep the progress of the recognition of %s: %w", record.Path, written.error()));
  }
  return base::Ok();
}

// The base of the path as a task names it.
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

progress::Page NewPage(const scan::Rect& bounds, const std::vector<scan::Block>& blocks) {
  progress::Page page;
  for (const scan::Block& block : blocks) {
    if (block.Text.empty()) continue;
    auto parts = NewBlockParts(bounds, block);
    // The blank line goes to the block's last part, so the boxes of one block run on and blocks
    // stand apart.
    parts.back().Text += "\n\n";
    if (block.IsHeading) parts.front().Section = block.Text;
    for (auto& p : parts) page.push_back(std::move(p));
  }
  return page;
}

// Pages read from other bytes or under another recipe must not be mixed with new ones, so the kept
// record is used only if both match. Otherwise an empty one starts at the first page.
progress::Record KeepOrRestart(std::optional<progress::Record> loaded, std::string_view path,
                               std::string_view input_hash, int64_t page_count, const scan::Model& model) {
  const std::string recipe = scan::Recipe(model);
  if (loaded && loaded->IsFor(input_hash, recipe)) return std::move(*loaded);
  return progress::Record{.Path = std::string(path),
                          .InputHash = std::string(input_hash),
                          .Recipe = recipe,
                          .PageCount = page_count,
                          .Pages = {}};
}

std::string TaskTitle(std::string_view path) { return "Recognizing " + BaseName(path); }

// Start, Run and CreateRun build the ID from the same vault and path and so name one task: "v1"
// and "a/b.pdf" give "recognize:v1:a/b.pdf".
std::string TaskID(std::string_view vault, std::string_view path) {
  return "recognize:" + std::string(vault) + ":" + std::string(path);
}

Recognition::Recognition(Host host, OpenRecognizer open) : host_(std::move(host)), open_(std::move(open)) {}

Recognition::~Recognition() { runs_.Close(); }

void Recognition::ReportFailure(std::string_view what, const base::Error& err) const {
  if (host_.Report) host_.Report(what, err);
}

// An empty name means the vault now shown. Start resolves it once, so a run stays with its vault
// when another is shown later.
base::Result<std::string> Recognition::GetVaultID(const base::Context& ctx, const std::string& vault) {
  if (!vault.empty()) return vault;
  auto shown = host_.Vaults("").GetVault(ctx);
  if (!shown) return base::Fail(base::Errorf("get the shown vault: %w", shown.error()));
  return shown->ID.str();
}

base::Result<host::domain::FileStat> Recognition::StatFile(const base::Context& ctx, const std::string& vault,
                                                           const std::string& path) {
  return host_.Vaults(vault).StatFile(ctx, path);
}

base::Result<bool> Recognition::IsRunning(const base::Context& ctx, const std::string& vault,
                                          const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(std::string id, GetVaultID(ctx, vault));
  std::lock_guard lock(mu_);
  return running_.contains(RunKey(id, path));
}

// Tells whether the live text comes from this plugin's recognition, directly or through versions
// made from it. It follows Source back from the live version: if a translation is live, made from
// a correction of the recognition, the walk meets the recognition third and returns the
// translation. Without a live version, or without a match on the way, the result is empty.
base::Result<std::optional<host::TextVersion>> Recognition::FindLiveDerivedVersion(const base::Context& ctx,
                                                                                    const std::string& vault,
                                                                                    const std::string& path,
                                                                                    std::string_view plugin_id) {
  QUORL_ASSIGN_OR_RETURN(host::TextListing listing, host_.Texts(vault).ListVersions(ctx, path));
  std::map<std::string, const host::TextVersion*> byID;
  for (const auto& v : listing.Versions) byID.emplace(v.GetID().str(), &v);
  std::set<std::string> seen;
  auto live = byID.find(listing.Live.str());
  // seen ends the walk should the sources form a circle; a source that is not in the listing ends
  // it too.
  for (auto it = live; it != byID.end() && seen.insert(it->first).second; it = byID.find(it->second->Source.str())) {
    if (it->second->Key == kVersionKey && it->second->PluginID == plugin_id) {
      return std::optional<host::TextVersion>(*live->second);
    }
  }
  return std::optional<host::TextVersion>();
}

// Claims the key, shows the task, then hands the run to runs_. Of two calls at once for one file,
// the second finds the key taken and gets back an empty Started. A failure after the claim has to
// release the key, or the file would count as running for good.
base::Result<Started> Recognition::Start(const base::Context& ctx, const std::string& vault, const std::string& path,
                                         bool is_user_started) {
  QUORL_ASSIGN_OR_RETURN(std::string id, GetVaultID(ctx, vault));
  const std::string key = RunKey(id, path);
  {
    std::lock_guard lock(mu_);
    if (!running_.insert(key).second) return Started{};
  }
  // Run releases the key early and the task below releases it again. A new run of the file may
  // have claimed it in between, and a second erase would take that claim away.
  auto releaseOnce = std::make_shared<std::once_flag>();
  auto release = [this, key, releaseOnce] {
    std::call_once(*releaseOnce, [&] {
      std::lock_guard lock(mu_);
      running_.erase(key);
    });
  };
  host::Task task{.ID = TaskID(id, path), .Title = TaskTitle(path), .Detail = path, .IsUserStarted = is_user_started};
  if (auto shown = host_.Queue->ReportTask(ctx, task); !shown) {
    release();
    return base::Fail(shown.error());
  }
  Started started{.IsStarted = true, .Key = key, .Ended = base::Signal()};
  base::Signal ended = started.Ended;
  // The run obeys the caller's ctx; the context the group passes in is not used.
  const bool going = runs_.Go([this, ctx, id, path, is_user_started, release, ended](const base::Context&) {
    auto ran = Run(ctx, id, path, is_user_started, release);
    if (!ran && !ctx.Done()) ReportFailure("recognize " + path, ran.error());
    release();
    // Fired after the release, so whoever waits on Ended finds this run's claim gone.
    ended.Fire();
  });
  if (!going) {
    release();
    ended.Fire();
    return base::Fail(ErrStopping());
  }
  return started;
}

// Recognises the file, then settles its task. A failure stays on the task as its reason, but a run
// that was stopped, or whose file is gone, just finishes the task and still returns its error.
base::Result<void> Recognition::Run(const base::Context& ctx, const std::string& vault, const std::string& path,
                                    bool is_user_started, const std::function<void()>& release) {
  host::Task task{.ID = TaskID(vault, path), .Title = TaskTitle(path), .Detail = path, .IsUserStarted = is_user_started};
  auto outcome = Recognize(ctx, vault, path, task);
  // Freed before the last report, so that a user who sees the failure can start the file again at
  // once.
  release();
  // The last report must be able to go out after ctx has ended.
  const base::Context final = base::WithoutCancel(ctx);
  if (!outcome && !ctx.Done()) {
    // Only a clear "not found" counts as gone; if StatFile fails in another way, the failure is
    // still shown.
    auto stat = host_.Vaults(vault).StatFile(final, path);
    const bool gone = !stat && base::Is(stat.error(), host::domain::ErrNotFound());
    if (!gone) {
      task.FailureReason = outcome.error().Message();
      auto shown = host_.Queue->ReportTask(final, task);
      return base::Fail(shown ? outcome.error() : base::Join({outcome.error(), shown.error()}));
    }
  }
  if (outcome && outcome->IsEmpty) {
    task.FailureReason = base::Sprintf("%s says nothing that could be read, and nothing was kept", path);
    return host_.Queue->ReportTask(final, task);
  }
  auto finished = host_.Queue->FinishTask(final, task.ID);
  if (!outcome) return base::Fail(outcome.error());
  return finished;
}

// Takes a place in turns_, the inference turn, the document and the recogniser in that order, and
// lets go of them in reverse. The nested lambdas make sure that an early return inside them still
// reaches the close and the release, whose errors are joined to the run's.
base::Result<Recognition::Outcome> Recognition::Recognize(const base::Context& ctx, const std::string& vault,
                                                          const std::string& path, host::Task& task) {
  const host::Client files = host_.Vaults(vault);
  const host::StoreClient store = host_.Store(vault);
  const host::TextClient texts = host_.Texts(vault);
  auto read = files.Read(ctx, path);
  if (!read) return base::Fail(base::Errorf("read %s: %w", path, read.error()));
  // Has to outlive the document, which is opened on a span over these bytes.
  const std::string bytes = std::move(read->Content);
  const std::string input_hash = note::HashContent(bytes);
  QUORL_ASSIGN_OR_RETURN(std::optional<progress::Record> loaded, ReadRecord(ctx, store, path));
  host_.Documents->Prepare([this](const base::Error& err) { ReportFailure("prepare the documents", err); });

  // A copy with the counts of the kept record, so a resumed file waits at, say, 16 of 20.
  // ReadPages sets the counts anew, since the record may yet be refused.
  host::Task waiting = task;
  if (loaded) {
    waiting.TotalCount = loaded->PageCount;
    waiting.CompletedCount = static_cast<int64_t>(loaded->Pages.size());
  }
  const host::Work work{.IsUserStarted = task.IsUserStarted, .OnWaiting = [this, &ctx, waiting] {
                          if (auto shown = host_.Queue->ReportTask(ctx, waiting); !shown) {
                            ReportFailure("show the task " + waiting.ID, shown.error());
                          }
                        }};
  // This wait comes before the one for the shared queue, so a run held up here keeps no inference
  // turn from others.
  if (auto placed = turns_.Acquire(ctx); !placed) {
    return base::Fail(base::Errorf("wait for a turn to recognize %s: %w", path, placed.error()));
  }
  const base::ScopeExit placed([this] { turns_.Release(); });

  auto acquired = host::InferenceQueue::Of(*host_.Queue).Acquire(ctx, work);
  if (!acquired) return base::Fail(base::Errorf("wait for a turn to recognize %s: %w", path, acquired.error()));
  std::unique_ptr<host::Turn> turn = std::move(*acquired);  // none after a failed return

  auto withTurn = [&]() -> base::Result<Outcome> {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Document> document,
                           host_.Documents->Open(path, std::span<const uint8_t>(data, bytes.size())));
    auto withDocument = [&]() -> base::Result<Outcome> {
      // Opened only now, so a run that still queues holds no recogniser. The record is judged
      // after it, as the recipe comes from the model.
      auto recognizer = open_(ctx);
      if (!recognizer) return base::Fail(base::Errorf("open the recognizer: %w", recognizer.error()));
      const scan::Model model = (*recognizer)->GetRecognitionModel();
      progress::Record record = KeepOrRestart(std::move(loaded), path, input_hash, document->GetPageCount(), model);
      return ReadPages(ctx, *document, **recognizer, store, texts, record, model.DPI, task, turn);
    };
    auto outcome = withDocument();
    auto closed = document->Close();
    if (!closed) {
      return base::Fail(outcome ? closed.error() : base::Join({outcome.error(), closed.error()}));
    }
    return outcome;
  };
  auto outcome = withTurn();
  // turn is empty when giveWay failed to give it back or to get a new one; there is then nothing
  // to release.
  auto released = turn ? turn->Release() : base::Result<void>(base::Ok());
  if (!released) return base::Fail(outcome ? released.error() : base::Join({outcome.error(), released.error()}));
  return outcome;
}

// Reads the pages the record lacks, then writes the text and puts it up. The number of kept pages
// is also the index of the next one: with 16 kept, index starts at 16, which messages call page
// 17. turn must be held on entry and may be another one on return.
base::Result<Recognition::Outcome> Recognition::ReadPages(const base::Context& ctx, Document& document,
                                                          Recognizer& recognizer, const host::StoreClient& store,
                                                          const host::TextClient& texts, progress::Record& record,
                                                          int dpi, host::Task& task,
                                                          std::unique_ptr<host::Turn>& turn) {
  task.TotalCount = record.PageCount;
  task.CompletedCount = static_cast<int64_t>(record.Pages.size());
  QUORL_RETURN_IF_ERROR(host_.Queue->ReportTask(ctx, task));
  // A kept record names the same bytes, so the document has its pages; the
  // bound keeps a damaged record from asking for pages that are not there.
  const int64_t count = std::min<int64_t>(record.PageCount, document.GetPageCount());
  // Gives the turn back and queues behind those who wait.
  auto giveWay = [&]() -> base::Result<void> {
    auto released = turn->Release();
    // Emptied before the check, so that Recognize does not release it again when this release
    // failed.
    turn.reset();
    QUORL_RETURN_IF_ERROR(released);
    const host::Work work{.IsUserStarted = task.IsUserStarted, .OnWaiting = [this, &ctx, &task] {
                            if (auto shown = host_.Queue->ReportTask(ctx, task); !shown) {
                              ReportFailure("show the task " + task.ID, shown.error());
                            }
                          }};
    auto again = host::InferenceQueue::Of(*host_.Queue).Acquire(ctx, work);
    if (!again) return base::Fail(base::Errorf("wait for a turn to recognize %s: %w", record.Path, again.error()));
    turn = std::move(*again);
    return base::Ok();
  };
  std::optional<scan::Image> image;  // kept while a page is tried again
  bool again = false;                // the page's second try
  for (auto index = static_cast<int64_t>(record.Pages.size()); index < count;) {
    // A stop between pages keeps what the record saved.
    if (ctx.Done()) return base::Fail(ctx.Err());
    // Tells a page that could not be drawn, whose error is passed on as it is, from one that could
    // not be read, whose error gets the page number.
    bool drawn = true;
    const auto try_page = [&](const base::Context& page) -> base::Result<std::vector<scan::Block>> {
      if (!image) {
        auto rendered = document.RenderPage(page, static_cast<int>(index), dpi);
        if (!rendered) {
          drawn = false;
          return base::Fail(rendered.error());
        }
        image = std::move(*rendered);
      }
      return recognizer.Recognize(page, *image);
    };
    // A page's first try (its drawing, then its reading) stops once others
    // wait, so that short work (a reader's text of a file just dropped)
    // waits for no page under way; its second try, after them, runs to its
    // end, so every turn but a given-way one finishes a page and the run
    // always ends. A page drawn whole is kept for its second try.
    auto blocks = again ? try_page(ctx) : UntilWaited(ctx, *turn, try_page);
    // With others waiting, a failed first try counts as given way, even if it had a reason of its
    // own; the second try brings that out. index stays, so the same page comes next.
    if (!blocks && !again && !ctx.Done() && turn->WatchWaiting().Fired()) {
      QUORL_RETURN_IF_ERROR(giveWay());
      again = true;
      continue;
    }
    if (!blocks && !drawn) return base::Fail(blocks.error());
    if (!blocks) {
      return base::Fail(base::Errorf("recognize page %d of %s: %w", index + 1, record.Path, blocks.error()));
    }
    // A page without text is kept as an empty one, since the number of pages tells where to go on.
    record.Pages.push_back(NewPage(image->Bounds(), *blocks));
    // Without this the next page would be read from this page's image.
    image.reset();
    again = false;
    ++index;
    const auto done = static_cast<int64_t>(record.Pages.size());
    if (done % kSaveEvery == 0) QUORL_RETURN_IF_ERROR(WriteRecord(ctx, store, record));
    task.CompletedCount = done;
    QUORL_RETURN_IF_ERROR(host_.Queue->ReportTask(ctx, task));
    // Others wait: give the turn back and queue behind them, so that short
    // work does not wait for every page of a long scan.
    if (done < count && turn->WatchWaiting().Fired()) QUORL_RETURN_IF_ERROR(giveWay());
  }

  QUORL_ASSIGN_OR_RETURN(note::VersionText text, record.GetText());
  const std::string record_name = progress::GetRecordName(record.Path);
  // Nothing is put up for a text without content; IsEmpty lets Run say so on the task.
  if (IsBlank(text.Text())) {
    QUORL_RETURN_IF_ERROR(store.Delete(ctx, record_name));
    return Outcome{record.PageCount, true};
  }
  const std::string file = progress::GetVersionName(record.Path);
  // The text is written before PutVersion names its file, and the record is deleted last. If
  // PutVersion fails for a file of 16 pages, saved at the 16th, the next run reads no page and
  // only writes the text again.
  QUORL_RETURN_IF_ERROR(host::WriteText(ctx, store, file, text.GetSegments()));
  auto put = texts.PutVersion(ctx, host::TextPut{.Path = record.Path,
                                                 .Key = std::string(kVersionKey),
                                                 .Source = {},
                                                 .SourceProperty = {},
                                                 .Kind = host::TextKind(kVersionKey),
                                                 .InputHash = record.InputHash,
                                                 .File = file});
  if (!put) return base::Fail(base::Errorf("report the recognition of %s: %w", record.Path, put.error()));
  QUORL_RETURN_IF_ERROR(store.Delete(ctx, record_name));
  return Outcome{record.PageCount, false};
}

Launcher::Launcher(Recognition& recognitions, std::string plugin_id)
    : recognitions_(recognitions), plugin_id_(std::move(plugin_id)) {}

Launcher::~Launcher() { Close(); }

base::Result<Creation> Launcher::Create(const base::Context& ctx, const std::string& vault, const std::string& path) {
  return CreateRun(ctx, vault, path, true);
}

base::Result<Creation> Launcher::CreateInBackground(const base::Context& ctx, const std::string& vault,
                                                    const std::string& path) {
  return CreateRun(ctx, vault, path, false);
}

// Answers "running" for a run under way, "done" when the live text already comes from a
// recognition, and else what Start gives. That is "running" too if another call started the file
// after the check here.
base::Result<Creation> Launcher::CreateRun(const base::Context& ctx, const std::string& vault,
                                           const std::string& path, bool is_user_started) {
  // The task ID below is built from the name as given, so an empty one cannot stand for the shown
  // vault.
  if (vault.empty()) return base::Fail(base::NewError("the call names no vault"));
  if (path.empty()) return base::Fail(base::NewError("path required"));
  auto stat = recognitions_.StatFile(ctx, vault, path);
  if (!stat) {
    if (base::Is(stat.error(), host::domain::ErrNotFound())) {
      return base::Fail(base::Errorf("%s: %w", path, ErrFileNotFound()));
    }
    return base::Fail(base::Errorf("find %s: %w", path, stat.error()));
  }
  Creation c{.TaskID = TaskID(vault, path), .Path = path, .State = "running", .Version = ""};
  QUORL_ASSIGN_OR_RETURN(bool running, recognitions_.IsRunning(ctx, vault, path));
  if (running) return c;
  QUORL_ASSIGN_OR_RETURN(auto live, recognitions_.FindLiveDerivedVersion(ctx, vault, path, plugin_id_));
  if (live) {
    c.State = "done";
    c.Version = live->PluginID + "/" + live->Key;
    return c;
  }
  QUORL_ASSIGN_OR_RETURN(c.State, Start(ctx, vault, path, is_user_started));
  return c;
}

// Works on the shown vault and, unlike CreateRun, does not look for a finished text, so a file can
// be recognised again. A run under way is an error here, not a state.
base::Result<void> Launcher::StartFile(const base::Context& ctx, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(std::string vault, GetShownVaultID(ctx));
  QUORL_RETURN_IF_ERROR(recognitions_.StatFile(ctx, vault, path));
  QUORL_ASSIGN_OR_RETURN(std::string state, Start(ctx, vault, path, true));
  if (state == "running") return base::Fail(base::Errorf("%s: %w", path, ErrAlreadyRunning()));
  return base::Ok();
}

base::Result<bool> Launcher::IsRunning(const base::Context& ctx, const std::string& vault, const std::string& path) {
  return recognitions_.IsRunning(ctx, vault, path);
}

base::Result<std::string> Launcher::GetShownVaultID(const base::Context& ctx) {
  return recognitions_.GetVaultID(ctx, "");
}

// Gives the run a context that outlives the request and keeps its cancel in running_ for Close.
// The lock is held throughout, so Close cannot come between the start and the entry and miss the
// run.
base::Result<std::string> Launcher::Start(const base::Context& ctx, const std::string& vault,
                                          const std::string& path, bool is_user_started) {
  std::lock_guard lock(mu_);
  if (is_closed_) return base::Fail(ErrStopping());
  auto [run_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  auto started = recognitions_.Start(run_ctx, vault, path, is_user_started);
  if (!started || !started->IsStarted) {
    cancel();
    if (!started) return base::Fail(started.error());
    return std::string("running");
  }
  // Tells runs of one file apart. A run frees its key before its waiter wakes, so a second run may
  // already have replaced the entry; the waiter of run 1 then leaves the entry of run 2 alone.
  const uint64_t id = ++next_id_;
  running_[started->Key] = Hook{id, cancel};
  waiters_.Go([this, ended = started->Ended, key = started->Key, id, cancel](const base::Context&) {
    (void)ended.Wait(base::Context::Background());
    cancel();
    std::lock_guard lock(mu_);
    if (auto it = running_.find(key); it != running_.end() && it->second.ID == id) running_.erase(it);
  });
  return std::string("started");
}

void Launcher::Close() {
  {
    std::lock_guard lock(mu_);
    is_closed_ = true;
    for (auto& [key, hook] : running_) hook.Cancel();
  }
  // Called without the lock, since a waiter needs mu_ to remove its entry.
  waiters_.Close();
}

}  // namespace quorl::plugins::engines_ocr::backend::usecase::recognition
