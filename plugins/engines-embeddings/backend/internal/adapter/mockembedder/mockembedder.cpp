/*
 * Turns text into vectors by hashing its words, with no model behind it. Embed logs the batch,
 * waits if a test hold applies, then strips one prefix from each text and passes the rest to
 * EmbedMock. That function counts lower-cased words after folding synonyms, and AddTerm spreads
 * each count over slots drawn from a generator seeded with the term's hash. A block of equal cells
 * at the front gives texts with words a shared part before the vector is scaled.
 */
#include "engines-embeddings/backend/internal/adapter/mockembedder/mockembedder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::mockembedder {
namespace {

// PCG's published 128-bit default multiplier and increment, and the 64-bit
// multiplier of its DXSM output step.
constexpr unsigned __int128 kMultiplier =
    (static_cast<unsigned __int128>(0x2360ED051FC65DA4ULL) << 64) | 0x4385DF649FCCF645ULL;
constexpr unsigned __int128 kIncrement =
    (static_cast<unsigned __int128>(0x5851F42D4C957F2DULL) << 64) | 0x14057B7EF767814FULL;
constexpr uint64_t kDxsm = 0xDA942042E4DD58B5ULL;
constexpr auto kHoldPoll = std::chrono::milliseconds(50);

// Expects a lower-case whole word, so "cars" stays as it is. The result may point into the
// argument, so it must be copied before that word changes.
std::string_view Concept(std::string_view word) {
  if (word == "car" || word == "vehicle" || word == "automobile") return "car";
  if (word == "cat" || word == "feline" || word == "kitten") return "cat";
  if (word == "boat" || word == "ship" || word == "ferry" || word == "vessel") return "boat";
  return word;
}

// Four steps of half the weight keep the length equal to the weight when the slots differ: for
// weight 3, 4 * 1.5 * 1.5 = 9. Each step draws the slot first and the sign second; another order
// would change the vectors.
void AddTerm(ports::Vector& v, std::string_view term, double weight) {
  PcgDxsm rng(Fnv1a64(term));
  const float step = static_cast<float>(weight / 2);
  for (int i = 0; i < 4; ++i) {
    const uint64_t slot = rng.Next() % kSlots;
    float& cell = v[kCommon + slot];
    if (rng.Next() & 1) {
      cell += step;
    } else {
      cell -= step;
    }
  }
}

bool HasHoldMarker(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    if (base::ToLower(t).find(kHoldMarker) != std::string::npos) return true;
  }
  return false;
}

// Nothing at the path: the hold is over. Any other outcome (the file is
// there, or the check itself fails) keeps holding.
bool HoldFileGone(const char* path) {
  // lstat does not follow links, so even a link that leads nowhere keeps holding.
  struct stat st {};
  return ::lstat(path, &st) != 0 && errno == ENOENT;
}

}  // namespace

domain::model::ModelInfo GetMockModel() {
  domain::model::ModelInfo info;
  info.name = "mock-embedding";
  info.dimensions = kDimensions;
  info.max_tokens = 512;
  info.pooling = "mean";
  info.from = "mock";
  info.concurrency = 1;
  info.floor_hint = 0;
  // Both prefixes must agree with the literals in StripMockPrefix, or they would be counted as
  // words.
  info.handling.query_prefix = "query: ";
  info.handling.document_prefix = "passage: ";
  info.handling.normalize = true;
  return info;
}

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ULL;
  // Unsigned, so bytes from 0x80 up are not sign-extended before the XOR.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

uint64_t PcgDxsm::Next() {
  state_ = state_ * kMultiplier + kIncrement;
  uint64_t hi = static_cast<uint64_t>(state_ >> 64);
  const uint64_t lo = static_cast<uint64_t>(state_) | 1;
  hi ^= hi >> 32;
  hi *= kDxsm;
  hi ^= hi >> 48;
  hi *= lo;
  return hi;
}

std::string_view StripMockPrefix(std::string_view text) {
  if (text.size() >= 7 && text.starts_with("query: ")) return text.substr(7);
  if (text.size() >= 9 && text.starts_with("passage: ")) return text.substr(9);
  return text;
}

ports::Vector EmbedMock(std::string_view text) {
  // Ordered by bytes, so the float sums run in one order on every machine.
  std::map<std::string, int64_t, std::less<>> counts;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    ++counts[std::string(Concept(word))];
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    i += r.size;
    const char32_t lower = base::ToLowerRune(r.rune);
    if (r.valid && base::IsLetterOrDigit(lower)) {
      base::AppendRune(word, lower);
    } else {
      flush();
    }
  }
  // The last word has no separator after it.
  flush();

  ports::Vector v(kDimensions, 0.0f);
  double sum = 0;
  for (const auto& [term, count] : counts) {
    AddTerm(v, term, static_cast<double>(count));
    sum += static_cast<double>(count) * static_cast<double>(count);
  }
  // 0.125 is 1/sqrt(kCommon), so the 64 cells together have length 0.9 * sqrt(sum). Counts 2 and 1
  // give sum 5 and about 0.252 per cell; no words give 0.
  const float common = static_cast<float>(0.125 * (0.9 * std::sqrt(sum)));
  for (int i = 0; i < kCommon; ++i) v[i] = common;
  domain::model::Normalize(v);
  return v;
}

void Embedder::Record(const std::vector<std::string>& texts) const {
  if (log_path_.empty()) return;
  std::string line = "{\"texts\":" + base::JsonArray(texts) + "}\n";
  // O_NOFOLLOW makes a link at the path fail to open, and the mode counts only when the file is
  // created.
  const int fd = ::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::string failure;
  if (fd < 0) {
    failure = std::strerror(errno);
  } else {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      failure = std::strerror(errno);
    } else if (static_cast<size_t>(n) != line.size()) {
      failure = "short write";
    }
    ::close(fd);
  }
  if (!failure.empty()) std::fprintf(stderr, "write the log of the mock model: %s\n", failure.c_str());
}

base::Result<ports::Vectors> Embedder::Embed(const base::Context& ctx, const std::vector<std::string>& texts) {
  // Logged before any hold, so an observer can see a call that is still waiting.
  Record(texts);
  if (HasHoldMarker(texts)) {
    // A marked batch has no other way out than the end of its context.
    ctx.Wait();
    return base::Fail(ctx.Err());
  }
  if (const char* hold = std::getenv(kHoldFileVar); hold != nullptr && *hold != '\0') {
    while (!HoldFileGone(hold)) {
      if (ctx.WaitFor(kHoldPoll)) return base::Fail(ctx.Err());
    }
  }
  ports::Vectors out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(EmbedMock(StripMockPrefix(t)));
  return out;
}

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::mockembedder
