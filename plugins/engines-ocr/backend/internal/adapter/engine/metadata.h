// A metadata entry of an ONNX model file, read by walking the model's
// Protocol Buffers fields (field 14: key 1, value 2) without a schema.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

// "%s is not a model this can read" for a damaged file; "no %q in the
// model's metadata" when no entry has the key.
base::Result<std::string> ReadModelMetadata(std::string_view bytes, const std::string& path, std::string_view key);
base::Result<std::string> ReadModelMetadataFile(const std::string& path, std::string_view key);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
