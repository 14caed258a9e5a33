// Reading the parts of a tokenizer file that are used, straight from the
// file's text: an object is a map from key to the value's text as written,
// and each value is decoded only when it is read. Nothing builds a tree of
// the whole file (a vocabulary may hold 250,000 entries).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::shared::tokenizer {

// Keys to value texts; views into the file's text. JSON null is kept as
// "null" and reads as absent.
class JsonObject {
 public:
  // The members of the object text; a later duplicate key wins. The members
  // named in nested whose values are objects are split in the same pass, so
  // a large nested object (the model section) is scanned once, not twice;
  // their "vocab" member is only skimmed there, to be checked when it is
  // read in full.
  static base::Result<JsonObject> Parse(std::string_view text, std::initializer_list<std::string_view> nested = {});

  // The raw value text of key, nullopt when absent or null.
  std::optional<std::string_view> Raw(std::string_view key) const;
  // The raw value, found without regard to letter case when no exact key is there.
  std::optional<std::string_view> RawFolded(std::string_view key) const;
  bool Has(std::string_view key) const { return Raw(key).has_value(); }

  // Typed reads: an absent key is no error and gives the empty value; a
  // value of the wrong type is "key: cause".
  base::Result<std::string> String(std::string_view key) const;
  base::Result<bool> Bool(std::string_view key) const;
  base::Result<std::optional<int64_t>> Int(std::string_view key) const;
  base::Result<std::optional<JsonObject>> Object(std::string_view key) const;
  base::Result<std::vector<std::string_view>> Array(std::string_view key) const;

  const std::map<std::string, std::string_view, std::less<>>& Members() const { return members_; }

 private:
  base::Result<size_t> Walk(std::string_view text, size_t pos, std::initializer_list<std::string_view> nested,
                            std::initializer_list<std::string_view> skimmed);
  std::map<std::string, std::string_view, std::less<>> members_;
  std::map<std::string, JsonObject, std::less<>> nested_;
};

// Decoders of one value text. Null decodes as the empty value.
bool IsJsonNull(std::string_view raw);
base::Result<std::string> DecodeString(std::string_view raw);
base::Result<bool> DecodeBool(std::string_view raw);
base::Result<int64_t> DecodeInt(std::string_view raw);
base::Result<double> DecodeNumber(std::string_view raw);
// The value texts of an array's elements.
base::Result<std::vector<std::string_view>> DecodeArray(std::string_view raw);

}  // namespace quorl::shared::tokenizer
