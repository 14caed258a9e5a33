/*
 * Wires the text recognition plugin together and runs it. Run hands the process adapter and
 * Recognizing to the shared engines service; Compose then builds a holder that opens the
 * recogniser, a recognition over the host's clients, and a launcher. The command, the tool and the
 * automatic feed start their runs through that one launcher, so a file started by one of them
 * counts as running for the others. Small wrapper classes fit the adapters to the interfaces of
 * the use cases. Opening a real recogniser also updates a health item that tells how it reads.
 */
#include "engines-ocr/backend/service/service.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/unicode.h"
#include "engines-ocr/backend/domain/scan/scan.h"
#include "engines-ocr/backend/internal/adapter/document/reader.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"
#include "engines-ocr/backend/internal/adapter/process/process.h"
#include "engines-ocr/backend/usecase/engines/holder.h"
#include "engines-ocr/backend/usecase/recognition/recognition.h"
#include "plugin/engines/service/service.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/health/health.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/onnx/runtime.h"

namespace quorl::plugins::engines_ocr::backend::service {

namespace sdk = ::quorl::plugin::sdk;
namespace health = ::quorl::plugin::sdk::health;
namespace server = sdk::server;
namespace tools = sdk::tools;
namespace command = sdk::command;
namespace recognition = usecase::recognition;
namespace engines = usecase::engines;
namespace engine = internal::adapter::engine;
namespace document = internal::adapter::document;
namespace engines_service = ::quorl::plugin::engines::service;
namespace autorun = sdk::autorun;

namespace {

// The handler is registered under this id and callers send it literally, so a change here cuts
// them off.
constexpr std::string_view kCommand = "app:file.createText";
constexpr std::string_view kToolName = "recognition_create";

// The tool's arguments. Fields ties the member to its JSON name, so an agent sends path and the
// handler reads Path; the vault is no argument and comes with the call.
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
using RecognitionCreateOutput = engines_service::CreateOutput<RecognitionCreateTexts>;

// The program's test compares this text whole, so the two are changed together.
constexpr std::string_view kToolDescription =
    "Start the text recognition of one scanned PDF or image of the vault, with the model the plugin's setting "
    "selects, and return its task id without waiting. The recognized text is stored as the text version of the "
    "file, which is read and searched once the recognition ends. A recognition takes up to an hour for a book. A "
    "file that is not in the vault is rejected. A file that is already recognized is not recognized again: the call "
    "returns the state done and the version that is read, the recognized text or a version made from it.";

// The engine's recogniser as the holder keeps it.
class EngineOf final : public engines::Engine {
 public:
  // Takes the recogniser over. The methods below use r_ without a check, so r must not be null.
  explicit EngineOf(std::unique_ptr<engine::Recognizer> r) : r_(std::move(r)) {}
  domain::scan::Model GetRecognitionModel() const override { return r_->GetRecognitionModel(); }
  base::Result<std::vector<domain::scan::Block>> Recognize(const base::Context& ctx,
                                                           const domain::scan::Image& page) override {
    return r_->Recognize(ctx, page);
  }
  // A failed close is handed on as a result and not swallowed here; the holder is given
  // ReportCloseError for such errors.
  base::Result<void> Close() override { return r_->Close(); }

 private:
  std::unique_ptr<engine::Recognizer> r_;
};

// Fits one opened document to the interface that the recognition reads pages through. It owns the
// document, which therefore lives as long as the wrapper, also after Close.
class DocumentOf final : public recognition::Document {
 public:
  explicit DocumentOf(std::unique_ptr<document::Document> d) : d_(std::move(d)) {}
  int GetPageCount() const override { return d_->GetPageCount(); }
  base::Result<domain::scan::Image> RenderPage(const base::Context& ctx, int index, int dpi) override {
    return d_->RenderPage(ctx, index, dpi);
  }
  base::Result<void> Close() override { return d_->Close(); }

 private:
  std::unique_ptr<document::Document> d_;
};

// Fits the document reader to the recognition's interface and keeps the one reader that each Open
// goes to.
class DocumentsOf final : public recognition::Documents {
 public:
  explicit DocumentsOf(std::unique_ptr<document::Reader> reader) : reader_(std::move(reader)) {}
  base::Result<std::unique_ptr<recognition::Document>> Open(std::string_view path,
                                                           std::span<const uint8_t> bytes) override {
    // A file that cannot be opened returns here with the reader's error, so a DocumentOf is made
    // after a success only.
    QUORL_ASSIGN_OR_RETURN(auto d, reader_->Open(path, bytes));
    return std::unique_ptr<recognition::Document>(std::make_unique<DocumentOf>(std::move(d)));
  }
  void Prepare(std::function<void(const base::Error&)> report) override { reader_->Prepare(std::move(report)); }

 private:
  std::unique_ptr<document::Reader> reader_;
};

// How the opened recogniser reads, among the plugin's health items; the
// item goes once a recogniser reads as configured.
constexpr std::string_view kNoticeKey = "layout";
// Bounds how long a slow host can hold up the opening of a recogniser, since ShowNotice runs
// within it.
constexpr auto kNoticeDeadline = std::chrono::seconds(2);
constexpr size_t kDetailMost = 500;

// A notice with an empty text clears the item; one with a text is written as a warning under the
// same key, so there is one such item at most. A notice that cannot be sent is reported on the
// console and does not fail the opening.
void ShowNotice(const health::Client& notices, const engine::Notice& notice,
                const internal::adapter::process::Process& console) {
  // The host takes a detail of at most 500 characters.
  std::string detail = notice.Detail;
  // Cut by characters and not by bytes, so no UTF-8 sequence is split. A detail of 501 characters
  // keeps 499 and gains the ellipsis, 500 in all; one of exactly 500 stays whole.
  if (base::RuneCount(detail) > kDetailMost) detail = std::string(base::PrefixRunes(detail, kDetailMost - 1)) + "…";
  // The opening's caller may give up; the notice still goes, within its deadline.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kNoticeDeadline);
  auto sent = notice.Text.empty() ? notices.Clear(ctx, kNoticeKey)
                                  : notices.Report(ctx, {.Key = std::string(kNoticeKey),
                                                         .Severity = health::Severity::kWarning,
                                                         .Text = notice.Text,
                                                         .Detail = detail,
                                                         .Action = std::nullopt});
  // Comes after the call has returned, since cancelling earlier would end the request; it releases
  // the context before its deadline.
  cancel();
  if (!sent) console.ReportError("report how the recognizer reads", sent.error());
}

// The launcher as the feed's runs.
class LaunchRuns final : public autorun::Runs {
 public:
  // Keeps a reference, so the launcher must outlive the feed that owns this object.
  explicit LaunchRuns(recognition::Launcher& launcher) : launcher_(launcher) {}
  base::Result<bool> IsRunning(const base::Context& ctx, const std::string& vault, const std::string& path) override {
    return launcher_.IsRunning(ctx, vault, path);
  }
  // The feed starts its runs through CreateInBackground, the tool through Create and the command
  // through StartFile; the queue sees the feed's runs as not started by the user.
  base::Result<autorun::State> Start(const base::Context& ctx, const std::string& vault,
                                  const std::string& path) override {
    QUORL_ASSIGN_OR_RETURN(recognition::Creation c, launcher_.CreateInBackground(ctx, vault, path));
    // Just the state goes back, turned into the feed's own type; the task id and the version are
    // dropped.
    return engines_service::StateOf(c.State);
  }

 private:
  recognition::Launcher& launcher_;
};

// The tool's texts, as agents read them.
tools::Spec ToolSpec() {
  return engines_service::WritingTool(
      {.Name = std::string(kToolName),
       .Title = "Recognize a scanned document",
       .Description = std::string(kToolDescription),
       .Instructions = {
           "Use recognition_create on a scanned PDF or an image that has no text layer, or on a file whose search "
           "results are unreadable text.",
           "Recognition is slow, up to an hour for a book.",
           "recognition_create returns a task id at once and the recognition runs in the background; once it ends, "
           "the recognized text can be read and searched.",
           "Call recognition_create once per file: a second call while the first runs starts nothing and reports the "
           "state running, and a call on a file already recognized starts nothing and reports the state done with "
           "the version that is read."}});
}

// What the mount builds and the server's handlers share.
class Recognizing {
 public:
  base::Result<void> Compose(server::Server& s, const plugin::sdk::host::Hosts& hosts,
                             const internal::adapter::process::Process& program, engines_service::Engine& mounting);

 private:
  // Shared with the handlers and closers the server keeps.
  std::shared_ptr<shared::onnx::Library> library_;
  std::shared_ptr<usecase::engines::Holder> holder_;
  // The launcher is built from a reference to this object and not from the shared pointer, so a
  // copy of the launcher does not keep the recognition alive: this member has to stay for as long
  // as the launcher is used.
  std::shared_ptr<usecase::recognition::Recognition> recognition_;
  std::shared_ptr<usecase::recognition::Launcher> launcher_;
};

// Builds the parts in the order they need each other and returns at the first error: the host's
// clients, the opener and its holder, the recognition and its launcher, then the command, the tool
// and the feed. Mount comes last, so the server gets the handlers when all the rest has succeeded.
base::Result<void> Recognizing::Compose(server::Server& s, const plugin::sdk::host::Hosts& hosts,
                                        const internal::adapter::process::Process& program,
                                        engines_service::Engine& mounting) {
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::Client vaults, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::StoreClient stores, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::QueueClient queue, hosts.Queue());
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::DependencyClient dependencies, hosts.Dependencies());
  QUORL_ASSIGN_OR_RETURN(health::Client notices, hosts.Health());
  // Model files come through the host's dependency client. The client moves into the function here
  // and must not be used afterwards.
  engine::FetchModelFile fetch = engines_service::FetchOver(std::move(dependencies));
  // One library for all openings: the opener keeps a copy of this pointer and passes the same
  // library to each engine::Open.
  library_ = std::make_shared<shared::onnx::Library>(std::vector<shared::onnx::Library::Hook>{engine::BindRuntime});
  engines::Opener opener;
  // The switch is read once, at composition; the opener chosen here stays with the holder.
  if (program.IsMockML()) {
    // Ignores both context and configuration: no model is fetched or opened and no notice is
    // shown.
    opener = [](const base::Context&, const domain::settings::Config&) -> base::Result<std::unique_ptr<engines::Engine>> {
      return std::unique_ptr<engines::Engine>(std::make_unique<EngineOf>(std::make_unique<engine::MockRecognizer>()));
    };
  } else {
    // The opener runs after Compose has returned, so it keeps a copy of the process and not a
    // reference to the parameter.
    const internal::adapter::process::Process console = program;
    // Nothing is opened yet. The holder calls this later, and it can take a while, as on a machine
    // without models, where the files are first fetched through the host.
    opener = [library = library_, fetch, notices, console](
                 const base::Context& ctx,
                 const domain::settings::Config& cfg) -> base::Result<std::unique_ptr<engines::Engine>> {
      // A failed opening returns here, before the notice, so the health item keeps what an earlier
      // opening wrote.
      QUORL_ASSIGN_OR_RETURN(auto opened, engine::Open(ctx, *library, fetch, cfg));
      // The notice has to be read before the next line moves opened into the wrapper.
      ShowNotice(notices, opened->GetNotice(), console);
      return std::unique_ptr<engines::Engine>(std::make_unique<EngineOf>(std::move(opened)));
    };
  }
  // Copied for the same reason as above: the report functions below are kept beyond this call.
  const internal::adapter::process::Process process = program;
  holder_ = std::make_shared<engines::Holder>(program.GetConfig(), std::move(opener),
                                              [process](const base::Error& err) { process.ReportCloseError(err); });
  auto report = [process](std::string_view what, const base::Error& err) { process.ReportError(what, err); };

  recognition::Host h{
      .Vaults = engines_service::PerVault(std::move(vaults)),
      .Store = engines_service::PerVault(std::move(stores)),
      .Texts = engines_service::PerVault(std::move(texts)),
      .Queue = std::make_unique<plugin::sdk::host::QueueClient>(std::move(queue)),
      .Documents = std::make_unique<DocumentsOf>(document::NewCachedReader()),
      .Report = report};
  // A local copy lets the lambda capture the shared pointer by value instead of this, so the
  // holder lives as long as the function does.
  auto holder = holder_;
  // The engine is asked for when a recognition needs it, so a model that cannot be opened does not
  // keep the plugin from starting.
  recognition::OpenRecognizer open = [holder](const base::Context& ctx) { return holder->GetEngine(ctx); };
  // Checked while h is still whole, as the line after this block moves it into the recognition.
  if (!h.Vaults || !h.Store || !h.Texts || !h.Queue || !h.Documents || !open) {
    return base::Fail(
        base::NewError("a recognition needs the vault, the store, the texts, the queue, the documents and a recognizer"));
  }
  recognition_ = std::make_shared<recognition::Recognition>(std::move(h), std::move(open));
  launcher_ = std::make_shared<recognition::Launcher>(*recognition_, std::string(recognition::kPluginID));

  auto commands = std::make_shared<command::Registry>();
  auto launcher = launcher_;
  // Answers as soon as the launcher has taken the file, not when the text is ready. An error from
  // StartFile, such as for a file already being recognised, becomes the command's answer.
  QUORL_RETURN_IF_ERROR(commands->Add(
      std::string(kCommand), [launcher](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
        QUORL_RETURN_IF_ERROR(launcher->StartFile(ctx, req.Path));
        return command::Result{.Message = "recognizing " + req.Path, .OpenedPath = ""};
      }));
  auto registry = std::make_shared<tools::Registry>();
  QUORL_RETURN_IF_ERROR(tools::Add<RecognitionCreateInput>(
      *registry, ToolSpec(),
      [launcher](const base::Context& ctx, const RecognitionCreateInput& in) -> base::Result<RecognitionCreateOutput> {
        // The vault comes from the call's context and the path from its arguments. A file that is
        // running or already recognised is no error here: the state says so, and with the state
        // done the version is named.
        QUORL_ASSIGN_OR_RETURN(recognition::Creation c, launcher->Create(ctx, tools::GetVault(ctx), in.Path));
        return RecognitionCreateOutput{c.TaskID, c.Path, c.State, c.Version};
      }));

  // IsScan chooses the files the feed takes up, and the setting named here switches it on. The
  // launcher and program go in by address or reference, so both must outlive the feed.
  QUORL_RETURN_IF_ERROR(mounting.StartFeed(hosts, std::make_unique<LaunchRuns>(*launcher_),
                                           {.IsFile = domain::scan::IsScan,
                                            .Names = {.StartFailure = "recognize ", .WalkFailure = "walk the scans"},
                                            .SettingKey = "recognizeAutomatically",
                                            .Shown = launcher_.get(),
                                            .Report = &program}));
  // The two registries are given away here, so the command and the tool have to be added before
  // this call.
  mounting.Mount(s, std::move(commands), std::move(registry), launcher, holder);
  return base::Ok();
}

}  // namespace

// The template arguments supply what is special to this plugin: the process that reads the
// environment, and the class whose Compose builds the parts.
int Run(int argc, char** argv) {
  return engines_service::Run<internal::adapter::process::Process, Recognizing>(argc, argv);
}

}  // namespace quorl::plugins::engines_ocr::backend::service
