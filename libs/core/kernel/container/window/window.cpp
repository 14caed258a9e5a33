#include "core/kernel/container/window/window.h"

#include <atomic>

#include "core/kernel/internal/adapter/appearance/appearance.h"

namespace quorl::core::kernel::container::window {

namespace windowsvc = adapter::window::windowsvc;
namespace logsvc = adapter::window::logsvc;
namespace page = adapter::window::page;
namespace appearance = internal::adapter::appearance;

namespace {

class TaskFeed final : public windowsvc::TaskFeed {
 public:
  TaskFeed(usecase::tasks::TaskWatch watch, base::Context watch_ctx)
      : watch_(std::move(watch)), watch_ctx_(std::move(watch_ctx)) {}

  std::optional<std::vector<domain::task::Task>> Next(const base::Context& ctx) override {
    auto list = watch_.Next(ctx);
    if (!list) return std::nullopt;  // the caller's context ended
    // The watch has ended (its context ended, or the task list went away).
    if (!list->has_value()) closed_ = true;
    return std::move(*list);
  }
  bool Closed() const override { return closed_.load() || watch_ctx_.Done(); }

 private:
  usecase::tasks::TaskWatch watch_;
  base::Context watch_ctx_;
  std::atomic<bool> closed_{false};
};

class TaskList final : public windowsvc::TaskList {
 public:
  explicit TaskList(std::shared_ptr<usecase::tasks::Tasks> tasks) : tasks_(std::move(tasks)) {}

  bool Cancel(const std::string& id) override { return tasks_->Cancel(id); }
  std::vector<domain::task::Task> List() const override { return tasks_->List(); }
  void Remove(const std::string& id) override { tasks_->Remove(id); }
  void Set(domain::task::Task task) override { tasks_->Set(std::move(task)); }
  std::shared_ptr<windowsvc::TaskFeed> Watch(const base::Context& ctx) override {
    return std::make_shared<TaskFeed>(tasks_->Watch(ctx), ctx);
  }

 private:
  std::shared_ptr<usecase::tasks::Tasks> tasks_;
};

class LogFeed final : public logsvc::LogFeed {
 public:
  explicit LogFeed(usecase::logs::BatchQueue queue) : queue_(std::move(queue)) {}
  std::optional<std::vector<domain::logs::Entry>> Pop(const base::Context& ctx) override {
    auto batch = queue_.Next(ctx);
    return batch ? std::move(*batch) : std::nullopt;
  }

 private:
  usecase::logs::BatchQueue queue_;
};

}  // namespace

std::shared_ptr<windowsvc::TaskList> NewTaskList(std::shared_ptr<usecase::tasks::Tasks> tasks) {
  return std::make_shared<TaskList>(std::move(tasks));
}

std::shared_ptr<logsvc::LogFeed> NewLogFeed(usecase::logs::BatchQueue queue) {
  return std::make_shared<LogFeed>(std::move(queue));
}

std::function<base::Result<void>(Level)> NewLevelSetter(WriteSettingsFunc write) {
  return [write = std::move(write)](Level level) -> base::Result<void> {
    return write({domain::settings::Setting{{"app", "logging", "level"}, "\"" + std::string(domain::logs::LevelName(level)) + "\""}});
  };
}

std::shared_ptr<logsvc::Handler> NewLogHandler(LogParts parts) {
  logsvc::HandlerOptions options;
  options.watch = [watch = parts.watch](const base::Context& ctx) { return NewLogFeed(watch->Execute(ctx)); };
  options.record = [record = parts.record](domain::logs::Entry entry) { return record->Execute(std::move(entry)); };
  options.get_level = std::move(parts.get_level);
  if (parts.write_settings) options.set_level = NewLevelSetter(std::move(parts.write_settings));
  return std::make_shared<logsvc::Handler>(std::move(options));
}

WindowCore NewWindowCore(std::shared_ptr<usecase::tasks::Tasks> tasks, std::function<std::string()> vault,
                         adapter::window::gate::GateOptions options) {
  WindowCore core;
  core.gate = adapter::window::gate::Gate::Make(std::move(options));
  core.window = std::make_shared<windowsvc::Window>(
      windowsvc::WindowOptions{.name = "editor", .tasks = tasks ? NewTaskList(std::move(tasks)) : nullptr,
                               .vault = std::move(vault)});
  core.writes = std::make_shared<adapter::window::gate::Writes>(core.window.get());
  return core;
}

std::vector<page::Route> NewRoutes(WindowCore& core, page::WindowServices services, LogParts log,
                                   adapter::window::gate::NowFunc now) {
  if (!services.window) services.window = core.window;
  if (!services.log && log.record && log.watch) {
    core.gate->SetCallTrace(std::move(now), [record = log.record](domain::logs::Entry entry) {
      (void)record->Execute(std::move(entry));
    });
    services.log = NewLogHandler(std::move(log));
  }
  return page::MountWindowServices(*core.gate, std::move(services));
}

page::RestyleFunc NewRestyle() {
  return [](std::string_view text, const page::Appearance& look) {
    appearance::PageSettings settings;
    switch (look.Mode) {
      case page::Mode::kLight:
        settings.Mode = appearance::ColorScheme::kLight;
        break;
      case page::Mode::kDark:
        settings.Mode = appearance::ColorScheme::kDark;
        break;
      case page::Mode::kBoth:
        settings.Mode = appearance::ColorScheme::kSystem;
        break;
    }
    settings.ThemeText = look.ThemeCSS;
    settings.InterfaceScale = look.InterfaceScale;
    settings.TextScale = look.TextScale;
    return appearance::AddStyles(text, appearance::Styles(settings));
  };
}

}  // namespace quorl::core::kernel::container::window
