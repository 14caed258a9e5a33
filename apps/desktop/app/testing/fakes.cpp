/*
 * Turns calls on the ports into step texts in one shared Recorder. Ports that cannot fail use Add,
 * while the others use Step, which records the text and then returns the failure stored under it,
 * if there is one. The opener keeps the program's context in the recorder, and later closes and
 * stops look at it to label themselves as cancelled. The mutex covers the steps, the problems and
 * the display flag; the public result fields are written without it, so tests read them once Run
 * has returned.
 */
#include "desktop/app/testing/fakes.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>

namespace quorl::desktop::app::testing {
namespace {

namespace domain = core::kernel::domain;

class FakeEditor final : public Editor {
 public:
  explicit FakeEditor(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  base::Result<void> SetThemes(double interfaceScale, double textScale) override {
    // std::to_string prints six decimals, so 1.5 becomes 1.500000 and then 1.50. The cut does not
    // round: 1.759 is recorded as 1.75.
    return rec_->Step("themes " + std::to_string(interfaceScale).substr(0, 4) + " " +
                      std::to_string(textScale).substr(0, 4));
  }
  void Report(const std::vector<host::SettingsProblem>& problems) override {
    // Only the count enters the steps, so step lists do not depend on the wording of a problem.
    rec_->Add("report " + std::to_string(problems.size()));
    rec_->AddProblems(problems);
  }
  base::Result<void> FlushPending(const base::Context&) override { return rec_->Step("flush"); }
  base::Result<void> Close() override {
    // Whether the program context already ended when the window closed.
    return rec_->Step(rec_->programContext && rec_->programContext->Err() ? "close (cancelled)" : "close");
  }

 private:
  std::shared_ptr<Recorder> rec_;
};

class FakeEditorOpener final : public EditorOpener {
 public:
  explicit FakeEditorOpener(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  base::Result<std::unique_ptr<Editor>> Open(const base::Context& ctx, host::Host& host, const host::Config& config,
                                             const std::string& vault, std::ostream&) override {
    // Stored before the step that may fail, so a failed open still leaves its configuration to
    // check and its context for labelling the stops that follow.
    rec_->openedWith = config;
    rec_->openedIndexOfServices = host.config().index_path;
    rec_->programContext = ctx;
    if (rec_->meetTheDisplay) {
      rec_->editorMetTheDisplay = rec_->WaitForTheDisplay();
      // Read after the wait, because only once the process's locale has changed can the value show
      // whether this thread is kept apart from it.
      rec_->editorCodeset = ::nl_langinfo(CODESET);
    }
    QUORL_RETURN_IF_ERROR(rec_->Step("open " + vault));
    return std::unique_ptr<Editor>(std::make_unique<FakeEditor>(rec_));
  }

 private:
  std::shared_ptr<Recorder> rec_;
};

class FakeShell final : public Shell {
 public:
  explicit FakeShell(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  void MakeFrame() override { rec_->Add("frame"); }
  void StartDisplay() override {
    // The display start adds no step with or without the flag, so it does not show in the step
    // lists.
    if (!rec_->meetTheDisplay) return;
    // As GTK's start does.
    ::setlocale(LC_ALL, "C.UTF-8");
    // Signalled after setlocale, so an opener woken by it runs with the new locale already set.
    rec_->DisplayStarted();
  }
  void MakeWindowTracker() override { rec_->Add("tracker"); }
  base::Result<void> MakeApplication(const host::Config&, Editor&, internal::shutdown::Sequence&,
                                     FlushGuard&) override {
    return rec_->Step("application");
  }
  void SetApplicationMenu() override { rec_->Add("menu"); }
  base::Result<void> MakeMainWindow() override { return rec_->Step("window"); }
  void ConnectWindow() override { rec_->Add("connect"); }
  void WatchClosing() override { rec_->Add("closing"); }
  base::Result<void> Run() override { return rec_->Step("loop"); }

 private:
  std::shared_ptr<Recorder> rec_;
};

class FakeFatalReport final : public FatalReport {
 public:
  explicit FakeFatalReport(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  base::Result<void> Show(const base::Error& err, const host::Config& config) override {
    // Kept before the step, so the configuration can be checked even when the report itself is
    // made to fail.
    rec_->reportedWith = config;
    return rec_->Step("fatal " + err.Message());
  }

 private:
  std::shared_ptr<Recorder> rec_;
};

// Counts the stops; nothing is installed.
class CountingPlugins final : public host::Plugins {
 public:
  // Activation and capability lookups are passed to the absent host, so callers get its answers
  // and no endpoint has to be faked.
  explicit CountingPlugins(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)), absent_(host::NewAbsentPlugins(false)) {}
  base::Result<domain::plugin::Endpoint> Activate(const base::Context& ctx, const std::string& id,
                                                  const domain::plugin::Holder& holder) override {
    return absent_->Activate(ctx, id, holder);
  }
  void Release(const std::string&, const std::string&, const domain::plugin::Holder&) override {}
  base::Result<std::string> ResolveCapability(const std::string& capability) const override {
    return absent_->ResolveCapability(capability);
  }
  std::vector<std::string> ListPlugins() const override { return {}; }
  bool IsPluginEnabled(const std::string&) const override { return false; }
  void SetSafeMode(bool on) override { rec_->Add(on ? "safe mode on" : "safe mode off"); }
  void SetStorage(const std::string&, const std::string&) override {}
  void EmitEvent(std::string_view) override {}
  base::Result<void> StopPlugins(const base::Context&) override {
    // The context is known only after the opener ran. A start that fails earlier therefore records
    // the plain text, while one whose open fails records the cancelled one. The suffix is also
    // part of the key that Step looks up in failures.
    return rec_->Step(rec_->programContext && rec_->programContext->Err() ? "stop plugins (cancelled)"
                                                                          : "stop plugins");
  }

 private:
  std::shared_ptr<Recorder> rec_;
  std::unique_ptr<host::Plugins> absent_;
};

}  // namespace

void Recorder::Add(std::string step) {
  std::lock_guard lock(mu_);
  steps_.push_back(std::move(step));
}

void Recorder::AddProblems(const std::vector<host::SettingsProblem>& problems) {
  std::lock_guard lock(mu_);
  for (const auto& problem : problems) problems_.push_back(problem.key + ": " + problem.message);
}

std::vector<std::string> Recorder::Problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

std::vector<std::string> Recorder::Steps() const {
  std::lock_guard lock(mu_);
  return steps_;
}

void Recorder::DisplayStarted() {
  std::lock_guard lock(mu_);
  // Set under the mutex before the notification, so a waiter that arrives late finds the flag and
  // returns without waiting.
  displayStarted_ = true;
  displayed_.notify_all();
}

bool Recorder::WaitForTheDisplay() {
  std::unique_lock lock(mu_);
  // The wait lets go of the mutex, so other threads can go on recording. It returns the flag's
  // value: true once the display started, false when 30 seconds pass without it.
  return displayed_.wait_for(lock, std::chrono::seconds(30), [this] { return displayStarted_; });
}

base::Result<void> Recorder::Step(const std::string& name) {
  // Add locks the mutex itself and must finish before the lock below, since std::mutex cannot be
  // locked twice by one thread.
  Add(name);
  std::lock_guard lock(mu_);
  auto it = failures.find(name);
  // The entry stays in the map, so a step that is repeated fails each time.
  if (it != failures.end()) return base::Fail(it->second);
  return base::Ok();
}

app::Bindings Recorder::Bindings() {
  // Throws std::bad_weak_ptr when no shared_ptr owns the recorder, so it must not live on the
  // stack.
  auto self = shared_from_this();
  app::Bindings b;
  b.editor = std::make_unique<FakeEditorOpener>(self);
  b.shell = std::make_unique<FakeShell>(self);
  b.fatal = std::make_unique<FakeFatalReport>(self);
  b.host.plugins = std::make_unique<CountingPlugins>(self);
  // The streams, the lookups, the memory limit and the settings are left for the caller to fill
  // in.
  return b;
}

}  // namespace quorl::desktop::app::testing
