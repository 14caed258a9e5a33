/*
 * Carries chunks from source text to stored vectors. TextCache supplies the texts, SortBySource
 * and SplitBatches order and group them, PrepareBatch sorts out which vectors exist already and
 * which texts must be asked for, and InferBatch asks the source and builds one stored vector per
 * chunk. The last two are tied together by positions: hashes, asking_map and reused all follow the
 * order of the pending chunks. Chunks and texts are parallel lists throughout, so they must have
 * equal length and be reordered together.
 */
#include "core/kernel/usecase/vectors/batches.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "base/format.h"
#include "base/hash.h"
#include "base/unicode.h"
#include "core/kernel/domain/vault/errors.h"

namespace quorl::core::kernel::usecase::vectors {

base::Result<std::optional<std::string_view>> TextCache::TextOf(const base::Context& ctx, const std::string& path,
                                                                std::string_view version) {
  // One path has one source in the index, with one version at most.
  if (has_path_ && path == path_) {
    if (!found_) return std::optional<std::string_view>();
    return std::optional<std::string_view>(text_);
  }
  // The path is noted before the read, so a source that turns out to be gone is remembered as
  // well, and its remaining chunks get none without another read.
  has_path_ = true;
  path_ = path;
  text_.clear();
  found_ = false;
  base::Result<std::string> read = [&]() -> base::Result<std::string> {
    if (!version.empty()) {
      // A vault without text versions is treated like one whose version is gone: the caller gets
      // none, not a failure.
      if (!texts_) return base::Fail(port::text::ErrNoSuchText());
      QUORL_ASSIGN_OR_RETURN(shared::note::domain::VersionText t,
                             texts_->GetVersionText(ctx, path, shared::note::domain::TextVersionID(version)));
      return t.Text();
    }
    return files_->Read(ctx, path);
  }();
  if (!read) {
    const base::Error& err = read.error();
    // A missing note or version is an ordinary outcome. Other errors are failures and are returned
    // with the path in front.
    if (domain::vault::IsNoNote(err) || base::Is(err, port::text::ErrNoSuchText())) {
      return std::optional<std::string_view>();
    }
    return base::Fail(base::Errorf("read %s: %w", path, err));
  }
  text_ = std::move(*read);
  found_ = true;
  return std::optional<std::string_view>(text_);
}

void SortBySource(std::vector<SearchResult>& chunks, std::vector<std::string>& texts) {
  if (chunks.size() < 2) return;
  std::unordered_map<std::string, size_t> rank;
  std::vector<size_t> ranks(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    // rank.size() is taken before the insertion, so a new path gets the next free number and a
    // known path keeps its own. Paths b, a, b, b, a give ranks 0, 1, 0, 0, 1.
    ranks[i] = rank.try_emplace(chunks[i].Path, rank.size()).first->second;
  }
  std::vector<size_t> order(chunks.size());
  std::iota(order.begin(), order.end(), 0);
  // Positions are sorted instead of the chunks themselves, so that one order can be applied to
  // both lists. The sort must be stable to keep texts of equal length in their order.
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
    // Length here is in bytes, unlike the characters SplitBatches counts.
    return texts[a].size() < texts[b].size();
  });
  std::vector<SearchResult> c;
  std::vector<std::string> t;
  c.reserve(chunks.size());
  t.reserve(texts.size());
  for (size_t i : order) {
    // Each position occurs once in order, so no element is moved from twice.
    c.push_back(std::move(chunks[i]));
    t.push_back(std::move(texts[i]));
  }
  chunks = std::move(c);
  texts = std::move(t);
}

std::vector<std::pair<size_t, size_t>> SplitBatches(const std::vector<std::string>& texts, int64_t limit) {
  if (limit <= 0) limit = kBatchCharacters;
  std::vector<std::pair<size_t, size_t>> groups;
  size_t first = 0;
  int64_t count = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Characters are counted, not bytes, so a two-byte é counts as one.
    const int64_t n = static_cast<int64_t>(base::RuneCount(texts[i]));
    // The test on first keeps a group from being closed while empty, which lets an overlong text
    // stand alone. With limit 10, lengths 4, 4, 4 reach 8, then 12 would be too many, giving [0,
    // 2) and [2, 3).
    if (i > first && count + n > limit) {
      groups.emplace_back(first, i);
      first = i;
      count = 0;
    }
    count += n;
  }
  // Closes the group still open at the end; without texts there is none.
  if (first < texts.size()) groups.emplace_back(first, texts.size());
  return groups;
}

base::Result<PreparedBatch> PrepareBatch(const base::Context& ctx, port::vault::VectorRepository& vectors,
                                         const Description& model, const Place& place,
                                         std::vector<SearchResult> chunks, std::vector<std::string> texts) {
  PreparedBatch b;
  b.model = model;
  b.place = place;
  if (chunks.empty()) return b;
  // One slot per chunk, so positions match. A chunk with no hash, or with one that does not
  // decode, keeps an empty slot.
  b.hashes.resize(chunks.size());
  for (size_t j = 0; j < chunks.size(); ++j) {
    if (chunks[j].ChunkHash.empty()) continue;
    auto raw = base::HexDecode(chunks[j].ChunkHash);
    if (raw) b.hashes[j].assign(raw->begin(), raw->end());
  }
  auto kept = vectors.GetKeptVectors(ctx, place.Recipe, b.hashes);
  if (!kept) return base::Fail(base::Errorf("what is already made: %w", kept.error()));
  std::unordered_map<std::string, int64_t> keys;
  b.asking_map.assign(chunks.size(), -1);
  for (size_t j = 0; j < chunks.size(); ++j) {
    const SearchResult& c = chunks[j];
    if (std::ranges::find(b.sources, c.Path) == b.sources.end()) b.sources.push_back(c.Path);
    if (!b.hashes[j].empty()) {
      // The kept vectors are keyed by hexadecimal text, so the decoded bytes are encoded again for
      // the lookup.
      const std::string hex = base::HexEncode(
          std::string_view(reinterpret_cast<const char*>(b.hashes[j].data()), b.hashes[j].size()));
      auto it = kept->find(hex);
      if (it != kept->end()) {
        Stored s;
        s.ChunkID = c.ChunkID;
        s.Hash = b.hashes[j];
        s.Recipe = place.Recipe;
        s.Value = it->second;
        // The coarse bits are not part of what was kept; they are derived again from the value.
        s.Coarse = domain::vector::CoarseBits(s.Value);
        b.reused.emplace(j, std::move(s));
        ++b.reused_count;
        // Leaves asking_map at -1, which tells InferBatch to look in reused.
        continue;
      }
    }
    // The hash stands for the text even when it is not hexadecimal; without a hash the text itself
    // is the key.
    const std::string& key = c.ChunkHash.empty() ? texts[j] : c.ChunkHash;
    auto [at, fresh] = keys.try_emplace(key, static_cast<int64_t>(b.asking.size()));
    if (!fresh && chunks.size() > 1) {
      b.asking_map[j] = at->second;
      continue;
    }
    b.asking_map[j] = static_cast<int64_t>(b.asking.size());
    // The text may be moved away now, because try_emplace has already copied the key into the map.
    b.asking.push_back({c.ChunkID, c.Path, c.VersionID, std::move(texts[j])});
  }
  b.pending = std::move(chunks);
  return b;
}

std::vector<float> Normalize(const std::vector<float>& vector) {
  double s = 0;
  for (float x : vector) {
    // One NaN in the sum would turn every component into NaN, so it is left out here and stays 0
    // in the result.
    if (!std::isnan(x)) s += static_cast<double>(x) * static_cast<double>(x);
  }
  std::vector<float> out(vector.size(), 0.0f);
  const double root = std::sqrt(s);
  for (size_t i = 0; i < vector.size(); ++i) {
    if (std::isnan(vector[i])) continue;
    // Dividing by a zero root would give NaN, so a zero vector is copied as it is. For {3, 4} the
    // sum is 25 and the root 5, giving {0.6, 0.8}.
    out[i] = s == 0 ? vector[i] : static_cast<float>(static_cast<double>(vector[i]) / root);
  }
  return out;
}

base::Result<CompletedBatch> InferBatch(const base::Context& ctx, domain::searchsource::Source& source,
                                        const PreparedBatch& batch) {
  CompletedBatch done;
  done.id = batch.id;
  done.reused = batch.reused_count;
  if (batch.pending.empty()) return done;
  struct Unique {
    std::vector<int8_t> value;
    std::vector<uint8_t> coarse;
  };
  std::vector<Unique> unique;
  // When every chunk was reused there is nothing to ask, and the source is not called.
  if (!batch.asking.empty()) {
    auto answers = source.IndexTexts(ctx, batch.place, batch.asking);
    if (!answers) {
      return base::Fail(base::Errorf("index %d chunks: %w", static_cast<int64_t>(batch.asking.size()),
                                     answers.error()));
    }
    // asking_map holds positions in the answers, so a short answer would be read past its end
    // below.
    if (answers->size() != batch.asking.size()) {
      return base::Fail(base::Errorf("%s answered with %d vectors for %d texts", batch.model.String(),
                                     static_cast<int64_t>(answers->size()),
                                     static_cast<int64_t>(batch.asking.size())));
    }
    unique.reserve(answers->size());
    for (const std::vector<float>& a : *answers) {
      if (static_cast<int64_t>(a.size()) != batch.model.Width) {
        return base::Fail(base::Errorf("%s answered with %d dimensions", batch.model.String(),
                                       static_cast<int64_t>(a.size())));
      }
      Unique u;
      // Scaled to unit length before encoding. The coarse bits come from the encoded bytes, the
      // same way as for reused vectors.
      u.value = domain::vector::Bytes(Normalize(a));
      u.coarse = domain::vector::CoarseBits(u.value);
      unique.push_back(std::move(u));
    }
  }
  done.vectors.reserve(batch.pending.size());
  for (size_t j = 0; j < batch.pending.size(); ++j) {
    const int64_t at = batch.asking_map[j];
    if (at < 0) {
      // PrepareBatch stores an entry in reused for each -1, so at() finds one.
      done.vectors.push_back(batch.reused.at(j));
      continue;
    }
    Stored s;
    // Chunks with equal texts share the value and the coarse bits, but each keeps its own identity
    // and hash.
    s.ChunkID = batch.pending[j].ChunkID;
    s.Hash = batch.hashes[j];
    s.Recipe = batch.place.Recipe;
    s.Value = unique[static_cast<size_t>(at)].value;
    s.Coarse = unique[static_cast<size_t>(at)].coarse;
    done.vectors.push_back(std::move(s));
  }
  return done;
}

}  // namespace quorl::core::kernel::usecase::vectors
