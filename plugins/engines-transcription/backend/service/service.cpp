#include "engines-transcription/backend/service/service.h"

#include <utility>

#include "engines-transcription/backend/domain/recording/recording.h"
#include "engines-transcription/backend/internal/adapter/engine/engine.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/dependency.h"
#include "plugin/sdk/host/domain/records.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::engines_transcription::backend::service {

namespace host = sdk::host;
namespace server = sdk::server;
namespace tools = sdk::tools;
namespace command = sdk::command;
namespace transcribe = usecase::transcribe;
namespace model = usecase::model;
namespace engine = internal::adapter::engine;

QUORL_DEFINE_ERROR(ErrAlreadyTranscribing, kFailedPrecondition, "the recording is already being transcribed");

namespace {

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
class RequestRuns final : public autorun::Runs {
 public:
  explicit RequestRuns(transcribe::Transcriber& t) : t_(t) {}
  base::Result<bool> IsRunning(const base::Context&, const std::string& vault, const std::string& path) override {
    return t_.IsRunning(vault, path);
  }
  base::Result<autorun::State> Start(const base::Context& ctx, const std::string& vault,
                                     const std::string& path) override {
    QUORL_ASSIGN_OR_RETURN(transcribe::Outcome out, t_.Create(ctx, vault, path, /*is_background=*/true));
    if (out.State == "done") return autorun::State::kDone;
    if (out.State == "running") return autorun::State::kRunning;
    return autorun::State::kStarted;
  }

 private:
  transcribe::Transcriber& t_;
};

}  // namespace

tools::Spec ToolSpec() {
  return tools::Spec{
      .Name = std::string(kToolName),
      .Title = "Transcribe a recording",
      .Description = std::string(kToolDescription),
      .Effect = tools::Effect::kReadWrite,
      .Instructions =
          {"Use transcript_create on an audio or video recording of the vault that has no transcript, when its words "
           "are needed now.",
           "Transcription is slow, about as long as the recording itself.",
           "transcript_create returns a task id at once and the transcription runs in the background; the transcript "
           "can be read and searched as it is written.",
           "Call transcript_create once per recording: a second call while the first runs starts nothing and reports "
           "the state running, and a call on a recording already transcribed starts nothing and reports the state "
           "done with the version that is read."},
      .Requires = {},
      .GetDescription = nullptr};
}

App::App(internal::adapter::process::Process process) : process_(std::move(process)) {}

App::~App() = default;

base::Result<void> App::Mount(server::Server& s) {
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  auto http = server::hostcall::HTTPClient();
  const host::Client vaults = host::NewClientOver(http, endpoint.BaseURL, endpoint.Token);
  const host::StoreClient stores = host::NewStoreClientOver(http, endpoint.BaseURL, endpoint.Token);
  const host::TextClient texts = host::NewTextClientOver(http, endpoint.BaseURL, endpoint.Token);
  auto queue = std::make_unique<host::QueueClient>(host::NewQueueClientOver(http, endpoint.BaseURL, endpoint.Token));
  const host::DependencyClient dependencies = host::NewDependencyClient(endpoint.BaseURL, endpoint.Token);
  engine::FetchModelFile fetch = [dependencies](const base::Context& ctx, std::string_view url,
                                                std::string_view sha256) {
    return dependencies.FetchModelFile(ctx, url, sha256);
  };

  process_.AnnounceMockML();
  runner_ = std::make_shared<engine::ortraw::Runner>();
  library_ = std::make_shared<shared::onnx::Library>(std::vector<shared::onnx::Library::Hook>{runner_->Hook()});
  model::Opener opener;
  if (process_.IsMockML()) {
    opener = [](const base::Context&, const engine::Config&) -> base::Result<std::unique_ptr<model::Model>> {
      return model::ModelOf(engine::NewMockTranscriber());
    };
  } else {
    opener = [runner = runner_, library = library_, fetch](
                 const base::Context& ctx, const engine::Config& cfg) -> base::Result<std::unique_ptr<model::Model>> {
      QUORL_ASSIGN_OR_RETURN(std::unique_ptr<engine::Transcriber> opened,
                             engine::Transcriber::Open(ctx, *library, *runner, fetch, cfg));
      return model::ModelOf(std::move(opened));
    };
  }
  holder_ = std::make_shared<model::Holder>(process_.GetConfig(), std::move(opener));
  const internal::adapter::process::Process process = process_;
  auto report = [process](std::string_view what, const base::Error& err) { process.ReportError(what, err); };

  auto holder = holder_;
  transcriber_ = std::make_shared<transcribe::Transcriber>(transcribe::Host{
      .Vaults = [vaults](const std::string& v) { return vaults.With(host::domain::VaultID(v)); },
      .Store = [stores](const std::string& v) { return stores.With(host::domain::VaultID(v)); },
      .Texts = [texts](const std::string& v) { return texts.With(host::domain::VaultID(v)); },
      .Queue = std::move(queue),
      .Engines = [holder](const base::Context& ctx) { return holder->GetRecognizer(ctx); },
      .Report = report});

  auto commands = std::make_shared<command::Registry>();
  auto transcriber = transcriber_;
  QUORL_RETURN_IF_ERROR(commands->Add(
      std::string(kCommand),
      [transcriber](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
        // The shown vault; the engine tells whether the file is a recording.
        QUORL_ASSIGN_OR_RETURN(bool started, transcriber->Start(ctx, "", req.Path));
        if (!started) return base::Fail(base::Errorf("%s: %w", req.Path, ErrAlreadyTranscribing()));
        return command::Result{.Message = "transcribing " + req.Path, .OpenedPath = ""};
      }));
  auto registry = std::make_shared<tools::Registry>();
  QUORL_RETURN_IF_ERROR(tools::Add<TranscriptCreateInput>(
      *registry, ToolSpec(),
      [transcriber](const base::Context& ctx, const TranscriptCreateInput& in) -> base::Result<TranscriptCreateOutput> {
        QUORL_ASSIGN_OR_RETURN(transcribe::Outcome out,
                               transcriber->Create(ctx, tools::GetVault(ctx), in.Path, /*is_background=*/false));
        return TranscriptCreateOutput{out.TaskID, out.Path, out.State, out.Version};
      }));

  runs_ = std::make_unique<RequestRuns>(*transcriber_);
  follower_ = std::make_unique<autorun::Follower>(
      autorun::OpenOver(vaults, stores), *runs_, domain::recording::IsRecording,
      autorun::Names{.StartFailure = "transcribe ", .WalkFailure = "walk the recordings"}, report);
  auto feedRef = std::make_shared<autorun::Automatic>(
      *follower_, [transcriber](const base::Context& ctx) { return transcriber->GetShownVaultID(ctx); },
      std::string(kAutomaticKey), report);
  feed_.Set(feedRef);
  s.SetUpdateConfig([holder, feedRef](const server::ConfigValues& values) {
    holder->UpdateSettings(values);
    feedRef->UpdateSettings(values);
  });
  command::Mount(s, commands);
  tools::Mount(s, registry);
  // The feed first, so that it asks for nothing more; then the runs, which
  // keep their partial transcripts; then the model they used.
  s.OnClose([feedRef, transcriber, holder]() -> base::Result<void> {
    feedRef->Close();
    transcriber->Close();
    return holder->Close();
  });
  return base::Ok();
}

base::Result<void> App::HandleEvent(const base::Context& ctx, std::string_view event) {
  return feed_.HandleEvent(ctx, event);
}

int Run(int argc, char** argv) {
  auto app = std::make_shared<App>();
  server::Options options;
  options.on_event = [app](const base::Context& ctx, std::string_view event) { return app->HandleEvent(ctx, event); };
  return server::Run(
      argc, argv, [app](server::Server& s) { return app->Mount(s); }, std::move(options));
}

}  // namespace quorl::plugins::engines_transcription::backend::service
