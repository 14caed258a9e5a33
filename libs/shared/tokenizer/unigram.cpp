/*
 * Loads a Unigram model and encodes text by finding the highest-scoring split into vocabulary
 * pieces. Loading streams the vocabulary into a piece table and a parallel score list, where an
 * entry's position is its id, then builds the optional normalizer, pre-tokenizer and template
 * steps. Encoding runs the text through those steps in that order, with AppendIDs searching each
 * piece separately. The piece table must be indexed after the last entry is added and before the
 * first lookup.
 */
#include "shared/tokenizer/unigram.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "shared/tokenizer/score_number.h"

namespace quorl::shared::tokenizer {
namespace {

using base::Errorf;
using base::Fail;
using base::NewError;
using base::Ok;
using base::Result;

// Collects the [piece, score] entries of "vocab" as ReadJson meets them.
// Shape faults of an entry are kept (the first one) and reported only after
// the unk_id checks, in the order the checks are documented.
class VocabHandler : public base::JsonHandler {
 public:
  explicit VocabHandler(PieceTable& pieces, std::vector<double>& scores) : pieces_(pieces), scores_(scores) {}

  size_t entries = 0;
  // Stays empty while the entries are well formed; reading goes on after a fault so that the entry
  // count is complete.
  base::Error entry_error;

  Result<void> Null() override { return Value(Kind::kOther); }
  Result<void> Bool(bool) override { return Value(Kind::kOther); }
  Result<void> Number(std::string_view literal) override {
    // Depth 1 is inside the vocabulary array and depth 2 inside an entry, so this matches the
    // second value of an entry. Other numbers are not parsed.
    if (depth_ == 2 && values_ == 1) {
      const std::optional<double> score = ParseScore(literal);
      if (!score) return Value(Kind::kBadNumber);
      score_ = *score;
      return Value(Kind::kNumber);
    }
    return Value(Kind::kNumber);
  }
  Result<void> String(std::string value) override {
    // values_ is still the count before this string, since Value raises it afterwards.
    if (depth_ == 2 && values_ == 0) piece_ = std::move(value);
    return Value(Kind::kString);
  }
  Result<void> BeginObject() override {
    QUORL_RETURN_IF_ERROR(Value(Kind::kOther));
    ++depth_;
    return Ok();
  }
  Result<void> Key(std::string) override { return Ok(); }
  // No EndEntry here: an object standing in place of an entry was already added and counted when
  // it opened.
  Result<void> EndObject() override {
    --depth_;
    return Ok();
  }
  Result<void> BeginArray() override {
    if (depth_ == 0) {
      depth_ = 1;
      return Ok();
    }
    if (depth_ == 1) {
      depth_ = 2;
      values_ = 0;
      // Resetting the kinds keeps a short entry such as ["a"] from inheriting the second kind of
      // the entry before it.
      first_ = second_ = Kind::kOther;
      return Ok();
    }
    QUORL_RETURN_IF_ERROR(Value(Kind::kOther));
    ++depth_;
    return Ok();
  }
  Result<void> EndArray() override {
    // Arrays nested in an entry close at depth 3 or more and do not end it.
    if (depth_ == 2) EndEntry();
    --depth_;
    return Ok();
  }

 private:
  enum class Kind { kString, kNumber, kBadNumber, kOther };

  Result<void> Value(Kind kind) {
    if (depth_ == 0) return Fail(NewError("want an array of entries"));
    if (depth_ == 1) {  // an entry that is no array
      if (!entry_error) entry_error = Errorf("vocab entry %d: want an array", entries);
      // A faulty entry still takes a row, so later ids keep their positions and the unk_id range
      // check sees the full count.
      Add("", 0);
      ++entries;
      return Ok();
    }
    if (depth_ == 2) {
      if (values_ == 0) first_ = kind;
      if (values_ == 1) second_ = kind;
      ++values_;
    }
    return Ok();
  }

  void EndEntry() {
    if (!entry_error) {
      if (values_ != 2) {
        entry_error = Errorf("vocab entry %d holds %d values, want a piece and a score", entries, values_);
      } else if (first_ != Kind::kString) {
        entry_error = Errorf("vocab entry %d: %w", entries, NewError("the piece is not a string"));
      } else if (second_ == Kind::kBadNumber) {
        entry_error = Errorf("vocab entry %d: %w", entries, NewError("the score is out of range"));
      } else if (second_ != Kind::kNumber) {
        entry_error = Errorf("vocab entry %d: %w", entries, NewError("the score is not a number"));
      }
    }
    // piece_ and score_ may hold leftovers from an earlier entry, so they are used only when this
    // entry set them.
    Add(first_ == Kind::kString ? piece_ : std::string(), second_ == Kind::kNumber ? score_ : 0);
    ++entries;
  }

  void Add(std::string_view piece, double score) {
    pieces_.Add(piece);
    scores_.push_back(score);
  }

  PieceTable& pieces_;
  std::vector<double>& scores_;
  int depth_ = 0;
  size_t values_ = 0;
  Kind first_ = Kind::kOther;
  Kind second_ = Kind::kOther;
  std::string piece_;
  double score_ = 0;
};

// The best path found so far that ends at one byte offset: its total score, where its last piece
// starts and that piece's id.
struct LatticeNode {
  double score = 0;
  uint32_t start = 0;
  int64_t id = -1;
  bool set = false;
};

// The byte length of the character at p, an invalid byte counting as one.
size_t CharLen(std::string_view s, size_t p) { return base::DecodeRune(s, p).size; }

}  // namespace

Result<UnigramVocabulary> UnigramVocabulary::FromModel(const JsonObject& model) {
  // Every fault of the model section, whether reading a key or checking the
  // vocabulary, is "model: ...".
  auto vocab = Build(model);
  if (!vocab) return Fail(Errorf("model: %w", vocab.error()));
  return vocab;
}

Result<UnigramVocabulary> UnigramVocabulary::Build(const JsonObject& model) {
  QUORL_ASSIGN_OR_RETURN(const std::optional<int64_t> unk_id, model.Int("unk_id"));
  QUORL_ASSIGN_OR_RETURN(const bool byte_fallback, model.Bool("byte_fallback"));
  UnigramVocabulary vocab;
  base::Error entry_error;
  size_t entries = 0;
  // The handler writes straight into vocab through references, without building a JSON tree first.
  // Without a "vocab" key entries stays 0, and any unk_id then fails the range check.
  if (const auto raw = model.Raw("vocab")) {
    VocabHandler handler(vocab.pieces_, vocab.scores_);
    auto read = base::ReadJson(*raw, handler);
    if (!read) return Fail(base::Wrap(read.error(), "vocab"));
    entry_error = handler.entry_error;
    entries = handler.entries;
  }
  if (!unk_id) return Fail(NewError("unk_id is missing"));
  if (byte_fallback) return Fail(NewError("byte_fallback is not supported"));
  // The sign is tested first, because a negative id cast to size_t would turn into a huge number.
  if (*unk_id < 0 || static_cast<size_t>(*unk_id) >= entries) {
    return Fail(Errorf("unk_id %d is outside the vocabulary of %d pieces", *unk_id, entries));
  }
  if (entry_error) return Fail(entry_error);
  vocab.pieces_.Index();
  vocab.unk_id_ = *unk_id;
  // The range check above proved there is at least one entry, so the minimum comes from a real
  // score. With a lowest score of -14.5, an unknown character costs -24.5.
  double lowest = std::numeric_limits<double>::infinity();
  for (const double s : vocab.scores_) lowest = std::min(lowest, s);
  vocab.unknown_score_ = lowest - 10.0;
  return vocab;
}

// A best-path search over byte offsets: nodes[i] holds the best way to cover the first i bytes. It
// appends to ids and returns the number of substrings looked up, a measure of the work done.
size_t UnigramVocabulary::AppendIDs(std::vector<int64_t>& ids, std::string_view piece) const {
  if (piece.empty()) return 0;
  const size_t n = piece.size();
  const size_t max_len = pieces_.MaxPieceLen();
  std::vector<LatticeNode> nodes(n + 1);
  nodes[0].set = true;
  size_t candidates = 0;
  const auto relax = [&](size_t end, double score, size_t start, int64_t id) {
    LatticeNode& node = nodes[end];
    // Only a strictly better score replaces a path. Starts are tried from left to right, so on a
    // tie the longer last piece stays.
    if (!node.set || score > node.score) node = {score, static_cast<uint32_t>(start), id, true};
  };
  for (size_t p = 0; p < n; p += CharLen(piece, p)) {
    if (!nodes[p].set) continue;
    const double base_score = nodes[p].score;
    const size_t c = CharLen(piece, p);
    bool single_found = false;
    // Ends advance by whole characters and stop at the longest piece in the vocabulary, which
    // bounds the lookups for each start.
    for (size_t end = p + c; end <= n && end - p <= max_len; end += CharLen(piece, end)) {
      ++candidates;
      if (const auto id = pieces_.Find(piece.substr(p, end - p))) {
        relax(end, scores_[static_cast<size_t>(*id)] + base_score, p, *id);
        if (end == p + c) single_found = true;
      }
      // Leaves before the loop step would decode a character past the end.
      if (end == n) break;
    }
    // This edge keeps every character boundary reachable, so the walk back from n arrives at 0.
    // With a lowest score of -10, two unknown characters cost -40, and a piece covering both at
    // -10 wins.
    if (!single_found) relax(p + c, unknown_score_ + base_score, p, unk_id_);
  }
  // Walk back from the end; a run of unknown pieces gives one unk id.
  const size_t first = ids.size();
  // next is the id to the right of the current piece, as the walk goes backwards; -1 means there
  // is none yet.
  int64_t next = -1;
  for (size_t at = n; at > 0;) {
    const LatticeNode& node = nodes[at];
    if (!(node.id == unk_id_ && next == unk_id_)) ids.push_back(node.id);
    next = node.id;
    at = node.start;
  }
  // Only the ids added by this call are reversed. Unknown runs merge within one call too, so two
  // neighbouring pieces that are both unknown give two ids.
  std::reverse(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
  return candidates;
}

// Tokens not marked special are passed over, and when several match the last one wins.
std::optional<int64_t> FindPadID(const std::vector<AddedToken>& tokens) {
  std::optional<int64_t> pad;
  for (const AddedToken& t : tokens) {
    if (t.Special && (t.Content == "<pad>" || t.Content == "[PAD]")) pad = t.ID;
  }
  return pad;
}

Result<std::unique_ptr<UnigramTokenizer>> UnigramTokenizer::Load(std::string_view content) {
  QUORL_ASSIGN_OR_RETURN(TokenizerFile file, ParseTokenizerFile(content));
  return Load(std::move(file));
}

// The model comes first, so its faults are reported before those of the steps. A section the file
// lacks leaves its step out.
Result<std::unique_ptr<UnigramTokenizer>> UnigramTokenizer::Load(TokenizerFile file) {
  auto t = std::make_unique<UnigramTokenizer>();
  QUORL_ASSIGN_OR_RETURN(t->vocab_, UnigramVocabulary::FromModel(file.Model));
  if (file.Normalizer) {
    auto n = BuildNormalizers(*file.Normalizer);
    if (!n) return Fail(Errorf("normalizer: %w", n.error()));
    t->normalizers_ = std::move(*n);
  }
  if (file.PreTokenizer) {
    auto p = BuildPreTokenizer(*file.PreTokenizer);
    if (!p) return Fail(Errorf("pre_tokenizer: %w", p.error()));
    t->pre_tokenizer_ = std::move(*p);
  }
  if (file.PostProcessor) {
    auto tmpl = Template::FromStep(*file.PostProcessor);
    if (!tmpl) return Fail(Errorf("post_processor: %w", tmpl.error()));
    t->template_ = std::move(*tmpl);
  }
  t->pad_id_ = FindPadID(file.AddedTokens);
  return t;
}

// Without a pre-tokenizer the whole normalized text is searched as one piece. No special ids are
// added here, so Encode and EncodePair can each apply the template their own way.
std::vector<int64_t> UnigramTokenizer::EncodePieces(std::string_view text) const {
  std::vector<std::string> pieces;
  pieces.push_back(ApplyNormalizers(normalizers_, text));
  if (pre_tokenizer_) pieces = pre_tokenizer_->Apply(std::move(pieces));
  std::vector<int64_t> ids;
  for (const std::string& piece : pieces) vocab_.AppendIDs(ids, piece);
  return ids;
}

std::vector<int64_t> UnigramTokenizer::Encode(std::string_view text) const {
  std::vector<int64_t> ids = EncodePieces(text);
  // With no template the bare ids are the result.
  if (!template_) return ids;
  return template_->ApplySingle(ids).IDs;
}

Result<Encoding> UnigramTokenizer::EncodePair(std::string_view first, std::string_view second,
                                              int64_t max_tokens) const {
  // This has to come before FillPair: template_ is dereferenced below without another check, and a
  // refused limit returns before either text is encoded.
  QUORL_ASSIGN_OR_RETURN(const size_t budget, PairBudget(template_, max_tokens));
  auto filled = FillPair(*template_, EncodePieces(first), EncodePieces(second), budget);
  return Encoding{std::move(filled.IDs), std::move(filled.TypeIDs)};
}

}  // namespace quorl::shared::tokenizer
