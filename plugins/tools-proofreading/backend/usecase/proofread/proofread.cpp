/*
 * Corrects texts with a model and either stores the result or hands it back. Proofread wraps Run
 * in a task the user can follow; Run finds the source version, waits for a turn in the queue,
 * corrects timed text as speech and other text page by page, then writes a new version.
 * CorrectText serves a typed note and stores nothing. All of them ask through AskBatches, and
 * corrections refer to lines by numbers that start at 1. Speech is worked through in windows, each
 * telling where the next one starts.
 */
#include "tools-proofreading/backend/usecase/proofread/proofread.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/format.h"
#include "base/hash.h"
#include "plugin/sdk/host/domain/errors.h"
#include "tools-proofreading/backend/usecase/proofread/prompts.h"

namespace quorl::plugins::tools_proofreading::backend::usecase::proofread {

// The answer when no version was asked for and the listing has no live one among its versions.
QUORL_DEFINE_ERROR(ErrNoText, kNotFound, "the file has no text to proofread")

namespace {

// A note's text asked of the model batch by batch: a larger one is refused
// rather than held and sent on for as long as it lasts.
constexpr size_t kMaxCorrectTextBytes = 1 << 20;
// Exactly 1,048,576 bytes still pass; the check refuses only what is larger.
QUORL_DEFINE_ERROR(ErrTextTooLarge, kInvalidArgument, "the text to proofread is larger than 1 MiB")

namespace host = plugin::sdk::host;
namespace numbered = domain::numbered;
using numbered::Answer;
using numbered::Batch;
using numbered::Line;
using shared::note::domain::TextSegment;

// Used for pages and notes when the settings give no positive bound. Speech passes a bound of 0
// instead and never takes this value.
constexpr double kDefaultScanBound = 0.3;

// Without a wanted id the live version is taken. A wanted id that is not listed fails as not found
// and names that id, so the caller can tell it from a file without text.
base::Result<TextVersion> FindSource(const base::Context& ctx, const Texts& texts, std::string_view path,
                                     const TextVersionID& wanted) {
  QUORL_ASSIGN_OR_RETURN(host::TextListing listing, texts.ListVersions(ctx, path));
  const TextVersionID id = wanted.empty() ? listing.Live : wanted;
  for (const TextVersion& v : listing.Versions) {
    if (!id.empty() && v.GetID() == id) return v;
  }
  if (!wanted.empty()) {
    return base::Fail(base::Errorf("%s of %s: %w", wanted.str(), path, host::domain::ErrNotFound()));
  }
  return base::Fail(base::Errorf("%s: %w", path, ErrNoText()));
}

// Collects all pages of a version in order. One failed page fails the whole read, so a partly read
// text is never corrected.
base::Result<std::vector<TextSegment>> ReadParts(const base::Context& ctx, const Texts& texts,
                                                 const TextVersion& version) {
  std::vector<TextSegment> out;
  std::string cursor;
  while (true) {
    QUORL_ASSIGN_OR_RETURN(host::TextPage page, texts.ReadText(ctx, version.Path, version.GetID(), cursor));
    for (TextSegment& s : page.Segments) out.push_back(std::move(s));
    // A cursor that comes back unchanged would fetch the same page forever, so it ends the loop
    // just like an empty one.
    if (page.NextCursor.empty() || page.NextCursor == cursor) break;
    cursor = std::move(page.NextCursor);
  }
  return out;
}

std::vector<Line> NonEmptyLines(const std::vector<Line>& lines) {
  std::vector<Line> out;
  for (const Line& l : lines) {
    if (!l.Text.empty()) out.push_back(l);
  }
  return out;
}

}  // namespace

// The key depends on the source id alone, so proofreading the same version again gives the same
// key and the same file name.
std::string MakeKey(const TextVersionID& source) {
  return "proofread-" + base::Sha256Hex(source.view()).substr(0, 16);
}

// Takes the last part of the path: "a/talk.mp3" gives "talk.mp3", "a/b/" gives "b", "///" gives
// "/" and an empty path gives ".".
std::string GetTaskTitle(std::string_view path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string_view base;
  if (p.empty()) {
    base = ".";
  } else if (p == "/") {
    base = "/";
  } else {
    const size_t slash = p.rfind('/');
    base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  }
  return "Proofreading " + std::string(base);
}

Proofreading::Proofreading(Host host, AskModel ask, std::function<domain::settings::Config()> getConfig)
    : host_(std::move(host)), ask_(std::move(ask)), getConfig_(std::move(getConfig)) {}

base::Result<ProofreadResult> Proofreading::Proofread(const base::Context& ctx, const VaultID& vault,
                                                      std::string_view path, const TextVersionID& version) const {
  // The id comes from the path alone, so runs on the same path report under one task, whichever
  // version they read.
  host::Task task{.ID = "proofread:" + std::string(path),
                  .Title = GetTaskTitle(path),
                  .Detail = std::string(path),
                  .IsUserStarted = true};
  auto result = Run(ctx, vault, path, version, task);
  // The task's last word goes out even when the caller has gone.
  const base::Context detached = base::WithoutCancel(ctx);
  // Only a failure that was not a cancellation is reported and left standing with its reason.
  // Success and cancellation both go on to finish the task.
  if (!result && !ctx.Done()) {
    task.FailureReason = result.error().Message();
    if (auto reported = host_.Queue->ReportTask(detached, task); !reported) {
      return base::Fail(base::Join({result.error(), reported.error()}));
    }
    return result;
  }
  auto finished = host_.Queue->FinishTask(detached, task.ID);
  // A failure to finish the task matters only after a good run; otherwise the run's own error is
  // the one to return.
  if (result && !finished) return base::Fail(finished.error());
  return result;
}

// Fills the task's counts through the reference as it goes, so Proofread reports a failure with
// the progress reached so far.
base::Result<ProofreadResult> Proofreading::Run(const base::Context& ctx, const VaultID& vault,
                                                std::string_view path, const TextVersionID& version,
                                                host::Task& task) const {
  std::unique_ptr<host::StoreWriter> store = host_.Store(vault);
  std::unique_ptr<Texts> texts = host_.Texts(vault);
  QUORL_ASSIGN_OR_RETURN(TextVersion source, FindSource(ctx, *texts, path, version));
  const TextVersionID sourceID = source.GetID();
  auto segments = ReadParts(ctx, *texts, source);
  if (!segments) {
    return base::Fail(base::Errorf("read %s of %s: %w", sourceID.str(), path, segments.error()));
  }
  // The source is read before queuing, so a missing text fails without waiting for a turn. The
  // turn is held through the model calls and the writing.
  auto turn = host_.Queue->EnqueueWork(ctx, host::Work{.IsUserStarted = true, .OnWaiting = nullptr});
  if (!turn) return base::Fail(base::Errorf("wait for a turn to proofread %s: %w", path, turn.error()));

  // The macros inside return early on errors. Within a lambda they leave only the lambda, so the
  // release below runs on every outcome.
  auto corrected = [&]() -> base::Result<ProofreadResult> {
    const std::vector<Line> lines = numbered::ReadLines(*segments);
    task.TotalCount = static_cast<int64_t>(lines.size());
    task.CompletedCount = 0;
    QUORL_RETURN_IF_ERROR(Report(ctx, task));
    QUORL_ASSIGN_OR_RETURN(Corrected found, numbered::IsTimed(*segments) ? CorrectSpeech(ctx, lines, task)
                                                                          : CorrectScan(ctx, *segments, lines, task));
    std::stable_sort(found.Lines.begin(), found.Lines.end(),
                     [](const Line& a, const Line& b) { return a.Number < b.Number; });
    const std::vector<TextSegment> written = numbered::ApplyCorrections(*segments, found.Lines);
    const std::string key = MakeKey(sourceID);
    const std::string file = key + ".jsonl";
    // The file is written before PutVersion names it, so a version is never put for a file whose
    // writing failed.
    QUORL_RETURN_IF_ERROR(host::WriteText(ctx, *store, file, written));
    auto put = texts->PutVersion(ctx, host::TextPut{.Path = std::string(path),
                                                    .Key = key,
                                                    .Source = sourceID,
                                                    .SourceProperty = {},
                                                    .Kind = shared::note::domain::TextKind("proofreading"),
                                                    .InputHash = source.TextHash,
                                                    .File = file});
    if (!put) return base::Fail(base::Errorf("report the proofreading of %s: %w", path, put.error()));
    ProofreadResult out{.LineCount = static_cast<int64_t>(lines.size()),
                        .CorrectedCount = 0,
                        .UnansweredCount = found.Unanswered,
                        .Version = std::move(*put)};
    // Runs never overlap, so each correction that names a segment was applied.
    for (const Line& l : found.Lines) {
      // A run such as 12-14 is one entry and counts once, so this can be lower than the number of
      // lines that changed.
      if (l.Number >= 1 && l.Number <= out.LineCount) ++out.CorrectedCount;
    }
    return out;
  }();
  auto released = (*turn)->Release();
  // A failed release fails the run even when the new version was already put. If both failed, both
  // errors are kept.
  if (!released) {
    if (!corrected) return base::Fail(base::Join({corrected.error(), released.error()}));
    return base::Fail(released.error());
  }
  return corrected;
}

namespace {

// Gives one more item than there are line feeds: "a\nb\n" becomes "a", "b" and "", and an empty
// text becomes one empty line. Carriage returns stay on their lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Any indentation is allowed, and what follows the marks is ignored, so "```cpp" counts as well. A
// blank line is no fence.
bool IsFence(std::string_view line) {
  const size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  line.remove_prefix(at);
  return line.starts_with("```") || line.starts_with("~~~");
}

// The corrected text in the place of the line's own, its indentation and
// trailing blanks (a hard break) kept.
std::string InPlace(std::string_view original, std::string_view corrected) {
  // For "  teh cat  " and the correction "the cat" the result is "  the cat  ". An original of
  // blanks only has no text to replace, so the correction is returned as it is.
  const size_t first = original.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::string(corrected);
  const size_t last = original.find_last_not_of(" \t\r");
  return std::string(original.substr(0, first)) + std::string(corrected) + std::string(original.substr(last + 1));
}

}  // namespace

// Returns only lines that really change, in ascending order, each as a full replacement for the
// note's own line. The size is checked first, before the text is split or the model is asked.
base::Result<TextCorrections> Proofreading::CorrectText(const base::Context& ctx, std::string_view text) const {
  if (text.size() > kMaxCorrectTextBytes) return base::Fail(ErrTextTooLarge());
  const std::vector<std::string> raw = SplitLines(text);
  std::vector<TextSegment> segments;
  segments.reserve(raw.size());
  // One segment for each line keeps the numbering aligned: line n of the note is raw[n - 1], which
  // the lookups at the end rely on.
  for (const std::string& r : raw) segments.push_back(TextSegment{.Text = r, .Heading = "", .Selector = {}});
  const std::vector<Line> lines = numbered::ReadLines(segments);
  const domain::settings::Config config = getConfig_();
  const double bound = config.MaxEditDistance > 0 ? config.MaxEditDistance : kDefaultScanBound;
  // Cast as it is, a negative BatchSize would become a huge size and put the whole note into one
  // batch; the floor of 1 prevents that.
  const size_t size = static_cast<size_t>(std::max<int64_t>(config.BatchSize, 1));
  std::vector<Batch> batches;
  bool inFence = false;
  for (const Line& l : lines) {
    // A fence line flips the state and is itself left out. A fence that is never closed keeps the
    // rest of the note from the model.
    if (IsFence(l.Text)) {
      inFence = !inFence;
      continue;
    }
    if (inFence || l.Text.empty()) continue;
    if (batches.empty() || batches.back().Lines.size() >= size) {
      batches.push_back(Batch{.Number = static_cast<int64_t>(batches.size()) + 1, .Lines = {}, .IsJoinable = false, .Context = ""});
    }
    batches.back().Lines.push_back(l);
  }
  TextCorrections out{.LineCount = static_cast<int64_t>(lines.size()), .Lines = {}, .UnansweredCount = 0};
  QUORL_ASSIGN_OR_RETURN(std::vector<Answer> answers, AskBatches(ctx, batches, GetNotePrompt(), bound));
  std::vector<Line> accepted;
  for (const Answer& a : answers) {
    if (!a.IsAnswer) ++out.UnansweredCount;
    accepted.insert(accepted.end(), a.Lines.begin(), a.Lines.end());
  }
  std::stable_sort(accepted.begin(), accepted.end(), [](const Line& a, const Line& b) { return a.Number < b.Number; });
  for (const Line& c : accepted) {
    // The number is used as an index right below, so one outside the note has to be dropped first.
    if (c.Number < 1 || c.Number > out.LineCount) continue;
    const Line& was = lines[static_cast<size_t>(c.Number - 1)];
    // A line answered as it was read is no correction.
    if (c.Text == was.Text) continue;
    out.Lines.push_back(LineCorrection{.Number = c.Number, .Text = InPlace(raw[static_cast<size_t>(c.Number - 1)], c.Text)});
  }
  return out;
}

base::Result<void> Proofreading::Report(const base::Context& ctx, const host::Task& task) const {
  return host_.Queue->ReportTask(ctx, task);
}

base::Result<Proofreading::Corrected> Proofreading::CorrectScan(const base::Context& ctx,
                                                                const std::vector<TextSegment>& segments,
                                                                const std::vector<Line>& lines,
                                                                host::Task& task) const {
  // Read once for the run, so a change of settings halfway does not treat later pages differently.
  const domain::settings::Config config = getConfig_();
  const double bound = config.MaxEditDistance > 0 ? config.MaxEditDistance : kDefaultScanBound;
  Corrected out;
  for (const Batch& batch : numbered::ReadPages(segments, lines)) {
    // One page per call lets progress be reported after each. An error on a page drops the
    // corrections gathered so far, and nothing is written.
    QUORL_ASSIGN_OR_RETURN(std::vector<Answer> answers, AskBatches(ctx, {batch}, GetPagesPrompt(), bound));
    for (Answer& a : answers) {
      if (!a.IsAnswer) ++out.Unanswered;
      std::stable_sort(a.Lines.begin(), a.Lines.end(),
                       [](const Line& x, const Line& y) { return x.Number < y.Number; });
      out.Lines.insert(out.Lines.end(), a.Lines.begin(), a.Lines.end());
    }
    task.CompletedCount = batch.Last();
    QUORL_RETURN_IF_ERROR(Report(ctx, task));
  }
  return out;
}

base::Result<Proofreading::Corrected> Proofreading::CorrectSpeech(const base::Context& ctx,
                                                                  const std::vector<Line>& lines,
                                                                  host::Task& task) const {
  const domain::settings::Config config = getConfig_();
  // Made once from the whole text, so every window and batch is told the same opening and
  // recurring words.
  const std::string description = numbered::DescribeSpeech(NonEmptyLines(lines));
  Corrected out;
  int64_t from = 1;
  while (true) {
    QUORL_ASSIGN_OR_RETURN(Window window, ProofreadSpeech(ctx, lines, config, from, description));
    int64_t next = window.Reached;
    for (const Line& c : window.Lines) {
      // A correction that starts at or after the reached line is left to the next window, which
      // asks for that line again. One that starts earlier is kept whole and pushes the next start
      // past its end: with 90 reached, a run 88-91 moves it to 92, so no line is corrected twice.
      if (!window.IsDone && c.Number >= window.Reached) continue;
      next = std::max(next, c.GetLastNumber() + 1);
      out.Lines.push_back(c);
    }
    // The next start may lie past the text, so progress is capped at the line count.
    task.CompletedCount = std::min(static_cast<int64_t>(lines.size()), next - 1);
    QUORL_RETURN_IF_ERROR(Report(ctx, task));
    out.Unanswered += window.Unanswered;
    // A window that did not move past its own start would be asked again without end, so that
    // stops the loop too.
    if (window.IsDone || next <= from) break;
    from = next;
  }
  return out;
}

// Corrects one window beginning at the first non-empty line numbered from or later. lo, hi and
// index are positions in kept, while from and Reached are line numbers; mixing the two goes wrong
// as soon as the text has an empty line.
base::Result<Proofreading::Window> Proofreading::ProofreadSpeech(const base::Context& ctx,
                                                                 const std::vector<Line>& lines,
                                                                 const domain::settings::Config& config, int64_t from,
                                                                 const std::string& description) const {
  const std::vector<Line> kept = NonEmptyLines(lines);
  const auto count = static_cast<int64_t>(kept.size());
  int64_t lo = 0;
  while (lo < count && kept[static_cast<size_t>(lo)].Number < from) ++lo;
  Window out;
  // Nothing but empty lines is left, so the window is done without asking the model.
  if (lo == count) {
    out.Reached = from;
    out.IsDone = true;
    return out;
  }
  // The settings take any positive integer: a span past the text is the rest.
  int64_t span = 0;
  // A window covers BatchSize times InFlight lines: 40 and 4 give 160. An overflowing product is
  // set to the largest value, which then means the rest of the text.
  if (__builtin_mul_overflow(config.BatchSize, config.InFlight, &span)) span = INT64_MAX;
  // Comparing with count - lo rather than adding first keeps lo + span from overflowing. A span
  // below 1 also takes the rest.
  const int64_t hi = span < 1 || span >= count - lo ? count : lo + span;
  const std::vector<Line> window(kept.begin() + lo, kept.begin() + hi);

  auto withContext = [&](std::vector<Batch> batches) {
    for (Batch& b : batches) b.Context = description;
    return batches;
  };
  QUORL_ASSIGN_OR_RETURN(
      std::vector<Answer> answers,
      AskBatches(ctx, withContext(numbered::SpeechBatches(window, config.BatchSize, config.Overlap)),
                 GetSpeechPrompt(), 0));
  // The second pass is cut from what the first one found reaching, so the first answers must be
  // gathered before it is asked. The answers of both passes are then gathered together.
  const numbered::Gathered firstPass = numbered::GatherAnswers(answers);
  QUORL_ASSIGN_OR_RETURN(
      std::vector<Answer> cut,
      AskBatches(ctx,
                 withContext(numbered::CutBatches(window, config.BatchSize, config.Overlap, firstPass.Reaching)),
                 GetSpeechPrompt(), 0));
  answers.insert(answers.end(), cut.begin(), cut.end());
  for (const Answer& a : answers) {
    if (!a.IsAnswer) ++out.Unanswered;
  }
  out.Lines = numbered::SortLines(numbered::GatherAnswers(answers).Lines);

  if (hi == count) {
    out.Reached = kept.back().Number + 1;
    out.IsDone = true;
    return out;
  }
  const int64_t overlap = std::max<int64_t>(config.Overlap, 0);
  // The next window steps back by the overlap: with hi at 160 and an overlap of 10 it starts at
  // position 150. It is at least lo + 1, so an overlap as large as the window still moves forward.
  int64_t index = std::max(hi - overlap, lo + 1);
  const int64_t windowLast = window.back().Number;
  for (const Answer& a : answers) {
    // Only a batch that ends where the window ends can have been cut short by the window's edge;
    // inner edges are left to the second pass.
    if (a.Batch.Last() != windowLast) continue;
    for (int64_t first : a.Reaching) {
      int64_t at = lo + 1;
      while (at < hi && kept[static_cast<size_t>(at)].Number < first) ++at;
      // Moves the next start back to where a reaching answer begins, so the next window sees it
      // from its first line. If that is position 145, it beats the 150 from the overlap, but it
      // never falls to lo or before.
      index = std::min(index, std::max(at, lo + 1));
    }
  }
  out.Reached = kept[static_cast<size_t>(index)].Number;
  return out;
}

// Asks one batch after another and returns the answers in batch order. The first failed call ends
// it and drops the earlier answers, while a reply without a usable answer is kept, so that callers
// can count it as unanswered.
base::Result<std::vector<Answer>> Proofreading::AskBatches(const base::Context& ctx,
                                                           const std::vector<Batch>& batches,
                                                           std::string_view system, double bound) const {
  std::vector<Answer> out;
  out.reserve(batches.size());
  for (const Batch& batch : batches) {
    QUORL_ASSIGN_OR_RETURN(std::string reply, ask_(ctx, system, numbered::BuildPrompt(batch)));
    out.push_back(numbered::ReadAnswer(batch, reply, bound));
  }
  return out;
}

}  // namespace quorl::plugins::tools_proofreading::backend::usecase::proofread
