/*
 * Wires the speech engine into the plugin server. It gets the host's clients, builds one holder
 * that opens the model on demand, and puts a single transcriber behind three entrances: the file
 * command, the agent tool and the automatic feed. The entrances differ in how they name the vault
 * and in whether a run counts as background work, while the transcriber decides whether one
 * starts. The order in Compose matters: the model opener captures the runner and the library, the
 * transcriber asks the holder for its engine, and the handlers and the feed need the finished
 * transcriber.
 */
#include "engines-transcription/backend/service/service.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "engines-transcription/backend/domain/recording/recording.h"
#include "engines-transcription/backend/internal/adapter/engine/engine.h"
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"
#include "engines-transcription/backend/internal/adapter/process/process.h"
#include "engines-transcription/backend/usecase/model/holder.h"
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"
#include "plugin/engines/service/service.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_transcription::backend::service {

namespace sdk = ::quorl::plugin::sdk;
namespace server = sdk::server;
namespace tools = sdk::tools;
namespace command = sdk::command;
namespace transcribe = usecase::transcribe;
namespace model = usecase::model;
namespace engine = internal::adapter::engine;
namespace engines_service = ::quorl::plugin::engines::service;

namespace {

// Raised by the file command alone. The tool meets the same situation with a state in its answer,
// so a repeated call is no error for an agent.
QUORL_DEFINE_ERROR(ErrAlreadyTranscribing, kFailedPrecondition, "the recording is already being transcribed");

constexpr std::string_view kCommand = "app:file.createText";
constexpr std::string_view kToolName = "transcript_create";
// The feed's own setting key. The model holder looks only for "model" in the pushed settings, so a
// push of this key leaves the model choice alone.
constexpr std::string_view kAutomaticKey = "transcribeAutomatically";

struct TranscriptCreateInput {
  std::string Path;
  static constexpr auto Fields() {
    // Ties the member to the argument name that agents send. The member can be renamed freely,
    // while "path" is part of the tool's contract.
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
using TranscriptCreateOutput = engines_service::CreateOutput<TranscriptCreateTexts>;

// Agents act on these promises, so this text has to change together with the states that Create
// returns and with the instructions in ToolSpec.
constexpr std::string_view kToolDescription =
    "Start the transcription of one audio or video recording of the vault, with the model the plugin's setting "
    "selects, and return its task id without waiting. The transcript is stored as a text version of the recording, "
    "which is read and searched as it is written. A transcription takes about as long as the recording. A file that "
    "is not in the vault, or is not an audio or video recording, is rejected. A recording that is already "
    "transcribed is not transcribed again: the call returns the state done and the version that is read, the "
    "transcript or a version made from it. A recording that cannot be read is reported as a failed task in the list "
    "of tasks.";

// The transcriptions as the feed's runs: background work that steps aside
// for the user's.
class RequestRuns final : public sdk::autorun::Runs {
 public:
  // Borrows the transcriber, which therefore has to outlive the feed that is given this object.
  explicit RequestRuns(transcribe::Transcriber& t) : t_(t) {}
  base::Result<bool> IsRunning(const base::Context&, const std::string& vault, const std::string& path) override {
    // The transcriber answers with a plain lookup by vault and path, so no error comes from here
    // and the context is not needed.
    return t_.IsRunning(vault, path);
  }
  base::Result<sdk::autorun::State> Start(const base::Context& ctx, const std::string& vault,
                                     const std::string& path) override {
    // The background flag is what sets a feed run apart from one that was asked for; the tool
    // passes false to the same Create. Of the outcome only the state is passed on, as the feed's
    // interface has no place for the task id or the version.
    QUORL_ASSIGN_OR_RETURN(transcribe::Outcome out, t_.Create(ctx, vault, path, /*is_background=*/true));
    return engines_service::StateOf(out.State);
  }

 private:
  transcribe::Transcriber& t_;
};

// The tool's texts, as agents read them.
tools::Spec ToolSpec() {
  // Each instruction is one element of the list. Neighbouring literals without a comma between
  // them join into one sentence, so a lost comma would merge two instructions without a compile
  // error.
  return engines_service::WritingTool(
      {.Name = std::string(kToolName),
       .Title = "Transcribe a recording",
       .Description = std::string(kToolDescription),
       .Instructions = {
           "Use transcript_create on an audio or video recording of the vault that has no transcript, when its words "
           "are needed now.",
           "Transcription is slow, about as long as the recording itself.",
           "transcript_create returns a task id at once and the transcription runs in the background; the transcript "
           "can be read and searched as it is written.",
           "Call transcript_create once per recording: a second call while the first runs starts nothing and reports "
           "the state running, and a call on a recording already transcribed starts nothing and reports the state "
           "done with the version that is read."}});
}

// What the mount builds and the server's handlers share.
class Transcribing {
 public:
  base::Result<void> Compose(server::Server& s, const plugin::sdk::host::Hosts& hosts,
                             const internal::adapter::process::Process& program, engines_service::Engine& mounting);

 private:
  // Shared with the handlers and closers the server keeps; the runner
  // outlives the library whose hook binds it.
  std::shared_ptr<internal::adapter::engine::ortraw::Runner> runner_;
  // Built from the runner's hook, so it is created after the runner. Members are destroyed in
  // reverse order, so this reference is also released before the runner's; keep the two
  // declarations in this order.
  std::shared_ptr<shared::onnx::Library> library_;
  std::shared_ptr<usecase::model::Holder> holder_;
  std::shared_ptr<usecase::transcribe::Transcriber> transcriber_;
};

// Fills the members and registers the entrances. A failing step returns its error at once, and
// since mounting comes last, the server then has none of this plugin's handlers.
base::Result<void> Transcribing::Compose(server::Server& s, const plugin::sdk::host::Hosts& hosts,
                                         const internal::adapter::process::Process& program,
                                         engines_service::Engine& mounting) {
  // All five clients are obtained before anything is built, so a host that refuses one ends the
  // composition with nothing to undo.
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::Client vaults, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::StoreClient stores, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::QueueClient queue, hosts.Queue());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::DependencyClient dependencies, hosts.Dependencies());
  // Takes over the dependency client. The opener keeps its own copy of the resulting function and
  // can still fetch after this method has returned.
  engine::FetchModelFile fetch = engines_service::FetchOver(std::move(dependencies));
  runner_ = std::make_shared<engine::ortraw::Runner>();
  library_ = std::make_shared<shared::onnx::Library>(std::vector<shared::onnx::Library::Hook>{runner_->Hook()});
  model::Opener opener;
  // Chosen once, for the whole life of the program. The mock's opener ignores the config and never
  // uses the fetch function, so a pushed model choice does not change what it opens.
  if (program.IsMockML()) {
    opener = [](const base::Context&, const engine::Config&) -> base::Result<std::unique_ptr<model::Model>> {
      return model::ModelOf(engine::NewMockTranscriber());
    };
  } else {
    // Captures shared pointers by value, because the holder calls this at a request, when the
    // locals here are gone. The config comes as an argument instead of a capture, so an opening
    // sees the model chosen last.
    opener = [runner = runner_, library = library_, fetch](
                 const base::Context& ctx, const engine::Config& cfg) -> base::Result<std::unique_ptr<model::Model>> {
      QUORL_ASSIGN_OR_RETURN(std::unique_ptr<engine::Transcriber> opened,
                             engine::Transcriber::Open(ctx, *library, *runner, fetch, cfg));
      return model::ModelOf(std::move(opened));
    };
  }
  // Nothing is opened yet: the holder only stores the starting config and the opener.
  holder_ = std::make_shared<model::Holder>(program.GetConfig(), std::move(opener));
  // A copy for the report function to capture, since the transcriber keeps that function beyond
  // this call.
  const internal::adapter::process::Process process = program;
  auto report = [process](std::string_view what, const base::Error& err) { process.ReportError(what, err); };

  auto holder = holder_;
  // The clients are moved in, so the locals must not be used below. The engine is given as a
  // function and not as an open model: the transcriber can be built without waiting for an
  // opening, and a request after a failed opening tries again.
  transcriber_ = std::make_shared<transcribe::Transcriber>(transcribe::Host{
      .Vaults = engines_service::PerVault(std::move(vaults)),
      .Store = engines_service::PerVault(std::move(stores)),
      .Texts = engines_service::PerVault(std::move(texts)),
      .Queue = std::make_unique<plugin::sdk::host::QueueClient>(std::move(queue)),
      .Engines = [holder](const base::Context& ctx) { return holder->GetRecognizer(ctx); },
      .Report = report});

  auto commands = std::make_shared<command::Registry>();
  // The handlers capture this copy and not the enclosing object, so they share ownership of the
  // transcriber.
  auto transcriber = transcriber_;
  QUORL_RETURN_IF_ERROR(commands->Add(
      std::string(kCommand),
      [transcriber](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
        // The shown vault; the engine tells whether the file is a recording.
        QUORL_ASSIGN_OR_RETURN(bool started, transcriber->Start(ctx, "", req.Path));
        // No error but false is taken to mean that a run is already under way. For the path
        // "talk.mp3" the message reads "talk.mp3: the recording is already being transcribed".
        if (!started) return base::Fail(base::Errorf("%s: %w", req.Path, ErrAlreadyTranscribing()));
        return command::Result{.Message = "transcribing " + req.Path, .OpenedPath = ""};
      }));
  auto registry = std::make_shared<tools::Registry>();
  QUORL_RETURN_IF_ERROR(tools::Add<TranscriptCreateInput>(
      *registry, ToolSpec(),
      [transcriber](const base::Context& ctx, const TranscriptCreateInput& in) -> base::Result<TranscriptCreateOutput> {
        // Here the vault comes from the context of the call, and the run is not background work.
        // Running and done are ordinary answers, so only a real failure of Create ends as an
        // error.
        QUORL_ASSIGN_OR_RETURN(transcribe::Outcome out,
                               transcriber->Create(ctx, tools::GetVault(ctx), in.Path, /*is_background=*/false));
        // Matched to the output's fields by position, so a reordering on either side would mix up
        // the id, the path, the state and the version.
        return TranscriptCreateOutput{out.TaskID, out.Path, out.State, out.Version};
      }));

  // Both the runs object and the pointer in Shown refer to the transcriber without owning it, so
  // the member has to stay set while the feed uses them. IsFile limits the feed to recordings.
  QUORL_RETURN_IF_ERROR(mounting.StartFeed(hosts, std::make_unique<RequestRuns>(*transcriber_),
                                           {.IsFile = domain::recording::IsRecording,
                                            .Names = {.StartFailure = "transcribe ", .WalkFailure = "walk the recordings"},
                                            .SettingKey = std::string(kAutomaticKey),
                                            .Shown = transcriber_.get(),
                                            .Report = &program}));
  // The runs keep their partial transcripts when they are closed.
  mounting.Mount(s, std::move(commands), std::move(registry), transcriber, holder);
  return base::Ok();
}

}  // namespace

// The shared runner gets this plugin's process type and its composer as template arguments, so
// Compose has to keep the signature that the template calls.
int Run(int argc, char** argv) {
  return engines_service::Run<internal::adapter::process::Process, Transcribing>(argc, argv);
}

}  // namespace quorl::plugins::engines_transcription::backend::service
