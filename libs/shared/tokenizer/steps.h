// The parts of a tokenizer file around the model: the file's sections, its
// normalizer and pre-tokenizer steps, and the post-processor's templates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/tokenizer/json_fields.h"

namespace quorl::shared::tokenizer {

struct AddedToken {
  int64_t ID = 0;
  std::string Content;
  bool Special = false;
  // How the byte-pair and WordPiece tokenizers find the token in a text.
  bool Normalized = false;
  bool LStrip = false;
  bool RStrip = false;
  bool SingleWord = false;
};

// A step object: its "type" and all of its members.
struct Step {
  std::string Type;
  JsonObject Fields;
};

// The sections of a file that are read; the model section stays raw for
// the model's own reader.
struct TokenizerFile {
  std::vector<AddedToken> AddedTokens;
  std::optional<Step> Normalizer;
  std::optional<Step> PreTokenizer;
  std::optional<Step> PostProcessor;
  JsonObject Model;
  JsonObject Top;  // the whole file's members, for what a model kind reads beside these
};

base::Result<TokenizerFile> ParseTokenizerFile(std::string_view content);
base::Result<Step> ParseStep(std::string_view raw);

// Which steps a builder accepts: the Unigram tokenizer takes exactly the
// steps its files use; the byte-pair and WordPiece tokenizers take more.
enum class StepSet { kUnigram, kExtended };

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual std::string Apply(std::string_view text) const = 0;
};
using Normalizers = std::vector<std::unique_ptr<const Normalizer>>;

// The normalizers of a step, nested sequences flattened.
base::Result<Normalizers> BuildNormalizers(const Step& step, StepSet set = StepSet::kUnigram);

// Runs every normalizer in order.
std::string ApplyNormalizers(const Normalizers& normalizers, std::string_view text);

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual std::vector<std::string> Apply(std::vector<std::string> pieces) const = 0;
};

base::Result<std::unique_ptr<const PreTokenizer>> BuildPreTokenizer(const Step& step,
                                                                    StepSet set = StepSet::kUnigram);

// A pattern that RE2 matches as ASCII where the reference engine matches
// Unicode: the escape or POSIX class it uses, or empty.
std::string FindUnicodeClass(std::string_view pattern);

struct TemplatePart {
  std::vector<int64_t> SpecialIDs;
  std::string Sequence;  // "A", "B", or empty for special ids
  int64_t TypeID = 0;
};

class Template {
 public:
  static base::Result<Template> FromStep(const Step& step);

  struct Filled {
    std::vector<int64_t> IDs;
    std::vector<int64_t> TypeIDs;
  };
  Filled ApplySingle(const std::vector<int64_t>& ids) const;
  Filled ApplyPair(const std::vector<int64_t>& first, const std::vector<int64_t>& second) const;
  size_t CountPairSpecials() const;
  bool HasPair() const { return !pair_.empty(); }

 private:
  static Filled Fill(const std::vector<TemplatePart>& parts, const std::vector<int64_t>& a,
                     const std::vector<int64_t>& b);
  std::vector<TemplatePart> single_;
  std::vector<TemplatePart> pair_;
};

// The lengths two texts keep within budget, the longer one cut first.
struct KeptLengths {
  size_t First = 0;
  size_t Second = 0;
  friend bool operator==(const KeptLengths&, const KeptLengths&) = default;
};
KeptLengths TruncateLongestFirst(size_t first, size_t second, size_t budget);

// Pair encoding as both model kinds do it. PairBudget is the room
// max_tokens leaves beside the pair template's special ids, or one of the two
// pair errors; FillPair cuts both texts' ids to it, longest first, and fills
// the template.
base::Result<size_t> PairBudget(const std::optional<Template>& tmpl, int64_t max_tokens);
Template::Filled FillPair(const Template& tmpl, std::vector<int64_t> first, std::vector<int64_t> second,
                          size_t budget);

}  // namespace quorl::shared::tokenizer
