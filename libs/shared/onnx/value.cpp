/*
 * Wraps the runtime's C calls for making, inspecting and reading tensors and for running a
 * session. NewTensor checks the shape and lends the caller's buffer to the runtime; RunAll passes
 * such values in and returns the outputs as owned values. FloatData and Int64Data go through
 * Describe first, so a pointer is cast only after its element kind is known. Runtime statuses pass
 * through CheckStatus and become error results. Values and the spans read from them borrow memory,
 * so buffers, values and the engine's api must stay alive while they are in use.
 */
#include "shared/onnx/value.h"

#include <onnxruntime_c_api.h>

namespace quorl::shared::onnx {

Value& Value::operator=(Value&& o) noexcept {
  // Without this test a self-move would release the handle and then keep the dangling pointer.
  if (this != &o) {
    Reset();
    api_ = o.api_;
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

// Can be called repeatedly: the handle is cleared after release, and api_ is not touched when
// there is no handle, as in a default-made value.
void Value::Reset() {
  if (handle_ != nullptr) api_->ReleaseValue(handle_);
  handle_ = nullptr;
}

namespace {

template <typename T>
base::Result<Value> MakeTensor(const Engine& engine, std::span<T> data, std::span<const int64_t> shape,
                               ONNXTensorElementDataType type) {
  // Starting at 1 makes an empty shape a scalar of one value. A shape of {2, 2} wants 4, so a
  // buffer of 3 is refused before the runtime sees it.
  int64_t want = 1;
  for (int64_t d : shape) want *= d;
  if (want != static_cast<int64_t>(data.size())) {
    return base::Fail(base::Errorf("a tensor of %d values cannot have a shape of %d values",
                                   static_cast<int64_t>(data.size()), want));
  }
  const OrtApi& api = *engine.api;
  OrtValue* raw = nullptr;
  // An empty buffer still needs an address the runtime accepts.
  static T empty{};
  T* ptr = data.empty() ? &empty : data.data();
  // The runtime takes the length in bytes, so 3 floats are passed as 12. It does not copy the
  // buffer.
  if (auto r = CheckStatus(api, api.CreateTensorWithDataAsOrtValue(engine.cpu, ptr, data.size() * sizeof(T),
                                                                   shape.data(), shape.size(), type, &raw));
      !r) {
    return base::Fail(r.error());
  }
  return Value(&api, raw);
}

}  // namespace

base::Result<Value> NewTensor(const Engine& engine, std::span<float> data, std::span<const int64_t> shape) {
  return MakeTensor(engine, data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}
base::Result<Value> NewTensor(const Engine& engine, std::span<int32_t> data, std::span<const int64_t> shape) {
  return MakeTensor(engine, data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
}
base::Result<Value> NewTensor(const Engine& engine, std::span<int64_t> data, std::span<const int64_t> shape) {
  return MakeTensor(engine, data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

base::Result<TensorInfo> Describe(const Engine& engine, const Value& value) {
  const OrtApi& api = *engine.api;
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto r = CheckStatus(api, api.GetTensorTypeAndShape(value.get(), &info)); !r) return base::Fail(r.error());
  TensorInfo out;
  size_t dims = 0;
  ONNXTensorElementDataType type{};
  // From here to the release no step returns early: each runs only if the one before succeeded,
  // and the first error is kept in r. An early return would leak info.
  auto r = CheckStatus(api, api.GetDimensionsCount(info, &dims));
  if (r) {
    // GetDimensions fills an array the caller provides, so it must be sized first; a scalar leaves
    // it empty.
    out.shape.resize(dims);
    r = CheckStatus(api, api.GetDimensions(info, out.shape.data(), dims));
  }
  if (r) r = CheckStatus(api, api.GetTensorElementType(info, &type));
  if (r) r = CheckStatus(api, api.GetTensorShapeElementCount(info, &out.count));
  api.ReleaseTensorTypeAndShapeInfo(info);
  if (!r) return base::Fail(r.error());
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      out.element = Element::kFloat;
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      out.element = Element::kInt32;
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      out.element = Element::kInt64;
      break;
    default:
      out.element = Element::kOther;
      break;
  }
  return out;
}

namespace {

// T and want must name the same type, since the final cast relies on that check alone. The
// returned span points into the value and ends with it.
template <typename T>
base::Result<std::span<const T>> Data(const Engine& engine, const Value& value, Element want, const char* kind) {
  auto info = Describe(engine, value);
  if (!info) return base::Fail(info.error());
  if (info->element != want) return base::Fail(base::Errorf("the value is not a %s tensor", std::string(kind)));
  // An empty tensor succeeds with an empty span, before the null check below could report it as an
  // error.
  if (info->count == 0) return std::span<const T>();
  void* data = nullptr;
  if (auto r = CheckStatus(*engine.api, engine.api->GetTensorMutableData(value.get(), &data)); !r) {
    return base::Fail(r.error());
  }
  if (data == nullptr) return base::Fail(base::NewError("the value holds no data"));
  return std::span<const T>(static_cast<const T*>(data), info->count);
}

}  // namespace

base::Result<std::span<const float>> FloatData(const Engine& engine, const Value& value) {
  return Data<float>(engine, value, Element::kFloat, "float");
}
base::Result<std::span<const int64_t>> Int64Data(const Engine& engine, const Value& value) {
  return Data<int64_t>(engine, value, Element::kInt64, "int64");
}

base::Result<std::vector<NamedValue>> RunAll(const Session& session, std::span<const std::string> input_names,
                                             std::span<const Value* const> inputs) {
  // Comes first because the engine is dereferenced further down.
  if (session.Handle() == nullptr) return base::Fail(base::NewError("the session is closed"));
  if (input_names.size() != inputs.size()) {
    return base::Fail(base::Errorf("%d input names for %d inputs", static_cast<int64_t>(input_names.size()),
                                   static_cast<int64_t>(inputs.size())));
  }
  const OrtApi& api = *session.GetEngine()->api;
  std::vector<const char*> in_names;
  std::vector<const OrtValue*> in_values;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // These are borrowed pointers: the names and values must stay in place until Run returns.
    in_names.push_back(input_names[i].c_str());
    in_values.push_back(inputs[i]->get());
  }
  const auto& outs = session.Outputs();
  std::vector<const char*> out_names;
  for (const auto& n : outs) out_names.push_back(n.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> raw(outs.size(), nullptr);
  auto status = api.Run(session.Handle(), nullptr, in_names.data(), in_values.data(), in_values.size(),
                        out_names.data(), out_names.size(), raw.data());
  // Owned at once, so that a failed run releases whatever it made.
  std::vector<NamedValue> result;
  result.reserve(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) result.push_back({outs[i], Value(&api, raw[i])});
  if (auto r = CheckStatus(api, status); !r) return base::Fail(r.error());
  return result;
}

// An output whose value is empty counts as not found. The pointer refers into the caller's outputs
// and is valid only as long as they are.
const NamedValue* FindOutput(std::span<const NamedValue> outputs, std::string_view name) {
  for (const auto& o : outputs) {
    if (o.name == name && o.value) return &o;
  }
  return nullptr;
}

std::vector<std::string> OutputNames(std::span<const NamedValue> outputs) {
  std::vector<std::string> names;
  for (const auto& o : outputs) names.push_back(o.name);
  return names;
}

}  // namespace quorl::shared::onnx
