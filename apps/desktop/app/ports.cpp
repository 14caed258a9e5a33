#include "desktop/app/ports.h"

namespace quorl::desktop::app {
namespace {

class NoEditor final : public Editor {
 public:
  base::Result<void> SetThemes(double, double) override { return base::Ok(); }
  void Report(const std::vector<host::SettingsProblem>&) override {}
  base::Result<void> FlushPending(const base::Context&) override { return base::Ok(); }
  base::Result<void> Close() override { return base::Ok(); }
};

class NoEditorOpener final : public EditorOpener {
 public:
  base::Result<std::unique_ptr<Editor>> Open(const base::Context&, host::Host&, const host::Config&,
                                             const std::string&, std::ostream&) override {
    return std::unique_ptr<Editor>(std::make_unique<NoEditor>());
  }
};

class NoShell final : public Shell {
 public:
  void MakeFrame() override {}
  void MakeWindowTracker() override {}
  base::Result<void> MakeApplication(const host::Config& config, Editor&, internal::shutdown::Sequence&,
                                     FlushGuard&) override {
    // Kept for Run, which is given no configuration of its own.
    safeMode_ = config.safe_mode;
    return base::Ok();
  }
  void SetApplicationMenu() override {}
  base::Result<void> MakeMainWindow() override { return base::Ok(); }
  void ConnectWindow() override {}
  void WatchClosing() override {}
  base::Result<void> Run() override {
    // Safe mode is named so that whoever starts it sees the flag was taken.
    if (safeMode_) return base::Fail(base::Wrap(ErrWindowNotBuilt(), "safe mode"));
    return base::Fail(ErrWindowNotBuilt());
  }

 private:
  bool safeMode_ = false;
};

class NoFatalReport final : public FatalReport {
 public:
  // Success here lets the caller return the start's own error alone, not joined with a second one.
  base::Result<void> Show(const base::Error&, const host::Config&) override { return base::Ok(); }
};

}  // namespace

const base::Error& ErrWindowNotBuilt() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const base::Error err = base::NewError("the window is not built yet");
  return err;
}

std::unique_ptr<EditorOpener> UnboundEditor() { return std::make_unique<NoEditorOpener>(); }
std::unique_ptr<Shell> UnboundShell() { return std::make_unique<NoShell>(); }
std::unique_ptr<FatalReport> UnboundFatalReport() { return std::make_unique<NoFatalReport>(); }

base::Result<void> FlushGuard::Flush(const base::Context& ctx) {
  // Held through the whole flush: a second caller waits, then returns at once if the first
  // succeeded or tries again itself if it failed.
  std::lock_guard lock(mu_);
  if (flushed_) return base::Ok();
  auto [bounded, cancel] = base::WithTimeout(ctx, kLimit);
  auto flushed = editor_.FlushPending(bounded);
  cancel();
  if (flushed) flushed_ = true;
  return flushed;
}

bool FlushGuard::HasFlushed() const {
  // Shares the flush's mutex, so a call made during a flush waits for it to end.
  std::lock_guard lock(mu_);
  return flushed_;
}

}  // namespace quorl::desktop::app
