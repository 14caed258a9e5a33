/*
 * Runs the stages of a vault reading and adds to each error which vault or file it concerns.
 * Execute chains the scan, text and vector stages, while IndexTexts, MakeVectors and CutOne each
 * run a single stage for callers that bring their own progress and skip tests. The object holds no
 * state between calls beyond its shared stages.
 */
#include "core/kernel/usecase/indexing/reading.h"

#include "base/format.h"

namespace quorl::core::kernel::usecase::indexing {

ReadOutcome ReadWholeVault::Execute(const base::Context& ctx, const Vault& vault) const {
  ReadOutcome out;
  ScanOutcome scanned = Notes->ScanWithProgress(ctx, vault, {});
  // Copied before the error check, so a scan that failed part way still hands back its counts.
  out.Value.Notes = scanned.Value;
  if (scanned.Err) {
    out.Err = base::Errorf("reading the notes of %s: %w", vault.Name, scanned.Err);
    return out;
  }
  IndexOutcome texts = IndexTexts(ctx, vault, {}, {});
  out.Value.Texts = texts.Value;
  // Both conditions matter: with ctx done the vectors could not run either, while a text error
  // alone waits in texts.Err for the join below.
  if (texts.Err && ctx.Done()) {
    out.Err = texts.Err;
    return out;
  }
  EmbedOutcome vectors = MakeVectors(ctx, vault, {}, {});
  out.Value.Vectors = vectors.Value;
  out.Err = base::Join({texts.Err, vectors.Err});
  return out;
}

IndexOutcome ReadWholeVault::IndexTexts(const base::Context& ctx, const Vault& vault,
                                        const port::vaultport::IndexProgressFunc& progress,
                                        const port::vaultport::SkipPath& skip) const {
  IndexOutcome out = Texts->IndexWithProgress(ctx, vault, progress, skip);
  // Wrapping with %w keeps the cause findable, so the worker can still tell a cancellation from a
  // failure.
  if (out.Err) out.Err = base::Errorf("indexing the file texts of %s: %w", vault.Name, out.Err);
  return out;
}

EmbedOutcome ReadWholeVault::MakeVectors(const base::Context& ctx, const Vault& vault,
                                         const port::vaultport::EmbedProgressFunc& progress,
                                         const port::vaultport::SkipChunk& skip) const {
  EmbedOutcome out = Vectors->EmbedWithProgress(ctx, vault, progress, skip);
  if (out.Err) out.Err = base::Errorf("embedding %s: %w", vault.Name, out.Err);
  return out;
}

IndexOutcome ReadWholeVault::CutOne(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  IndexOutcome out = Texts->IndexOne(ctx, vault, path);
  if (out.Err) out.Err = base::Errorf("cutting %s: %w", path, out.Err);
  return out;
}

}  // namespace quorl::core::kernel::usecase::indexing
