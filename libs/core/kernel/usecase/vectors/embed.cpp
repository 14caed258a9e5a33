/*
 * Fills in missing vectors through three concurrent stages joined by two bounded queues: one task
 * lists chunks, reads their texts and prepares batches, a pool of workers asks the source for
 * vectors, and one task saves them. The first two stages close the queue they feed when they
 * finish, and the next stage takes that as its normal end. The counts lie in one result, which the
 * stages and the tracker share under one mutex. The index claim is taken before the vault is
 * opened and released after the stages have been waited for.
 */
#include "core/kernel/usecase/vectors/embed.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/format.h"
#include "base/hash.h"
#include "base/task_group.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/vectors/batches.h"
#include "core/kernel/usecase/vectors/tracker.h"

namespace quorl::core::kernel::usecase::vectors {

namespace {

using shared::note::domain::Vault;

// A chunk's text hash, as the index lists it, when it is a SHA-256: the
// text read now must have it, or the vector would be stored under a text it
// was not made from.
bool HashMatches(const SearchResult& chunk, std::string_view text) {
  // A hash in another form cannot be compared and passes as a match. 64 hex digits are the 32
  // bytes of a SHA-256; another length, or 64 characters that do not decode, skips the check.
  if (chunk.ChunkHash.size() != 64) return true;
  auto raw = base::HexDecode(chunk.ChunkHash);
  if (!raw) return true;
  const auto digest = base::Sha256Raw(text);
  // The cast matters where char is signed: the byte 0xE3 would read as -29 there and never equal
  // 227. Passing both ends makes a difference in length a mismatch too.
  return std::equal(digest.begin(), digest.end(), raw->begin(), raw->end(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// What the producing and the storing task share during one run. Its references borrow arguments
// and locals of EmbedWithProgress, so it must not outlive that call. The cache is used by the
// producing task alone and needs no lock.
struct Run {
  const EmbedPorts& ports;
  const Vault& vault;
  const Description model;
  const Place place;
  const int64_t batch_characters;
  const SkipChunk& skip;
  EmbedResult& res;
  std::mutex& mu;
  Tracker& tracker;
  TextCache cache;

  // Adds to one counter without sending a report; the new number shows in the next one. It takes
  // mu itself, so a caller must not hold it already.
  void Count(int64_t EmbedResult::* field, int64_t n = 1) {
    std::lock_guard lock(mu);
    res.*field += n;
  }

  base::Result<void> Produce(const base::Context& ctx, base::BoundedQueue<PreparedBatch>& prepared) {
    domain::vector::ChunkCursor cursor;
    while (true) {
      // A page whose chunks are all skipped pushes nothing, so without this check such pages would
      // go by without noticing a cancellation.
      if (ctx.Done()) return base::Fail(ctx.Err());
      auto page = ports.chunks->GetUnembeddedChunks(ctx, vault.ID, place.Recipe, kPageSize, cursor);
      if (!page) return base::Fail(base::Errorf("pending vectors from %s: %w", model.String(), page.error()));
      if (page->Chunks.empty()) return base::Ok();
      const int64_t size = static_cast<int64_t>(page->Chunks.size());
      if (page->Next == cursor) {
        return base::Fail(base::Errorf("pending vectors from %s do not continue past %d chunks", model.String(), size));
      }
      Count(&EmbedResult::Pending, size);

      std::vector<SearchResult> chunks;
      std::vector<std::string> texts;
      QUORL_RETURN_IF_ERROR(Read(ctx, std::move(page->Chunks), chunks, texts));
      SortBySource(chunks, texts);
      for (const auto& [first, last] : SplitBatches(texts, batch_characters)) {
        std::vector<SearchResult> group(std::make_move_iterator(chunks.begin() + first),
                                        std::make_move_iterator(chunks.begin() + last));
        std::vector<std::string> group_texts(std::make_move_iterator(texts.begin() + first),
                                             std::make_move_iterator(texts.begin() + last));
        QUORL_ASSIGN_OR_RETURN(PreparedBatch batch,
                               PrepareBatch(ctx, *ports.vectors, model, place, std::move(group), std::move(group_texts)));
        // The batch enters the tracker before it is pushed, because a worker and Store may finish
        // it at once and Store then calls Leave with this id. If the push fails, Withdraw takes
        // the entry back.
        batch.id = tracker.Enter(batch.sources);
        tracker.Publish(nullptr);
        const uint64_t id = batch.id;
        auto pushed = prepared.Push(ctx, std::move(batch));
        if (!pushed) {
          tracker.Withdraw(id);
          return base::Fail(ctx.Done() ? ctx.Err() : pushed.error());
        }
      }
      // Skipped, vanished and displaced chunks still lack a vector, so the walk has to move on by
      // cursor; listing from the start again would return them without end.
      cursor = page->Next;
    }
  }

  base::Result<void> Read(const base::Context& ctx, std::vector<SearchResult> page, std::vector<SearchResult>& kept,
                          std::vector<std::string>& texts) {
    bool first = true;
    for (SearchResult& c : page) {
      if (skip && skip(c.Path, c.FileHash)) {
        Count(&EmbedResult::Skipped);
        continue;
      }
      if (first) {
        tracker.PublishNext(c.Path);
        first = false;
      }
      QUORL_ASSIGN_OR_RETURN(std::optional<std::string_view> text, cache.TextOf(ctx, c.Path, c.VersionID));
      if (!text) {
        Count(&EmbedResult::Vanished);
        continue;
      }
      // Checked before substr, which throws for a start past the end and silently shortens a
      // length that is too long. A chunk at 11 of length 11 in a text of 11 bytes ends at 22 and
      // counts as displaced.
      if (c.Start < 0 || c.Length <= 0 || c.Start + c.Length > static_cast<int64_t>(text->size())) {
        Count(&EmbedResult::Displaced);
        continue;
      }
      std::string_view bytes = text->substr(static_cast<size_t>(c.Start), static_cast<size_t>(c.Length));
      // The file may have changed since it was cut; its vector would then
      // be kept under the old text's hash.
      if (!HashMatches(c, bytes)) {
        Count(&EmbedResult::Displaced);
        continue;
      }
      texts.emplace_back(bytes);
      kept.push_back(std::move(c));
    }
    return base::Ok();
  }

  base::Result<void> Store(const base::Context& ctx, base::BoundedQueue<CompletedBatch>& completed) {
    while (true) {
      auto batch = completed.Pop(ctx);
      if (!batch) {
        if (base::Is(batch.error(), base::ErrQueueClosed())) return base::Ok();
        return base::Fail(batch.error());
      }
      const int64_t n = static_cast<int64_t>(batch->vectors.size());
      if (n > 0) {
        auto saved = ports.vectors->SaveVectors(ctx, batch->vectors);
        if (!saved) return base::Fail(base::Errorf("write %d vectors: %w", n, saved.error()));
      }
      // Leaving follows the save and precedes the report, so a report counts only written vectors
      // and no longer holds this batch as active. Embedded includes the reused ones: two vectors
      // written, one of them reused, add 2 and 1.
      tracker.Leave(batch->id);
      const int64_t reused = batch->reused;
      tracker.Publish([n, reused](EmbedResult& r) {
        r.Embedded += n;
        r.Reused += reused;
      });
    }
  }
};

// The loop of one worker. Several share both queues, so batches may complete in another order than
// they were prepared, and Store goes by batch id. It leaves completed open, since other workers
// may still be pushing.
base::Result<void> Infer(const base::Context& ctx, domain::searchsource::Source& source,
                         base::BoundedQueue<PreparedBatch>& prepared, base::BoundedQueue<CompletedBatch>& completed) {
  while (true) {
    auto batch = prepared.Pop(ctx);
    if (!batch) {
      if (base::Is(batch.error(), base::ErrQueueClosed())) return base::Ok();
      return base::Fail(batch.error());
    }
    QUORL_ASSIGN_OR_RETURN(CompletedBatch done, InferBatch(ctx, source, *batch));
    auto pushed = completed.Push(ctx, std::move(done));
    if (!pushed) return base::Fail(ctx.Done() ? ctx.Err() : pushed.error());
  }
}

}  // namespace

int64_t QueueCapacity(int64_t workers) { return std::max<int64_t>(4, 2 * workers); }

int64_t Embed::Workers(const Description& description) const {
  if (concurrency_ > 0) return concurrency_;
  if (description.Concurrency > 0) return description.Concurrency;
  return 1;
}

EmbedOutcome Embed::Execute(const base::Context& ctx, const Vault& vault) const {
  return EmbedWithProgress(ctx, vault, nullptr, nullptr);
}

EmbedOutcome Embed::EmbedWithProgress(const base::Context& caller, const Vault& vault,
                                      const EmbedProgressFunc& progress, const SkipChunk& skip) const {
  // The plugin that serves the source counts the run's calls under this name.
  const base::Context ctx = domain::plugin::WithCaller(caller, domain::plugin::Caller{"Indexing", "", ""});
  EmbedOutcome out;
  const Description model = ports_.source ? ports_.source->Describe() : Description{};
  if (!model.IsDescribed()) return out;

  auto release = ports_.claim->ClaimIndex(ctx);
  if (!release) {
    if (base::Is(release.error(), domain::vault::ErrClaimed())) {
      out.Value.IsBusy = true;
      return out;
    }
    out.Err = release.error();
    return out;
  }
  // The claim ends with the run, on every path.
  auto finish = [&](base::Error err) {
    auto released = release->Release();
    // A failed release fails the run even when the stages succeeded, and otherwise stands beside
    // their error.
    out.Err = base::Join({std::move(err), base::ErrorOf(released)});
    return out;
  };

  auto files = ports_.readers->Open(vault);
  if (!files) return finish(files.error());
  auto texts = ports_.texts->Open(vault);
  if (!texts) return finish(texts.error());

  // The description is asked again: the run's own copy is the model, the
  // count follows what the source says now.
  const int64_t workers = Workers(concurrency_ > 0 ? model : ports_.source->Describe());
  std::mutex mu;
  Tracker tracker(progress, workers, out.Value, mu);
  Run run{ports_, vault, model, Place{vault.ID, model.Recipe()}, batch_characters_, skip, out.Value, mu, tracker,
          TextCache(*files, *texts)};
  const auto capacity = static_cast<size_t>(QueueCapacity(workers));
  base::BoundedQueue<PreparedBatch> prepared(capacity);
  base::BoundedQueue<CompletedBatch> completed(capacity);

  base::Error err;
  {
    base::TaskGroup group(ctx);
    group.Go([&](const base::Context& gctx) {
      auto done = run.Produce(gctx, prepared);
      prepared.Close();
      return done;
    });
    group.Go([&](const base::Context& gctx) {
      base::Result<void> done;
      {
        // The workers get a group of their own so that completed is closed once, after the last of
        // them has ended. Closing it when the first one ends would refuse the results of the rest.
        base::TaskGroup inference(gctx);
        for (int64_t i = 0; i < workers; ++i) {
          inference.Go([&](const base::Context& wctx) { return Infer(wctx, *ports_.source, prepared, completed); });
        }
        done = inference.Wait();
      }
      completed.Close();
      return done;
    });
    group.Go([&](const base::Context& gctx) { return run.Store(gctx, completed); });
    err = base::ErrorOf(group.Wait());
  }
  // The stages stop at the caller's end with errors of their own group;
  // the caller gets its own context's error.
  if (err && ctx.Done()) err = ctx.Err();
  return finish(err);
}

}  // namespace quorl::core::kernel::usecase::vectors
