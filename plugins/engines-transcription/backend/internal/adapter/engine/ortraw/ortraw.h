// Runs of a session straight through ONNX Runtime's C table: names, input
// handles and output values are made once and reused run after run, so a
// step of a decoding loop allocates nothing.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw {

class Runner;

// What a bound runner hands out.
struct Calls {
  decltype(OrtApi::Run) Run = nullptr;
  decltype(OrtApi::GetTensorMutableData) GetData = nullptr;
  decltype(OrtApi::ReleaseValue) Release = nullptr;
  // Element counts of an output, read once per graph.
  decltype(OrtApi::GetTensorTypeAndShape) GetShape = nullptr;
  decltype(OrtApi::GetTensorShapeElementCount) GetCount = nullptr;
  decltype(OrtApi::ReleaseTensorTypeAndShapeInfo) ReleaseShape = nullptr;
  const Runner* runner = nullptr;

  // A null status is success; else "onnxruntime error [code %d]: %s", the
  // status released.
  base::Result<void> Check(OrtStatus* status) const;
};

class Runner {
 public:
  // Binds the functions from the library the shared runtime loaded and
  // checked (never from the path again, which may name another file by
  // now). A second call does nothing. An empty path or no library: "onnx
  // runtime not loaded".
  base::Result<void> Bind(const shared::onnx::Engine& engine, const std::string& path);
  // The hook the plugin registers with its shared onnx Library.
  shared::onnx::Library::Hook Hook();

  // The calls, and whether Run, GetTensorMutableData and ReleaseValue are bound.
  std::pair<Calls, bool> GetCalls() const;

  base::Result<void> CheckStatus(OrtStatus* status) const;

 private:
  mutable std::mutex mu_;
  decltype(OrtApi::Run) run_ = nullptr;
  decltype(OrtApi::GetTensorMutableData) get_data_ = nullptr;
  decltype(OrtApi::ReleaseValue) release_value_ = nullptr;
  decltype(OrtApi::ReleaseStatus) release_status_ = nullptr;
  decltype(OrtApi::GetErrorCode) get_error_code_ = nullptr;
  decltype(OrtApi::GetErrorMessage) get_error_message_ = nullptr;
  decltype(OrtApi::GetTensorTypeAndShape) get_shape_ = nullptr;
  decltype(OrtApi::GetTensorShapeElementCount) get_count_ = nullptr;
  decltype(OrtApi::ReleaseTensorTypeAndShapeInfo) release_shape_ = nullptr;
};

// NUL-terminated names, made once and kept for the runs.
struct CNames {
  std::vector<std::string> names;
  std::vector<const char*> pointers;
};
CNames MakeCNames(std::vector<std::string> names);

class Graph {
 public:
  // None when the session is missing or the numbers of names and values
  // differ. The input values must outlive the graph. who names the model in
  // messages ("predictor", "joiner", "speech model").
  static std::optional<Graph> New(const Calls& calls, OrtSession* session, CNames inputs, CNames outputs,
                                  std::vector<const OrtValue*> values, std::string who = "model");
  Graph(Graph&& o) noexcept;
  Graph& operator=(Graph&& o) noexcept;
  Graph(const Graph&) = delete;
  ~Graph() { Close(); }

  // One run; the first allocates the outputs, later ones write into them.
  // After the first, each output's element count is read once.
  base::Result<void> Run();
  // Copies buffer.size() values of output index; an output holding fewer
  // fails with "the <who> answered %s with %d values and not %d", or, with
  // allow_fewer, gives as many as it holds. Never reads past the output.
  base::Result<void> CopyOutput(size_t index, std::span<float> buffer, bool allow_fewer = false);
  // The first value of output index (at least one must be there).
  base::Result<float> FirstValue(size_t index);
  // Releases the output values.
  void Close();

 private:
  Graph() = default;
  base::Result<float*> Data(size_t index);

  Calls calls_;
  OrtSession* session_ = nullptr;
  std::string who_;
  CNames in_names_, out_names_;
  std::vector<const OrtValue*> inputs_;
  std::vector<OrtValue*> outputs_;
  std::vector<size_t> counts_;
};

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw
