// The window control plugins act on, for tests: the window session's plugin
// window over a runtime that shows the composition's vault, the note focus
// use case over the real index, and a page that reports every tab it is
// asked to show as active. What the window was asked to show is kept.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/windowsession/plugin.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

class PluginWindowControl final : public he::WindowControl {
 public:
  explicit PluginWindowControl(HostComposition& c) {
    runtime_->SetVault(c.shown);
    auto focus = std::make_shared<usecase::notequery::FocusNote>(c.real.queries(), shown_);
    auto tabs = std::make_shared<usecase::windowsession::ShowTab>(reports_, &front_, c.clock);
    window_ = std::make_unique<usecase::windowsession::PluginWindow>(runtime_, reports_, focus, shown_, tabs);
  }

  base::Result<shared::note::domain::NoteRef> FocusNote(const base::Context& ctx,
                                                        const std::string& path) const override {
    return window_->FocusNote(ctx, path);
  }
  base::Result<void> FocusFile(const base::Context& ctx, const std::string& path,
                               const std::vector<shared::note::domain::ByteRange>& ranges) const override {
    return window_->FocusFile(ctx, path, ranges);
  }
  base::Result<domain::window::OpenTabs> ReadOpenTabs(const base::Context& ctx) const override {
    return window_->ReadOpenTabs(ctx);
  }
  base::Result<domain::window::OpenTabs> ActivateTab(const base::Context& ctx, const std::string& id) const override {
    return window_->ActivateTab(ctx, id);
  }

  // The page's report of its tabs.
  void Open(std::vector<domain::window::Tab> tabs, const std::string& active) {
    {
      std::lock_guard lock(mu_);
      tabs_ = tabs;
    }
    reports_->ReportOpenTabs(std::move(tabs), active, "{}");
  }
  void ShowNoVault() { runtime_->SetVault(Vault{}); }
  std::vector<shared::note::domain::Place> Shown() const { return shown_->Places(); }

 private:
  std::vector<domain::window::Tab> Tabs() const {
    std::lock_guard lock(mu_);
    return tabs_;
  }

  // The window's focus: a focused note's place and a focused passage, shown
  // unchecked, are kept.
  class ShownPlaces final : public port::window::PlaceFocus, public port::window::FileFocus {
   public:
    base::Result<void> Focus(const base::Context&, const shared::note::domain::Place& place) const override {
      Keep(place);
      return base::Ok();
    }
    base::Result<void> Execute(const base::Context&, const Vault&,
                               const shared::note::domain::Place& place) const override {
      Keep(place);
      return base::Ok();
    }
    std::vector<shared::note::domain::Place> Places() const {
      std::lock_guard lock(mu_);
      return places_;
    }

   private:
    void Keep(const shared::note::domain::Place& place) const {
      std::lock_guard lock(mu_);
      places_.push_back(place);
    }
    mutable std::mutex mu_;
    mutable std::vector<shared::note::domain::Place> places_;
  };

  // A page that shows at once whichever tab it is asked to bring forward.
  class InstantPage final : public port::window::PageNotices {
   public:
    explicit InstantPage(PluginWindowControl& window) : window_(window) {}
    void PublishVaultChange(const domain::window::Change&) const override {}
    void PublishPlace(const shared::note::domain::Place&) const override {}
    void PublishEdit(const shared::note::domain::Edit&) const override {}
    void PublishTabID(const std::string& id) const override {
      window_.reports_->ReportOpenTabs(window_.Tabs(), id, "");
    }

   private:
    PluginWindowControl& window_;
  };

  std::shared_ptr<usecase::windowsession::Runtime> runtime_ = std::make_shared<usecase::windowsession::Runtime>();
  std::shared_ptr<ShownPlaces> shown_ = std::make_shared<ShownPlaces>();
  std::shared_ptr<usecase::windowsession::TabReports> reports_ =
      std::make_shared<usecase::windowsession::TabReports>();
  InstantPage front_{*this};
  std::unique_ptr<usecase::windowsession::PluginWindow> window_;
  mutable std::mutex mu_;
  std::vector<domain::window::Tab> tabs_;
};

// Lends the window to the composition's endpoint for as long as it lives.
struct LentWindow {
  HostComposition& c;
  PluginWindowControl window{c};

  explicit LentWindow(HostComposition& composition) : c(composition) {
    c.lender.Update([this](he::Lent& lent) { lent.Window = &window; });
  }
  ~LentWindow() {
    c.lender.Update([](he::Lent& lent) { lent.Window = nullptr; });
  }
  LentWindow(const LentWindow&) = delete;
  LentWindow& operator=(const LentWindow&) = delete;
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
