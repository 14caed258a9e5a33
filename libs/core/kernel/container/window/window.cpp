/*
 * Assembles the window's services from shared parts and ties their lifetimes together. A service
 * that borrows raw pointers is placed in one allocation with the owners of what it borrows, and
 * callers get a shared pointer to the service that keeps the whole allocation alive. The window
 * core joins the gate, the window service and the write admission, and the routes are then mounted
 * on that gate. Settings are adapted here too: a log level becomes a settings write, and the
 * user's appearance becomes page styles.
 */
#include "core/kernel/container/window/window.h"

#include <atomic>
#include <optional>

#include "core/kernel/internal/adapter/appearance/appearance.h"

namespace quorl::core::kernel::container::window {

namespace windowsvc = adapter::window::windowsvc;
namespace logsvc = adapter::window::logsvc;
namespace page = adapter::window::page;
namespace appearance = internal::adapter::appearance;

std::shared_ptr<port::window::TaskList> NewTaskList(std::shared_ptr<usecase::tasks::Tasks> tasks) { return tasks; }

base::Result<void> SettingsLevelStore::StoreLogLevel(Level level) const {
  // The value is JSON text, so the level name carries its own quotes: info is stored as "info",
  // quotes included. A failed write is returned to the caller, and what a successful one yields is
  // dropped.
  QUORL_RETURN_IF_ERROR(write_.Write(
      {domain::settings::Setting{{"app", "logging", "level"}, "\"" + std::string(domain::logs::LevelName(level)) + "\""}}));
  return base::Ok();
}

std::shared_ptr<logsvc::Handler> NewLogHandler(LogParts parts) {
  // The use cases with the handler that borrows them, so that they go
  // together when the window's routes let the handler go.
  struct Served {
    LogParts parts;
    std::optional<SettingsLevelStore> store;
    logsvc::Handler handler;
  };
  logsvc::HandlerOptions options;
  // These raw pointers stay valid when parts is moved below, since moving a shared pointer leaves
  // the object it points to where it is.
  options.watch = parts.watch.get();
  options.record = parts.record.get();
  options.level = parts.level.get();
  // The handler starts as a placeholder, because the real options need the address of the store,
  // which is fixed only once Served is allocated.
  auto served = std::make_shared<Served>(Served{std::move(parts), std::nullopt, logsvc::Handler({})});
  if (served->parts.write_settings) {
    served->store.emplace(*served->parts.write_settings);
    // Set only when a settings write was given; otherwise set_level keeps its default.
    options.set_level = &*served->store;
  }
  served->handler = logsvc::Handler(std::move(options));
  // The pointer aims at the handler but shares ownership of Served, so the last copy to go
  // releases the parts and the store as well.
  return std::shared_ptr<logsvc::Handler>(served, &served->handler);
}

std::shared_ptr<windowsvc::Window> NewWindow(std::string name, std::shared_ptr<usecase::tasks::Tasks> tasks,
                                             std::shared_ptr<const port::window::ShownVault> vault) {
  // The service with what it borrows, so that they go together when the
  // last route lets the service go.
  struct Served {
    // The order of members matters: window is built from tasks and vault, so they must come first,
    // and it is destroyed before them.
    std::shared_ptr<usecase::tasks::Tasks> tasks;
    std::shared_ptr<const port::window::ShownVault> vault;
    windowsvc::Window window;
    Served(std::string n, std::shared_ptr<usecase::tasks::Tasks> t, std::shared_ptr<const port::window::ShownVault> v)
        : tasks(std::move(t)),
          vault(std::move(v)),
          window(windowsvc::WindowOptions{.name = std::move(n), .tasks = tasks.get(), .vault = vault.get()}) {}
  };
  auto served = std::make_shared<Served>(std::move(name), std::move(tasks), std::move(vault));
  return std::shared_ptr<windowsvc::Window>(served, &served->window);
}

WindowCore NewWindowCore(std::shared_ptr<usecase::tasks::Tasks> tasks,
                         std::shared_ptr<const port::window::ShownVault> vault,
                         adapter::window::gate::GateOptions options) {
  WindowCore core;
  core.gate = adapter::window::gate::Gate::Make(std::move(options));
  core.window = NewWindow("editor", std::move(tasks), std::move(vault));
  // The admission is given a raw pointer to the window service, so the window must be made first
  // and outlive it.
  core.writes = std::make_shared<adapter::window::gate::Writes>(core.window.get());
  return core;
}

WindowCore NewWindowCore(std::shared_ptr<usecase::tasks::Tasks> tasks, std::function<std::string()> vault,
                         adapter::window::gate::GateOptions options) {
  class Read final : public port::window::ShownVault {
   public:
    explicit Read(std::function<std::string()> read) : read_(std::move(read)) {}
    std::string ShownVaultID() const override { return read_ ? read_() : std::string(); }

   private:
    std::function<std::string()> read_;
  };
  // An empty function becomes a null vault, the absent case. The pointer converts to ShownVault,
  // so this calls the overload above and does not recurse.
  return NewWindowCore(std::move(tasks), vault ? std::make_shared<const Read>(std::move(vault)) : nullptr,
                       std::move(options));
}

std::vector<page::Route> NewRoutes(WindowCore& core, page::WindowServices services, LogParts log,
                                   const base::Clock& clock) {
  if (!services.window) services.window = core.window;
  // When the caller brings its own log service, or record or watch is absent, neither the call
  // trace nor the log handler is set up here.
  if (!services.log && log.record && log.watch) {
    // The trace must be set before log is moved from on the next line. It is lent the record,
    // which the new handler then keeps alive.
    core.gate->SetCallTrace(clock, *log.record);
    services.log = NewLogHandler(std::move(log));
  }
  return page::MountWindowServices(*core.gate, std::move(services));
}

namespace {

class Restyler final : public page::Restyler {
 public:
  // Translates the page's look into the appearance adapter's settings, where kBoth becomes
  // kSystem, and returns the text with the resulting styles added.
  std::string Restyle(std::string_view text, const page::Appearance& look) const override {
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
  }
};

}  // namespace

const page::Restyler& AppearanceRestyler() {
  // Built on the first call, which the language makes safe between threads, and shared by later
  // callers.
  static const Restyler restyler;
  return restyler;
}

}  // namespace quorl::core::kernel::container::window
