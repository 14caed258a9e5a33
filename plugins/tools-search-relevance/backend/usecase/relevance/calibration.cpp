/*
 * Works out a vault's similarity floor from how its note titles compare with its passages.
 * Calibrate reads the titles, checks that the index is large enough, has the titles embedded,
 * samples their similarities and gives the samples to Summarize, which puts the floor two spreads
 * above the median. The cheaper checks come first, so a vault that is too small costs no
 * embedding. One recipe is carried through the steps, and a change of it on the way ends the
 * calibration, as vectors of different models cannot be compared.
 */
#include "tools-search-relevance/backend/usecase/relevance/calibration.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance {

namespace host = plugin::sdk::host;

QUORL_DEFINE_ERROR(ErrModelChanged, kFailedPrecondition, "the embedding model changed during the calibration")

namespace {

// A recipe mismatch becomes ErrModelChanged with its cause still wrapped; other errors just get
// the context in front.
base::Error WrapRecipe(const base::Error& err, std::string_view context) {
  if (base::Is(err, host::ErrRecipeMismatch())) return base::Errorf("%w: %w", ErrModelChanged(), err);
  return base::Errorf("%s: %w", context, err);
}

base::Result<std::vector<host::SimilarityQuery>> EmbedTitles(const base::Context& ctx, const host::SearchIndex& index,
                                                             const std::string& recipe,
                                                             const std::vector<NoteTitle>& titles) {
  std::vector<std::string> texts;
  texts.reserve(titles.size());
  for (const auto& t : titles) texts.push_back(CutTitle(t.text));
  auto embedded = index.EmbedTexts(ctx, std::move(texts));
  if (!embedded) return base::Fail(WrapRecipe(embedded.error(), "embed the titles"));
  // The model may have changed since the state was read, and then these vectors would not fit the
  // stored ones.
  if (embedded->Recipe != recipe) return base::Fail(ErrModelChanged());
  // Vectors are matched to titles by position below, so a different count would pair them wrongly
  // or read past the end.
  if (embedded->Vectors.size() != titles.size()) {
    return base::Fail(base::Errorf("embed the titles: %w: %d vectors for %d titles", host::ErrEmbeddingFailed(),
                                   embedded->Vectors.size(), titles.size()));
  }
  std::vector<host::SimilarityQuery> out;
  out.reserve(titles.size());
  for (size_t i = 0; i < titles.size(); ++i) out.push_back({titles[i].path, std::move(embedded->Vectors[i])});
  return out;
}

}  // namespace

std::string CutTitle(std::string text) {
  if (text.size() <= kMostTitleBytes) return text;
  // The byte at the cut is the first one dropped. While it continues a UTF-8 character the cut
  // moves back, so that character goes as a whole: a three-byte character starting one byte before
  // the limit leaves a text one byte shorter than the limit.
  size_t cut = kMostTitleBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

Summary Summarize(const std::vector<double>& samples) {
  Summary out;
  // Without samples the spread and the floor take their lowest values; returning here also keeps n
  // - 1 from wrapping round at n = 0.
  if (samples.empty()) {
    out.Spread = 0.01;
    out.Floor = 0.1;
    return out;
  }
  std::vector<double> s = samples;
  // Not-a-number first, then ascending.
  std::sort(s.begin(), s.end(), [](double a, double b) {
    // With a plain a < b, not-a-number would break the strict ordering std::sort requires, and the
    // sort would be undefined.
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
  });
  const size_t n = s.size();
  auto q = [&](double p) {
    // Interpolates between neighbours: for 0.1, 0.2, 0.3, 0.4 the median has h = 1.5 and gives 0.2
    // + 0.5 * 0.1 = 0.25.
    const double h = p * static_cast<double>(n - 1);
    const size_t k = static_cast<size_t>(std::floor(h));
    const size_t k1 = std::min(k + 1, n - 1);
    return s[k] + (h - static_cast<double>(k)) * (s[k1] - s[k]);
  };
  out.Median = q(0.5);
  // The quartile distance of a normal distribution is about 1.349 standard deviations, so this
  // estimates one with little pull from outliers. For those four samples it is (0.325 - 0.175) /
  // 1.349, about 0.111, and the floor is about 0.47.
  double spread = (q(0.75) - q(0.25)) / 1.349;
  out.Spread = std::isnan(spread) ? spread : std::max(spread, 0.01);
  for (double x : samples) {
    int bin = 0;
    // Twenty bins of width 0.05: 0.5 falls in bin 10, a negative value in bin 0 and 1.0 in bin 19.
    // Not-a-number stays in bin 0, since converting it to int is undefined.
    if (!std::isnan(x)) bin = static_cast<int>(std::clamp(std::floor(20 * x), 0.0, 19.0));
    ++out.Histogram[static_cast<size_t>(bin)];
  }
  double floor = out.Median + 2 * out.Spread;
  out.Floor = std::isnan(floor) ? floor : std::clamp(floor, 0.1, 0.95);
  return out;
}

base::Result<std::vector<NoteTitle>> ReadTitles(const base::Context& ctx, const host::NoteLookup& lookup) {
  auto paths = lookup.GetPathsOfType(ctx, host::domain::NoteType("note"));
  if (!paths) return base::Fail(base::Errorf("list the notes: %w", paths.error()));
  std::vector<NoteTitle> out;
  // A further batch is read only while missing notes or blank titles have left room in the list.
  for (size_t i = 0; i < paths->size() && out.size() < kMostTitles; i += kMostTitles) {
    std::vector<std::string> batch(paths->begin() + static_cast<std::ptrdiff_t>(i),
                                   paths->begin() + static_cast<std::ptrdiff_t>(std::min(paths->size(), i + kMostTitles)));
    auto notes = lookup.GetNotes(ctx, batch);
    if (!notes) return base::Fail(base::Errorf("read the note titles: %w", notes.error()));
    for (const auto& p : batch) {
      if (out.size() >= kMostTitles) break;
      auto it = notes->find(p);
      if (it == notes->end() || base::TrimSpace(it->second.Title).empty()) continue;
      out.push_back({p, it->second.Title});
    }
  }
  return out;
}

base::Result<std::pair<Outcome, Calibration>> Calibrator::Calibrate(const base::Context& ctx,
                                                                    const host::SearchIndex& index,
                                                                    const host::NoteLookup& lookup,
                                                                    const host::EmbeddingState& state) const {
  const std::pair<Outcome, Calibration> tooFew{Outcome::kTooFew, {}};
  const std::pair<Outcome, Calibration> noVectors{Outcome::kNoVectors, {}};
  // Passages without a single vector come before any count of notes: more
  // notes would not help.
  if (state.ChunkCount > 0 && state.EmbeddedCount == 0) return noVectors;
  QUORL_ASSIGN_OR_RETURN(std::vector<NoteTitle> titles, ReadTitles(ctx, lookup));
  if (titles.size() < kFewestTitles) return tooFew;
  // Asked without queries to learn the counts before any title is embedded.
  auto first = index.SampleSimilarities(ctx, state.Recipe, {});
  if (!first) return base::Fail(base::Errorf("sample the passages: %w", first.error()));
  if (first->ChunkCount == 0) return noVectors;
  if (first->ChunkCount < kFewestChunks || first->SourceCount < kFewestSources) return tooFew;
  QUORL_ASSIGN_OR_RETURN(std::vector<host::SimilarityQuery> queries, EmbedTitles(ctx, index, state.Recipe, titles));
  auto second = index.SampleSimilarities(ctx, state.Recipe, queries);
  if (!second) return base::Fail(WrapRecipe(second.error(), "sample the similarities"));
  if (second->Rows.size() != queries.size()) {
    return base::Fail(base::Errorf("sample the similarities: %d rows for %d queries", second->Rows.size(), queries.size()));
  }
  // Checked again because the index may have shrunk while the titles were embedded.
  if (second->ChunkCount < kFewestChunks || second->SourceCount < kFewestSources) return tooFew;
  std::vector<double> samples;
  // Room for what the rows hold, not for the count the host claims.
  size_t total = 0;
  for (const auto& row : second->Rows) total += row.size();
  samples.reserve(total);
  size_t used = 0;
  for (size_t i = 0; i < queries.size(); ++i) {
    // A title without a vector adds no samples and is not counted, so the titles used can fall
    // below the minimum tested next.
    if (queries[i].Vector.empty()) continue;
    samples.insert(samples.end(), second->Rows[i].begin(), second->Rows[i].end());
    ++used;
  }
  if (used < kFewestTitles) return tooFew;
  Summary sum = Summarize(samples);
  Calibration c;
  c.Floor = sum.Floor;
  c.Median = sum.Median;
  c.Spread = sum.Spread;
  c.Histogram = sum.Histogram;
  c.QueryCount = static_cast<int64_t>(used);
  c.ChunkCount = second->ChunkCount;
  c.CalibratedTime = clock_.Now();
  return std::pair{Outcome::kCalibrated, c};
}

}  // namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance
