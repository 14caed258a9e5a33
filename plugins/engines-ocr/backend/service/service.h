// The text recognition plugin: the agent tool recognition_create, the file
// command "app:file.createText", settings pushes for the recogniser and the
// automatic feed, file events, and a stop that ends the feed, then the runs,
// then the recogniser.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/internal/adapter/process/process.h"
#include "engines-ocr/backend/usecase/engines/holder.h"
#include "engines-ocr/backend/usecase/recognition/recognition.h"
#include "plugin/engines/service/service.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_ocr::backend::service {

namespace sdk = ::quorl::plugin::sdk;

inline constexpr std::string_view kCommand = "app:file.createText";
inline constexpr std::string_view kToolName = "recognition_create";

struct RecognitionCreateInput {
  std::string Path;
  static constexpr auto Fields() {
    return std::tuple{sdk::tools::Describe(&RecognitionCreateInput::Path, "path",
                                           "the scanned PDF or image, relative to the vault root")};
  }
};

// The descriptions of the tool's answer.
struct RecognitionCreateTexts {
  static constexpr std::string_view kTaskID = "the id of the recognition in the list of tasks";
  static constexpr std::string_view kPath = "the file; its text can be read and searched once it is recognized";
  static constexpr std::string_view kState =
      "started; running when the file is already being recognized (no second run starts); or done when it is "
      "already recognized";
  static constexpr std::string_view kVersion =
      "with state done, the id of the live text version: the recognized text, or a version made from it such as a "
      "proofread";
};
using RecognitionCreateOutput = plugin::engines::service::CreateOutput<RecognitionCreateTexts>;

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
  // Shared with the handlers and closers the server keeps.
  std::shared_ptr<shared::onnx::Library> library_;
  std::shared_ptr<usecase::engines::Holder> holder_;
  std::shared_ptr<usecase::recognition::Recognition> recognition_;
  std::shared_ptr<usecase::recognition::Launcher> launcher_;
  plugin::engines::service::Engine engine_;
};

// The program's whole run.
int Run(int argc, char** argv);

}  // namespace quorl::plugins::engines_ocr::backend::service
