// The Unigram tokenizer: each pre-tokenized piece is cut into the
// vocabulary pieces whose scores add up to the highest total (a Viterbi
// search over the piece's character boundaries).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/tokenizer/piece_table.h"
#include "shared/tokenizer/steps.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::shared::tokenizer {

class UnigramVocabulary {
 public:
  // From the "model" section: "unk_id", "byte_fallback" and the raw "vocab"
  // array of [piece, score] entries, read without a tree of its values.
  static base::Result<UnigramVocabulary> FromModel(const JsonObject& model);

  // Appends the ids of the best cut of piece: the number of candidates the
  // search looked up, so tests can hold the work to the bound.
  size_t AppendIDs(std::vector<int64_t>& ids, std::string_view piece) const;

  const PieceTable& Pieces() const { return pieces_; }
  double Score(int64_t id) const { return scores_[static_cast<size_t>(id)]; }
  int64_t UnkID() const { return unk_id_; }
  double UnknownScore() const { return unknown_score_; }

 private:
  static base::Result<UnigramVocabulary> Build(const JsonObject& model);
  PieceTable pieces_;
  std::vector<double> scores_;
  int64_t unk_id_ = 0;
  double unknown_score_ = 0;
};

class UnigramTokenizer : public Tokenizer {
 public:
  static base::Result<std::unique_ptr<UnigramTokenizer>> Load(std::string_view content);
  static base::Result<std::unique_ptr<UnigramTokenizer>> Load(TokenizerFile file);

  std::vector<int64_t> Encode(std::string_view text) const override;
  base::Result<Encoding> EncodePair(std::string_view first, std::string_view second,
                                    int64_t max_tokens) const override;
  std::optional<int64_t> GetPadID() const override { return pad_id_; }
  std::string GetVersion() const override { return "unigram-1"; }

  // The ids of the text without the template's special ids.
  std::vector<int64_t> EncodePieces(std::string_view text) const;
  const UnigramVocabulary& Vocabulary() const { return vocab_; }

 private:
  UnigramVocabulary vocab_;
  Normalizers normalizers_;
  std::unique_ptr<const PreTokenizer> pre_tokenizer_;
  std::optional<Template> template_;
  std::optional<int64_t> pad_id_;
};

// The last added token marked special whose content is "<pad>" or "[PAD]".
std::optional<int64_t> FindPadID(const std::vector<AddedToken>& tokens);

}  // namespace quorl::shared::tokenizer
