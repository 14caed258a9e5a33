// The window's parts as the program builds them: the task list and the log's
// watches seen through the window services' interfaces, the log service with
// the settings' minimum level, and the page's restyling with the user's
// appearance.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/kernel/adapter/window/logsvc/logsvc.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/port/logs/level.h"
#include "core/kernel/port/settings/settings_page.h"
#include "core/kernel/port/window/tasks.h"
#include "core/kernel/usecase/logs/logs.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::container::window {

using domain::logs::Level;

// The program's task list as the window service reads it; both are shared
// with the window service, which the routes keep.
std::shared_ptr<port::window::TaskList> NewTaskList(std::shared_ptr<usecase::tasks::Tasks> tasks);

// Stores the minimum level through the checked settings write as the
// setting "app" / "logging" / "level" with the level's name; an unknown
// level is stored as "info".
class SettingsLevelStore final : public port::logs::LogLevelStore {
 public:
  explicit SettingsLevelStore(const port::settings::SettingsWriting& write) : write_(write) {}
  base::Result<void> StoreLogLevel(Level level) const override;

 private:
  const port::settings::SettingsWriting& write_;
};

// Shared with the log service, which keeps them for as long as the
// window's routes keep it.
struct LogParts {
  std::shared_ptr<const usecase::logs::Record> record;  // required
  std::shared_ptr<const usecase::logs::Watch> watch;    // required
  std::shared_ptr<const port::logs::LogLevelSource> level;  // the settings' level; may be absent
  // The checked settings write; absent: the level cannot be set.
  std::shared_ptr<const port::settings::SettingsWriting> write_settings;
};
// The window's log service.
std::shared_ptr<adapter::window::logsvc::Handler> NewLogHandler(LogParts parts);

// One window's gate, write admission and window service. Shared: the page
// set and the routes keep the gate and the window service for the server,
// and the note writes' index follow keeps the write admission.
struct WindowCore {
  std::shared_ptr<adapter::window::gate::Gate> gate;
  std::shared_ptr<adapter::window::windowsvc::Window> window;
  std::shared_ptr<adapter::window::gate::Writes> writes;  // its notices go to window
};
// The window service named name over the run's task list; vault tells the
// shown vault's identity. The service keeps both for as long as it lives;
// either may be absent.
std::shared_ptr<adapter::window::windowsvc::Window> NewWindow(std::string name,
                                                              std::shared_ptr<usecase::tasks::Tasks> tasks,
                                                              std::shared_ptr<const port::window::ShownVault> vault);
// The window "editor" over the run's task list; vault tells the shown
// vault's identity. The service keeps both for as long as it lives; either
// may be absent.
WindowCore NewWindowCore(std::shared_ptr<usecase::tasks::Tasks> tasks,
                         std::shared_ptr<const port::window::ShownVault> vault,
                         adapter::window::gate::GateOptions options = {});
// The same with the identity read from vault on each call, for windows that
// have no vault runtime of their own.
WindowCore NewWindowCore(std::shared_ptr<usecase::tasks::Tasks> tasks, std::function<std::string()> vault,
                         adapter::window::gate::GateOptions options = {});

// The window's routes in mount order: the given services, the core's
// window service unless one is given, and the log service built from log,
// with the gate's call trace recording through log.record on clock. The log
// service keeps log.record for as long as the routes live; clock is lent
// and outlives them.
std::vector<adapter::window::page::Route> NewRoutes(WindowCore& core, adapter::window::page::WindowServices services,
                                                    LogParts log, const base::Clock& clock);

// Puts the appearance's style elements into the page. It keeps no state,
// so one lives for the whole program.
const adapter::window::page::Restyler& AppearanceRestyler();

}  // namespace quorl::core::kernel::container::window
