/*
 * Builds a tokenizer from a parsed file and turns text into ids. Loading reads the model, the
 * normalizers, the pre-tokenizer and the template before the added tokens, because some of those
 * tokens must pass through the normalizers themselves. Encoding cuts the raw text at added tokens,
 * normalizes what lies between, cuts again at normalized tokens, pre-tokenizes the rest and passes
 * the words to a BPE or WordPiece model. The models append to one shared vector and keep their
 * working data in locals, so encoding leaves the loaded state unchanged.
 */
#include "shared/tokenizer/delegate.h"

#include <algorithm>
#include <charconv>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "shared/tokenizer/piece_table.h"
#include "shared/tokenizer/steps.h"

namespace quorl::shared::tokenizer {
namespace {

using base::Errorf;
using base::Fail;
using base::NewError;
using base::Ok;
using base::Result;

// Reads a {"piece": id, ...} vocabulary as ReadJson meets it.
class VocabObjectHandler : public base::JsonHandler {
 public:
  std::vector<std::pair<std::string, int64_t>> entries;
  Result<void> Null() override { return Bad(); }
  Result<void> Bool(bool) override { return Bad(); }
  Result<void> Number(std::string_view literal) override {
    // A bare number at depth 0 is refused. BeginObject refuses nesting, so an id can stand only
    // directly inside the outer object.
    if (depth_ != 1) return Bad();
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), id);
    // The whole literal must be consumed: 1.5 stops at the point and is refused. The upper bound
    // keeps an id within 32 bits, which the pair keys of BpeModel depend on.
    if (ec != std::errc() || end != literal.data() + literal.size() || id < 0 || id > (int64_t{1} << 31)) {
      return Fail(Errorf("the id of %q is not a valid id", key_));
    }
    entries.emplace_back(std::move(key_), id);
    return Ok();
  }
  Result<void> String(std::string) override { return Bad(); }
  Result<void> BeginObject() override {
    if (depth_ != 0) return Bad();
    ++depth_;
    return Ok();
  }
  Result<void> Key(std::string key) override {
    key_ = std::move(key);
    return Ok();
  }
  Result<void> EndObject() override {
    --depth_;
    return Ok();
  }
  Result<void> BeginArray() override { return Bad(); }
  Result<void> EndArray() override { return Ok(); }

 private:
  Result<void> Bad() { return Fail(NewError("want an object of pieces and ids")); }
  int depth_ = 0;
  std::string key_;
};

// Pieces in id order; an id the file skips holds an empty piece.
Result<PieceTable> ReadVocabObject(const JsonObject& model) {
  const auto raw = model.Raw("vocab");
  if (!raw) return Fail(NewError("vocab is missing"));
  VocabObjectHandler handler;
  auto read = base::ReadJson(*raw, handler);
  if (!read) return Fail(base::Wrap(read.error(), "vocab"));
  int64_t max_id = -1;
  for (const auto& e : handler.entries) max_id = std::max(max_id, e.second);
  // Ids are positions, near enough: one far past the pieces would have the
  // table take memory for ids that do not exist.
  const auto limit = static_cast<int64_t>(handler.entries.size()) + 65536;
  // With 3 pieces the limit is 65539, so id 65538 loads and 65539 fails.
  if (max_id >= limit) return Fail(Errorf("vocab: the id %d is far beyond the %d pieces", max_id, handler.entries.size()));
  // An empty vocabulary leaves max_id at -1 and gives no slots. The pointers borrow from
  // handler.entries, which must not change until the table is filled.
  std::vector<const std::string*> by_id(static_cast<size_t>(max_id + 1), nullptr);
  // If two pieces claim the same id, the later one in the file takes it.
  for (const auto& e : handler.entries) by_id[static_cast<size_t>(e.second)] = &e.first;
  PieceTable table;
  // Skipped ids must be added too, or the pieces after them would move down. Ids 0 and 2 make
  // three calls, the middle one with an empty piece.
  for (const std::string* piece : by_id) table.Add(piece ? std::string_view(*piece) : std::string_view());
  table.Index();
  return table;
}

// ---- added tokens ----

// The added tokens found in a text before the model sees it: the longest
// match at the leftmost position, through a byte trie.
class AddedTokenMatcher {
 public:
  void Add(const AddedToken& token) {
    // This also drops a token whose content the normalizers reduced to nothing.
    if (token.Content.empty()) return;
    uint32_t node = 0;
    for (const char c : token.Content) {
      // An edge is keyed by its node and byte together: node 3 and byte 0x61 give 0x361.
      const uint64_t key = (uint64_t{node} << 8) | static_cast<unsigned char>(c);
      auto it = edges_.find(key);
      if (it == edges_.end()) {
        // The new node's number is the size of leaf_ before the push, which keeps leaf_ indexable
        // by node.
        it = edges_.emplace(key, static_cast<uint32_t>(leaf_.size())).first;
        leaf_.push_back(-1);
      }
      node = it->second;
    }
    // A later token with the same content takes over the leaf.
    leaf_[node] = static_cast<int32_t>(tokens_.size());
    tokens_.push_back(token);
  }
  bool Empty() const { return tokens_.empty(); }

  // The text views point into the argument of Split, which must outlive the segments.
  struct Segment {
    std::string_view text;  // the text between tokens
    int64_t id = -1;        // or the token's id
  };

  std::vector<Segment> Split(std::string_view text) const {
    std::vector<Segment> out;
    // Text before plain has already been emitted or swallowed by a token; pos is where the next
    // match is tried and never falls behind plain.
    size_t plain = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      uint32_t node = 0;
      int32_t found = -1;
      size_t found_end = 0;
      // The walk goes on past a match so that a longer token can replace it. With tokens "ab" and
      // "abcd", the text "abcx" still yields "ab", because found keeps the last match that fits.
      for (size_t i = pos; i < text.size(); ++i) {
        const auto it = edges_.find((uint64_t{node} << 8) | static_cast<unsigned char>(text[i]));
        if (it == edges_.end()) break;
        node = it->second;
        if (leaf_[node] >= 0 && Fits(text, pos, i + 1, tokens_[static_cast<size_t>(leaf_[node])])) {
          found = leaf_[node];
          found_end = i + 1;
        }
      }
      if (found < 0) {
        ++pos;
        continue;
      }
      const AddedToken& token = tokens_[static_cast<size_t>(found)];
      // Stripping widens the cut so that neighbouring spaces vanish with the token. If "<m>"
      // strips both sides, "a <m> b" gives "a", the token and "b". The leftward walk stops at
      // plain, so it cannot reach into an earlier segment.
      size_t start = pos;
      size_t end = found_end;
      if (token.LStrip) {
        while (start > plain && IsAsciiOrUnicodeSpaceBefore(text, start)) start = StepBack(text, start);
      }
      if (token.RStrip) {
        while (end < text.size()) {
          const auto r = base::DecodeRune(text, end);
          if (!r.valid || !base::IsSpace(r.rune)) break;
          end += r.size;
        }
      }
      if (start > plain) out.push_back({text.substr(plain, start - plain), -1});
      out.push_back({std::string_view(), token.ID});
      // A match holds at least one byte, so pos moves forward here.
      plain = pos = end;
    }
    if (plain < text.size()) out.push_back({text.substr(plain), -1});
    return out;
  }

 private:
  // Needs at > 0. Continuation bytes are skipped to reach the first byte of the character before
  // at.
  static size_t StepBack(std::string_view text, size_t at) {
    size_t p = at - 1;
    while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    return p;
  }
  static bool IsAsciiOrUnicodeSpaceBefore(std::string_view text, size_t at) {
    const size_t p = StepBack(text, at);
    const auto r = base::DecodeRune(text, p);
    // The decoded character must end exactly at the given position; otherwise stray bytes lie
    // between and it does not count as the neighbour.
    return r.valid && p + r.size == at && base::IsSpace(r.rune);
  }
  static bool IsWordChar(std::string_view text, size_t at) {
    const auto r = base::DecodeRune(text, at);
    return r.valid && (base::IsLetterOrDigit(r.rune) || r.rune == '_');
  }
  // A single-word token must not touch word characters on either side.
  static bool Fits(std::string_view text, size_t start, size_t end, const AddedToken& token) {
    // A single-word "cat" matches in "a cat." but not in "cats" or "_cat".
    if (!token.SingleWord) return true;
    if (start > 0 && IsWordChar(text, StepBack(text, start))) return false;
    if (end < text.size() && IsWordChar(text, end)) return false;
    return true;
  }

  std::unordered_map<uint64_t, uint32_t> edges_;
  // Indexed by node: a place in tokens_, or -1 where no token ends. The root's entry exists from
  // the start.
  std::vector<int32_t> leaf_{-1};
  std::vector<AddedToken> tokens_;
};

// ---- models ----

class Model {
 public:
  virtual ~Model() = default;
  // Implementations add to the end of ids and must keep what is already there, since the ids of
  // the whole text gather in one vector.
  virtual void AppendIDs(std::vector<int64_t>& ids, std::string_view word) const = 0;
};

// Starts from one symbol per character, or per byte under the fallback, and joins neighbours in
// order of merge rank until no listed pair is left. Load resolves merges to ids, so encoding
// compares numbers rather than strings.
class BpeModel : public Model {
 public:
  static Result<std::unique_ptr<BpeModel>> Load(const JsonObject& m) {
    auto model = std::make_unique<BpeModel>();
    QUORL_ASSIGN_OR_RETURN(model->pieces_, ReadVocabObject(m));
    QUORL_ASSIGN_OR_RETURN(model->byte_fallback_, m.Bool("byte_fallback"));
    QUORL_ASSIGN_OR_RETURN(model->fuse_unk_, m.Bool("fuse_unk"));
    QUORL_ASSIGN_OR_RETURN(model->ignore_merges_, m.Bool("ignore_merges"));
    QUORL_ASSIGN_OR_RETURN(std::string unk, m.String("unk_token"));
    QUORL_ASSIGN_OR_RETURN(std::string prefix, m.String("continuing_subword_prefix"));
    QUORL_ASSIGN_OR_RETURN(std::string suffix, m.String("end_of_word_suffix"));
    if (!prefix.empty() || !suffix.empty()) {
      return Fail(NewError("continuing_subword_prefix and end_of_word_suffix are not supported"));
    }
    if (const auto dropout = m.Raw("dropout")) {
      QUORL_ASSIGN_OR_RETURN(double p, base::Result<double>(DecodeNumber(*dropout)));
      if (p != 0) return Fail(NewError("dropout is not supported"));
    }
    // Without an unk_token, unk_id_ stays -1 and AppendIDs leaves out characters it cannot map.
    if (!unk.empty()) {
      const auto id = model->pieces_.Find(unk);
      if (!id) return Fail(Errorf("the unk_token %q is not in the vocabulary", unk));
      model->unk_id_ = *id;
    }
    if (model->byte_fallback_) {
      for (int b = 0; b < 256; ++b) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Byte 10 is looked up as "<0x0A>". A missing name is stored as -1, which AppendIDs tests
        // before it uses the fallback.
        const std::string name = {'<', '0', 'x', kHex[b >> 4], kHex[b & 15], '>'};
        const auto id = model->pieces_.Find(name);
        model->byte_ids_[static_cast<size_t>(b)] = id.value_or(-1);
      }
    }
    QUORL_ASSIGN_OR_RETURN(auto merges, m.Array("merges"));
    model->merges_.reserve(merges.size() * 2);
    for (size_t rank = 0; rank < merges.size(); ++rank) {
      std::string left;
      std::string right;
      const std::string_view raw = merges[rank];
      // A merge is either an array of two strings or one string such as "a b", cut at its first
      // space. The array form can therefore carry pieces that contain spaces.
      if (!raw.empty() && base::SkipJsonSpace(raw, 0) < raw.size() && raw[base::SkipJsonSpace(raw, 0)] == '[') {
        QUORL_ASSIGN_OR_RETURN(auto pair, DecodeArray(raw));
        if (pair.size() != 2) return Fail(Errorf("merge %d holds %d values, want two pieces", rank, pair.size()));
        QUORL_ASSIGN_OR_RETURN(left, DecodeString(pair[0]));
        QUORL_ASSIGN_OR_RETURN(right, DecodeString(pair[1]));
      } else {
        QUORL_ASSIGN_OR_RETURN(std::string text, DecodeString(raw));
        const size_t space = text.find(' ');
        if (space == std::string::npos) return Fail(Errorf("merge %d %q is not two pieces", rank, text));
        left = text.substr(0, space);
        right = text.substr(space + 1);
      }
      const auto a = model->pieces_.Find(left);
      const auto b = model->pieces_.Find(right);
      const auto merged = model->pieces_.Find(left + right);
      // The joined piece needs an id as well, because that id replaces the two symbols when the
      // merge is applied.
      if (!a || !b || !merged) return Fail(Errorf("merge %d of %q and %q is not in the vocabulary", rank, left, right));
      // A repeated pair keeps its first entry and thus its lowest rank.
      model->merges_.try_emplace(Key(*a, *b), Merge{static_cast<uint32_t>(rank), *merged});
    }
    return model;
  }

  void AppendIDs(std::vector<int64_t>& ids, std::string_view word) const override {
    if (word.empty()) return;
    // A word that is a piece by itself skips the merges; other words still go through them.
    if (ignore_merges_) {
      if (const auto id = pieces_.Find(word)) {
        ids.push_back(*id);
        return;
      }
    }
    // The symbols form a linked list by index. A merge unlinks a slot instead of erasing it, so
    // the indexes held by queued candidates stay valid.
    struct Symbol {
      int64_t id;
      int prev;
      int next;
      bool alive;
    };
    std::vector<Symbol> symbols;
    size_t pos = 0;
    while (pos < word.size()) {
      const size_t len = base::DecodeRune(word, pos).size;
      const std::string_view ch = word.substr(pos, len);
      pos += len;
      if (const auto id = pieces_.Find(ch)) {
        symbols.push_back({*id, 0, 0, true});
        continue;
      }
      if (byte_fallback_) {
        // The fallback covers a character entirely or not at all: if one of its bytes has no
        // piece, the character is treated as unknown.
        bool all = true;
        for (const char c : ch) all = all && byte_ids_[static_cast<unsigned char>(c)] >= 0;
        if (all) {
          for (const char c : ch) symbols.push_back({byte_ids_[static_cast<unsigned char>(c)], 0, 0, true});
          continue;
        }
      }
      if (unk_id_ < 0) continue;
      // With fuse_unk, a run of unknown characters leaves a single unknown id.
      if (fuse_unk_ && !symbols.empty() && symbols.back().id == unk_id_) continue;
      symbols.push_back({unk_id_, 0, 0, true});
    }
    const int n = static_cast<int>(symbols.size());
    for (int i = 0; i < n; ++i) {
      symbols[static_cast<size_t>(i)].prev = i - 1;
      symbols[static_cast<size_t>(i)].next = i + 1 < n ? i + 1 : -1;
    }
    // Lowest rank first, leftmost among equal ranks.
    struct Candidate {
      uint32_t rank;
      int left;
      int right;
      int64_t left_id;
      int64_t right_id;
      bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
    };
    // std::greater turns the queue into a min-heap, so top() is the candidate to merge next.
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Queues the pair that starts at a slot, if it has a right neighbour and a merge. The ids are
    // stored so that a later change to either slot can be noticed.
    const auto offer = [&](int left) {
      if (left < 0) return;
      const int right = symbols[static_cast<size_t>(left)].next;
      if (right < 0) return;
      const auto it = merges_.find(Key(symbols[static_cast<size_t>(left)].id, symbols[static_cast<size_t>(right)].id));
      if (it == merges_.end()) return;
      queue.push({it->second.rank, left, right, symbols[static_cast<size_t>(left)].id,
                  symbols[static_cast<size_t>(right)].id});
    };
    for (int i = 0; i + 1 < n; ++i) offer(i);
    while (!queue.empty()) {
      const Candidate c = queue.top();
      queue.pop();
      Symbol& l = symbols[static_cast<size_t>(c.left)];
      // Outdated candidates are skipped here rather than removed from the queue. Take a, b, c with
      // (b,c) at rank 0 and (a,b) at rank 1: after b and c join, slot 1 holds the id of "bc", so
      // the queued (a,b) fails the check on the right id.
      if (!l.alive || l.next != c.right || l.id != c.left_id) continue;
      Symbol& r = symbols[static_cast<size_t>(c.right)];
      if (!r.alive || r.id != c.right_id) continue;
      // The left slot takes the merged id and the right one dies. The links must be repaired
      // before the offers below, which read next to find the new pairs on both sides.
      l.id = merges_.at(Key(c.left_id, c.right_id)).id;
      r.alive = false;
      l.next = r.next;
      if (r.next >= 0) symbols[static_cast<size_t>(r.next)].prev = c.left;
      offer(l.prev);
      offer(c.left);
    }
    // Slot 0 is never the right side of a merge, so it is always alive and starts the list.
    for (int i = 0; i >= 0 && i < n; i = symbols[static_cast<size_t>(i)].next) ids.push_back(symbols[static_cast<size_t>(i)].id);
  }

 private:
  struct Merge {
    uint32_t rank;
    int64_t id;
  };
  // The left id fills the upper half, so order counts: (2,5) gives 0x200000005, which differs from
  // (5,2).
  static uint64_t Key(int64_t a, int64_t b) { return (static_cast<uint64_t>(a) << 32) | static_cast<uint32_t>(b); }

  PieceTable pieces_;
  std::unordered_map<uint64_t, Merge> merges_;
  std::array<int64_t, 256> byte_ids_{};
  int64_t unk_id_ = -1;
  bool byte_fallback_ = false;
  bool fuse_unk_ = false;
  bool ignore_merges_ = false;
};

// Takes the longest matching piece at each position, and pieces after the first are looked up with
// the prefix in front. A word that cannot be covered completely becomes one unknown id.
class WordPieceModel : public Model {
 public:
  static Result<std::unique_ptr<WordPieceModel>> Load(const JsonObject& m) {
    auto model = std::make_unique<WordPieceModel>();
    QUORL_ASSIGN_OR_RETURN(model->pieces_, ReadVocabObject(m));
    QUORL_ASSIGN_OR_RETURN(std::string unk, m.String("unk_token"));
    // A file without the key keeps "##", while an empty value given by the file replaces it.
    if (m.Has("continuing_subword_prefix")) {
      QUORL_ASSIGN_OR_RETURN(model->prefix_, m.String("continuing_subword_prefix"));
    }
    QUORL_ASSIGN_OR_RETURN(auto max_chars, m.Int("max_input_chars_per_word"));
    model->max_chars_ = max_chars.value_or(100);
    const auto id = model->pieces_.Find(unk);
    // The unknown token is required here, as AppendIDs falls back on it for words too long or not
    // coverable.
    if (!id) return Fail(Errorf("the unk_token %q is not in the vocabulary", unk));
    model->unk_id_ = *id;
    return model;
  }

  void AppendIDs(std::vector<int64_t>& ids, std::string_view word) const override {
    if (word.empty()) return;
    // The limit counts characters, not bytes; at the default, a word of 101 characters is unknown
    // without any search.
    if (static_cast<int64_t>(base::RuneCount(word)) > max_chars_) {
      ids.push_back(unk_id_);
      return;
    }
    const size_t first = ids.size();
    std::string candidate;
    size_t start = 0;
    std::vector<size_t> ends;
    while (start < word.size()) {
      // Character ends from the longest down, no longer than the longest
      // piece: a long word costs its length times that, not its square.
      const size_t room = pieces_.MaxPieceLen() - (start > 0 ? std::min(prefix_.size(), pieces_.MaxPieceLen()) : 0);
      ends.clear();
      for (size_t p = start; p < word.size();) {
        p += base::DecodeRune(word, p).size;
        if (p - start > room) break;
        ends.push_back(p);
      }
      bool found = false;
      // The ends were gathered in rising order, so walking them backwards tries the longest
      // candidate first.
      for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        candidate.clear();
        if (start > 0) candidate = prefix_;
        candidate.append(word.substr(start, *it - start));
        if (const auto id = pieces_.Find(candidate)) {
          ids.push_back(*id);
          start = *it;
          found = true;
          break;
        }
      }
      if (!found) {
        // Pieces already found for this word are taken back, while the ids of earlier words stay.
        ids.resize(first);
        ids.push_back(unk_id_);
        return;
      }
    }
  }

 private:
  PieceTable pieces_;
  std::string prefix_ = "##";
  int64_t max_chars_ = 100;
  int64_t unk_id_ = 0;
};

class DelegateTokenizer : public Tokenizer {
 public:
  static Result<std::unique_ptr<DelegateTokenizer>> Load(TokenizerFile file) {
    auto t = std::make_unique<DelegateTokenizer>();
    // The lambda gathers the failures of reading and loading in one result, so they all get the
    // "model: " prefix below.
    auto model = [&]() -> Result<std::unique_ptr<Model>> {
      QUORL_ASSIGN_OR_RETURN(std::string type, file.Model.String("type"));
      if (type == "BPE") {
        QUORL_ASSIGN_OR_RETURN(auto m, BpeModel::Load(file.Model));
        return std::unique_ptr<Model>(std::move(m));
      }
      if (type == "WordPiece") {
        QUORL_ASSIGN_OR_RETURN(auto m, WordPieceModel::Load(file.Model));
        return std::unique_ptr<Model>(std::move(m));
      }
      return Fail(Errorf("the model type %q is not supported", type));
    }();
    if (!model) return Fail(Errorf("model: %w", model.error()));
    t->model_ = std::move(*model);
    if (file.Normalizer) {
      auto n = BuildNormalizers(*file.Normalizer, StepSet::kExtended);
      if (!n) return Fail(Errorf("normalizer: %w", n.error()));
      t->normalizers_ = std::move(*n);
    }
    if (file.PreTokenizer) {
      auto p = BuildPreTokenizer(*file.PreTokenizer, StepSet::kExtended);
      if (!p) return Fail(Errorf("pre_tokenizer: %w", p.error()));
      t->pre_tokenizer_ = std::move(*p);
    }
    if (file.PostProcessor) {
      auto tmpl = Template::FromStep(*file.PostProcessor);
      if (!tmpl) return Fail(Errorf("post_processor: %w", tmpl.error()));
      t->template_ = std::move(*tmpl);
    }
    // A token marked normalized is looked for in the normalized text, in its
    // normalized form; the others in the text as given.
    for (AddedToken token : file.AddedTokens) {
      if (token.Normalized) {
        // The text is normalized before this matcher sees it, so the token must be too. Under a
        // lowercasing step, "[X]" would otherwise never match "[x]".
        token.Content = ApplyNormalizers(t->normalizers_, token.Content);
        t->normalized_added_.Add(token);
      } else {
        t->raw_added_.Add(token);
      }
    }
    QUORL_ASSIGN_OR_RETURN(auto padding, file.Top.Object("padding"));
    // Without a padding object, pad_id_ stays empty.
    if (padding) {
      QUORL_ASSIGN_OR_RETURN(auto pad_id, Keyed(padding->Int("pad_id"), "padding"));
      t->pad_id_ = pad_id;
    }
    return t;
  }

  std::vector<int64_t> Encode(std::string_view text) const override {
    std::vector<int64_t> ids = EncodePieces(text);
    // A file without a post-processor gives the model's ids as they are.
    if (!template_) return ids;
    return template_->ApplySingle(ids).IDs;
  }

  Result<Encoding> EncodePair(std::string_view first, std::string_view second, int64_t max_tokens) const override {
    // A failure returns here, before template_ is dereferenced.
    QUORL_ASSIGN_OR_RETURN(const size_t budget, PairBudget(template_, max_tokens));
    auto filled = FillPair(*template_, EncodePieces(first), EncodePieces(second), budget);
    return Encoding{std::move(filled.IDs), std::move(filled.TypeIDs)};
  }

  std::optional<int64_t> GetPadID() const override { return pad_id_; }
  std::string GetVersion() const override { return std::string(); }

 private:
  template <typename T>
  static Result<T> Keyed(Result<T> r, std::string_view key) {
    if (!r) return Fail(base::Wrap(r.error(), key));
    return r;
  }

  // Joins both matchers, the normalizers, the pre-tokenizer and the model, and adds no template
  // tokens. Encode and EncodePair share it, so a text is split the same way alone and in a pair.
  std::vector<int64_t> EncodePieces(std::string_view text) const {
    std::vector<int64_t> ids;
    for (const auto& segment : raw_added_.Split(text)) {
      if (segment.id >= 0) {
        ids.push_back(segment.id);
        continue;
      }
      // The inner segments view this string, so it must stay a named local for the whole loop.
      const std::string normalized = ApplyNormalizers(normalizers_, segment.text);
      for (const auto& inner : normalized_added_.Split(normalized)) {
        if (inner.id >= 0) {
          ids.push_back(inner.id);
          continue;
        }
        std::vector<std::string> pieces;
        pieces.emplace_back(inner.text);
        // Without a pre-tokenizer, the whole segment reaches the model as a single word.
        if (pre_tokenizer_) pieces = pre_tokenizer_->Apply(std::move(pieces));
        for (const std::string& piece : pieces) model_->AppendIDs(ids, piece);
      }
    }
    return ids;
  }

  std::unique_ptr<Model> model_;
  Normalizers normalizers_;
  std::unique_ptr<const PreTokenizer> pre_tokenizer_;
  std::optional<Template> template_;
  AddedTokenMatcher raw_added_;
  AddedTokenMatcher normalized_added_;
  std::optional<int64_t> pad_id_;
};

}  // namespace

Result<std::unique_ptr<Tokenizer>> LoadDelegate(TokenizerFile file) {
  QUORL_ASSIGN_OR_RETURN(auto t, DelegateTokenizer::Load(std::move(file)));
  return std::unique_ptr<Tokenizer>(std::move(t));
}

}  // namespace quorl::shared::tokenizer
