#include "core/kernel/container/pageservices/workspace.h"

#include <utility>

namespace quorl::core::kernel::container::pageservices {

namespace {

namespace ws = adapter::window::workspacesvc;
using domain::window::DetachedTab;
using domain::window::OpenTabs;
using shared::note::domain::Vault;

class WorkspaceWindow final : public ws::Window {
 public:
  WorkspaceWindow(std::shared_ptr<adapter::window::page::PageSession> session,
                std::shared_ptr<usecase::windowsession::TabReports> reports, std::shared_ptr<port::window::Frame> frame)
      : session_(std::move(session)), reports_(std::move(reports)), frame_(std::move(frame)) {}
  Vault GetCurrentVault() const override { return session_->GetCurrentVault(); }
  void ReportOpenTabs(const OpenTabs& tabs) override {
    reports_->ReportOpenTabs(tabs.Tabs, tabs.ActiveID, tabs.Layout);
    if (frame_) frame_->ShowOpenTabs(tabs.Tabs, tabs.ActiveID, tabs.Layout);
  }

 private:
  std::shared_ptr<adapter::window::page::PageSession> session_;
  std::shared_ptr<usecase::windowsession::TabReports> reports_;
  std::shared_ptr<port::window::Frame> frame_;
};

class FrameWindows final : public ws::TabWindows {
 public:
  explicit FrameWindows(std::shared_ptr<port::window::Frame> frame) : frame_(std::move(frame)) {}
  bool CanOpenTabWindow() const override { return frame_ != nullptr; }
  base::Result<void> OpenTabWindow(const base::Context& ctx, const DetachedTab& tab) override {
    if (!frame_) return base::Fail(base::NewError("the application has no window to open"));
    return frame_->DetachTab(ctx, tab);
  }

 private:
  std::shared_ptr<port::window::Frame> frame_;
};

class StreamWatch final : public ws::LinkWatch {
 public:
  explicit StreamWatch(std::unique_ptr<usecase::tablinks::Watch> watch) : watch_(std::move(watch)) {}
  const domain::tablink::Snapshot& Initial() const override { return watch_->Initial(); }
  base::Subscription<domain::tablink::Event>& Events() override { return watch_->Events(); }
  const base::Context& Stop() const override { return watch_->Stop(); }

 private:
  std::unique_ptr<usecase::tablinks::Watch> watch_;
};

// The state's three views behind the service's one interface.
class StateLinks final : public ws::TabLinks {
 public:
  explicit StateLinks(usecase::tablinks::Tabs tabs) : tabs_(std::move(tabs)) {}

  void Link(const std::string& source, const std::string& target) const override { tabs_.links->Link(source, target); }
  void Unlink(const std::string& tab_id) const override { tabs_.links->Unlink(tab_id); }
  bool SyncPath(const std::string& source, const std::string& path, const std::string& title) const override {
    return tabs_.links->SyncPath(source, path, title);
  }
  std::unique_ptr<ws::LinkWatch> Watch(const std::string& window_id) const override {
    return std::make_unique<StreamWatch>(tabs_.windows->Watch(window_id));
  }
  void Cancel(const std::string& window_id) const override { tabs_.windows->Cancel(window_id); }
  void Highlight(const std::string& window_id, bool is_on) const override { tabs_.windows->Highlight(window_id, is_on); }
  void WriteTabs(const domain::tablink::Window& window, const std::vector<domain::tablink::Tab>& tabs) const override {
    tabs_.windows->WriteTabs(window, tabs);
  }
  ws::Outcome Move(const std::string& window_id, const std::string& target,
                   const domain::tablink::SavedTab& tab) const override {
    return tabs_.transfers->Move(window_id, target, tab);
  }
  void CancelMove(const std::string& tab_id, const ws::Outcome& outcome) const override {
    tabs_.transfers->CancelMove(tab_id, outcome);
  }
  domain::tablink::MoveError Accept(const std::string& window_id, const std::string& tab_id,
                                    const std::string& move_id) const override {
    return tabs_.transfers->Accept(window_id, tab_id, move_id);
  }
  ws::Outcome Detach(const domain::tablink::SavedTab& tab) const override { return tabs_.transfers->Detach(tab); }
  std::optional<ws::Detached> ReadDetached(const std::string& window_id, const std::string& tab_id) const override {
    auto got = tabs_.transfers->ReadDetached(window_id, tab_id);
    if (!got) return std::nullopt;
    return ws::Detached{std::move(got->MoveID), std::move(got->Tab)};
  }
  void CancelDetach(const std::string& tab_id) const override { tabs_.transfers->CancelDetach(tab_id); }

 private:
  usecase::tablinks::Tabs tabs_;
};

}  // namespace

usecase::tablinks::Tabs NewTabLinks(std::shared_ptr<base::Clock> clock) {
  return usecase::tablinks::NewLinks(
      {.clock = std::move(clock), .events = adapter::window::notices::TabLinkEventOptions()});
}

std::shared_ptr<ws::Handler> NewWorkspace(WorkspaceParts parts) {
  ws::Parts p;
  p.window = std::make_shared<WorkspaceWindow>(parts.session, parts.reports, parts.frame);
  p.focus = parts.notices;
  p.tab_windows = std::make_shared<FrameWindows>(parts.frame);
  p.write = parts.write;
  p.read = parts.read;
  p.links = std::make_shared<StateLinks>(std::move(parts.links));
  p.clock = std::move(parts.clock);
  return std::make_shared<ws::Handler>(std::move(p));
}

}  // namespace quorl::core::kernel::container::pageservices
