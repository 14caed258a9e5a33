/*
 * Runs ONNX Runtime sessions through function pointers taken from the library's C table. Runner
 * stores the pointers under a mutex once Bind succeeds, and GetCalls hands out a copy that each
 * Graph keeps. That copy points back to the Runner, which turns failed statuses into errors, so
 * the Runner must outlive the graphs. A Graph keeps its names, inputs and output slots between
 * runs; Run has to succeed before CopyOutput or FirstValue can give anything.
 */
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"

#include <dlfcn.h>

#include "base/format.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw {

// Success returns before runner is touched; a failed status needs runner to be set and alive.
base::Result<void> Calls::Check(OrtStatus* status) const {
  if (status == nullptr) return base::Ok();
  return runner->CheckStatus(status);
}

base::Result<void> Runner::Bind(const shared::onnx::Engine& engine, const std::string& path) {
  std::lock_guard lock(mu_);
  // run_ marks the runner as bound. It is stored only after every check below has passed, so a
  // failed Bind leaves nothing behind and can be tried again.
  if (run_ != nullptr) return base::Ok();
  if (path.empty() || engine.library == nullptr) return base::Fail(base::NewError("onnx runtime not loaded"));
  auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(engine.library, "OrtGetApiBase"));
  if (get_base == nullptr) return base::Fail(base::NewError("symbol OrtGetApiBase not found"));
  const OrtApiBase* b = get_base();
  if (b == nullptr) return base::Fail(base::NewError("OrtGetApiBase returned nil"));
  // GetApi gives null when the library does not support the requested API version.
  const OrtApi* api = b->GetApi(shared::onnx::kApiVersion);
  // Only Run is required here; GetCalls reports through its flag whether the other functions a
  // graph needs are there.
  if (api == nullptr || api->Run == nullptr) return base::Fail(base::NewError("failed to get OrtApi"));
  run_ = api->Run;
  get_data_ = api->GetTensorMutableData;
  release_value_ = api->ReleaseValue;
  release_status_ = api->ReleaseStatus;
  get_error_code_ = api->GetErrorCode;
  get_error_message_ = api->GetErrorMessage;
  get_shape_ = api->GetTensorTypeAndShape;
  get_count_ = api->GetTensorShapeElementCount;
  release_shape_ = api->ReleaseTensorTypeAndShapeInfo;
  return base::Ok();
}

shared::onnx::Library::Hook Runner::Hook() {
  // The hook holds a bare pointer to this runner, which must stay alive and in place while the
  // hook can be called.
  return [this](const shared::onnx::Engine& engine, const std::string& path) { return Bind(engine, path); };
}

std::pair<Calls, bool> Runner::GetCalls() const {
  std::lock_guard lock(mu_);
  Calls c{run_, get_data_, release_value_, get_shape_, get_count_, release_shape_, this};
  // The status functions are left out of the flag because CheckStatus copes without them.
  bool bound = run_ != nullptr && get_data_ != nullptr && release_value_ != nullptr && get_shape_ != nullptr &&
               get_count_ != nullptr && release_shape_ != nullptr;
  return {c, bound};
}

// Takes over a non-null status: it is released here, so the caller must not use it afterwards.
base::Result<void> Runner::CheckStatus(OrtStatus* status) const {
  if (status == nullptr) return base::Ok();
  decltype(OrtApi::GetErrorCode) code_of;
  decltype(OrtApi::GetErrorMessage) message_of;
  decltype(OrtApi::ReleaseStatus) release;
  {
    // The lock covers only the copying of the pointers; the calls into the runtime happen outside
    // it.
    std::lock_guard lock(mu_);
    code_of = get_error_code_;
    message_of = get_error_message_;
    release = release_status_;
  }
  int code = code_of ? static_cast<int>(code_of(status)) : -1;
  const char* message = message_of ? message_of(status) : nullptr;
  // The message belongs to the status, so it is copied before the release.
  std::string text = message ? message : "";
  if (release) release(status);
  return base::Fail(base::Errorf("onnxruntime error [code %d]: %s", code, text));
}

CNames MakeCNames(std::vector<std::string> names) {
  CNames c;
  c.names = std::move(names);
  // The pointers are taken once the strings are in their final vector. Moving a CNames keeps them
  // valid, as the strings stay where they are; a copy's pointers would still name the source's
  // strings.
  for (const auto& n : c.names) c.pointers.push_back(n.c_str());
  return c;
}

std::optional<Graph> Graph::New(const Calls& calls, OrtSession* session, CNames inputs, CNames outputs,
                                std::vector<const OrtValue*> values, std::string who) {
  if (session == nullptr || inputs.names.size() != values.size() || calls.Run == nullptr) return std::nullopt;
  Graph g;
  g.calls_ = calls;
  g.session_ = session;
  g.who_ = std::move(who);
  g.in_names_ = std::move(inputs);
  g.out_names_ = std::move(outputs);
  // The pointers must name the strings this graph owns.
  g.in_names_.pointers.clear();
  for (const auto& n : g.in_names_.names) g.in_names_.pointers.push_back(n.c_str());
  g.out_names_.pointers.clear();
  for (const auto& n : g.out_names_.names) g.out_names_.pointers.push_back(n.c_str());
  g.inputs_ = std::move(values);
  // A null slot makes the runtime allocate that output; a slot filled by an earlier run is written
  // in place.
  g.outputs_.assign(g.out_names_.names.size(), nullptr);
  return std::optional<Graph>(std::move(g));
}

Graph::Graph(Graph&& o) noexcept
    : calls_(o.calls_),
      session_(o.session_),
      who_(std::move(o.who_)),
      in_names_(std::move(o.in_names_)),
      out_names_(std::move(o.out_names_)),
      inputs_(std::move(o.inputs_)),
      outputs_(std::move(o.outputs_)),
      counts_(std::move(o.counts_)) {
  // The source's destructor calls Close, so it must hold no slots, or the outputs would be
  // released twice.
  o.outputs_.clear();
}

Graph& Graph::operator=(Graph&& o) noexcept {
  if (this != &o) {
    // Must come before calls_ is replaced: the old outputs are released through the old calls.
    Close();
    calls_ = o.calls_;
    session_ = o.session_;
    who_ = std::move(o.who_);
    in_names_ = std::move(o.in_names_);
    out_names_ = std::move(o.out_names_);
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
    counts_ = std::move(o.counts_);
    o.outputs_.clear();
  }
  return *this;
}

base::Result<void> Graph::Run() {
  OrtStatus* st = calls_.Run(session_, nullptr, in_names_.pointers.data(), inputs_.data(), inputs_.size(),
                             out_names_.pointers.data(), out_names_.pointers.size(), outputs_.data());
  if (auto r = calls_.Check(st); !r) return r;
  // counts_ is set only when every output has been read, so a failure halfway leaves it empty and
  // the next Run reads them all again.
  if (counts_.empty()) {
    std::vector<size_t> counts;
    for (OrtValue* v : outputs_) {
      OrtTensorTypeAndShapeInfo* info = nullptr;
      if (auto r = calls_.Check(calls_.GetShape(v, &info)); !r) return r;
      size_t n = 0;
      auto r = calls_.Check(calls_.GetCount(info, &n));
      // Released before r is looked at, so a failed count does not leak the shape info.
      calls_.ReleaseShape(info);
      if (!r) return r;
      counts.push_back(n);
    }
    counts_ = std::move(counts);
  }
  return base::Ok();
}

// The pointer leads into the output value itself: the next Run overwrites what it shows and Close
// ends its life.
base::Result<float*> Graph::Data(size_t index) {
  if (index >= outputs_.size() || outputs_[index] == nullptr) {
    return base::Fail(base::Errorf("the output %d holds no data", static_cast<int64_t>(index)));
  }
  void* data = nullptr;
  if (auto r = calls_.Check(calls_.GetData(outputs_[index], &data)); !r) return base::Fail(r.error());
  if (data == nullptr) return base::Fail(base::Errorf("the output %d holds no data", static_cast<int64_t>(index)));
  return static_cast<float*>(data);
}

base::Result<void> Graph::CopyOutput(size_t index, std::span<float> buffer, bool allow_fewer) {
  // Before the first successful Run counts_ is empty, so every index fails here.
  if (index >= counts_.size())
    return base::Fail(base::Errorf("the output %d holds no data", static_cast<int64_t>(index)));
  size_t n = buffer.size();
  // With 1280 values and a buffer of 2000, this fails, or with allow_fewer copies 1280 and leaves
  // the last 720 places as they were.
  if (counts_[index] < n) {
    if (!allow_fewer) {
      return base::Fail(base::Errorf("the %s answered %s with %d values and not %d", who_, out_names_.names[index],
                                     static_cast<int64_t>(counts_[index]), static_cast<int64_t>(n)));
    }
    n = counts_[index];
  }
  // Nothing to copy is success, and is settled before Data, which fails when there is no data
  // pointer.
  if (n == 0) return base::Ok();
  auto data = Data(index);
  if (!data) return base::Fail(data.error());
  std::copy(*data, *data + n, buffer.begin());
  return base::Ok();
}

base::Result<float> Graph::FirstValue(size_t index) {
  // An empty output may have no data at all: its count says so first.
  if (index < counts_.size() && counts_[index] < 1) {
    return base::Fail(base::Errorf("the %s answered with no score", who_));
  }
  // Without counts, before a run or after Close, the check above is skipped and Data fails on the
  // missing output.
  auto data = Data(index);
  if (!data) return base::Fail(data.error());
  return (*data)[0];
}

// The slots stay, set to null, so a second Close releases nothing and a later Run allocates afresh
// and reads the counts again. The session and the inputs are left alone.
void Graph::Close() {
  for (OrtValue*& v : outputs_) {
    if (v != nullptr) calls_.Release(v);
    v = nullptr;
  }
  counts_.clear();
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw
