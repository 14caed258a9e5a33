// The reader's steps, open to its tests: the canonical text the mapping
// reads, and the converters from the protocol message to the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugin/catalog/manifest/manifest.h"
#include "quorl/v1/manifest.pb.h"

namespace quorl::plugin::catalog::manifestjson::internal {

// The manifest as the mapping reads it: the first JSON value of the bytes
// with unknown keys pruned, every object's keys in byte order and numbers as
// written; dropped holds the pruned keys' paths in the order met. Fails on
// JSON syntax, a slot order given as a string and data after the value.
// wrong_kind is the first value whose JSON kind its field cannot take (the
// mapping would take a few of them); the text is written regardless.
struct Canonical {
  std::string text;
  std::vector<std::string> dropped;
  base::Error wrong_kind;
};
base::Result<Canonical> Canonicalize(std::string_view bytes);

// The record of the message; Warnings left empty.
base::Result<manifest::Manifest> NewManifest(const quorl::v1::Manifest& message);

}  // namespace quorl::plugin::catalog::manifestjson::internal
