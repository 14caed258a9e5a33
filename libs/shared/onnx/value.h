// Tensors of any element kind over the caller's buffers, and runs that give
// back every output of a session by name, for models whose inputs are not
// int64 ids (audio, states, frames) and whose outputs are read by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shared/onnx/runtime.h"

struct OrtValue;

namespace quorl::shared::onnx {

// One runtime value, released when it goes.
class Value {
 public:
  Value() = default;
  Value(const OrtApi* api, OrtValue* handle) : api_(api), handle_(handle) {}
  Value(Value&& o) noexcept : api_(o.api_), handle_(std::exchange(o.handle_, nullptr)) {}
  Value& operator=(Value&& o) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { Reset(); }

  OrtValue* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset();

 private:
  const OrtApi* api_ = nullptr;
  OrtValue* handle_ = nullptr;
};

enum class Element { kFloat, kInt32, kInt64, kOther };

struct TensorInfo {
  Element element = Element::kOther;
  std::vector<int64_t> shape;
  size_t count = 0;
};

// A tensor that reads and writes data in place: the buffer must outlive the
// value. The element count must equal the shape's product.
base::Result<Value> NewTensor(const Engine& engine, std::span<float> data, std::span<const int64_t> shape);
base::Result<Value> NewTensor(const Engine& engine, std::span<int32_t> data, std::span<const int64_t> shape);
base::Result<Value> NewTensor(const Engine& engine, std::span<int64_t> data, std::span<const int64_t> shape);

base::Result<TensorInfo> Describe(const Engine& engine, const Value& value);
// The value's data as float or int64 (its element kind checked), count values.
base::Result<std::span<const float>> FloatData(const Engine& engine, const Value& value);
base::Result<std::span<const int64_t>> Int64Data(const Engine& engine, const Value& value);

struct NamedValue {
  std::string name;
  Value value;
};

// Runs the session with the named inputs, asking for all of its outputs, in
// the session's order.
base::Result<std::vector<NamedValue>> RunAll(const Session& session, std::span<const std::string> input_names,
                                             std::span<const Value* const> inputs);

// The output of that name, or null.
const NamedValue* FindOutput(std::span<const NamedValue> outputs, std::string_view name);
// The names, for messages.
std::vector<std::string> OutputNames(std::span<const NamedValue> outputs);

}  // namespace quorl::shared::onnx
