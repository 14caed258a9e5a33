// The transcription plugin: the agent tool transcript_create, the file
// command "app:file.createText", settings pushes for the model holder and
// the automatic feed, file events, and a stop that ends the feed, then the
// transcriptions, then the model.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"
#include "engines-transcription/backend/internal/adapter/process/process.h"
#include "engines-transcription/backend/usecase/model/holder.h"
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"
#include "plugin/engines/service/service.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_transcription::backend::service {

namespace sdk = ::quorl::plugin::sdk;

inline constexpr std::string_view kCommand = "app:file.createText";
inline constexpr std::string_view kToolName = "transcript_create";
inline constexpr std::string_view kAutomaticKey = "transcribeAutomatically";

// "the recording is already being transcribed"
const base::Error& ErrAlreadyTranscribing();

struct TranscriptCreateInput {
  std::string Path;
  static constexpr auto Fields() {
    return std::tuple{sdk::tools::Describe(&TranscriptCreateInput::Path, "path",
                                           "the audio or video recording, relative to the vault root")};
  }
};

// The descriptions of the tool's answer.
struct TranscriptCreateTexts {
  static constexpr std::string_view kTaskID = "the id of the transcription in the list of tasks";
  static constexpr std::string_view kPath = "the recording; its transcript can be read and searched";
  static constexpr std::string_view kState =
      "started; running when the recording is already being transcribed (no second run starts); or done when it is "
      "already transcribed";
  static constexpr std::string_view kVersion =
      "with the state done, the id of the live text version, the version that is read: the transcript, or a version "
      "made from it such as a proofread";
};
using TranscriptCreateOutput = plugin::engines::service::CreateOutput<TranscriptCreateTexts>;

// The tool's texts, as agents read them.
sdk::tools::Spec ToolSpec();

class App {
 public:
  explicit App(internal::adapter::process::Process process = internal::adapter::process::Process());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  base::Result<void> Mount(sdk::server::Server& server);
  // Before the mount finished: success, nothing done.
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

 private:
  internal::adapter::process::Process process_;
  // Shared with the handlers and closers the server keeps; the runner
  // outlives the library whose hook binds it.
  std::shared_ptr<internal::adapter::engine::ortraw::Runner> runner_;
  std::shared_ptr<shared::onnx::Library> library_;
  std::shared_ptr<usecase::model::Holder> holder_;
  std::shared_ptr<usecase::transcribe::Transcriber> transcriber_;
  plugin::engines::service::Engine engine_;
};

// The program's whole run.
int Run(int argc, char** argv);

}  // namespace quorl::plugins::engines_transcription::backend::service
