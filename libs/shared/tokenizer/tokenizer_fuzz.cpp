// Feeds arbitrary bytes to the tokenizer file reader (and, read as a
// decoded charsmap, to the character map): a file loads or fails, and a
// loaded tokenizer encodes texts, the input among them, without faults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/tokenizer/charsmap.h"
#include "shared/tokenizer/tokenizer.h"

namespace tok = quorl::shared::tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto t = tok::LoadContent(input, "fuzz")) {
    (void)(*t)->Encode(input.substr(0, 512));
    (void)(*t)->Encode("a b  c\u00e9\xff");
    (void)(*t)->EncodePair("first text", input.substr(0, 64), 16);
  }
  if (auto map = tok::Charsmap::FromBytes(input)) {
    (void)map->Lookup("ab");
    (void)map->Normalize("a\u0301 \xef\xac\x81 \xff");
  }
  return 0;
}
