// The window's parts as the program builds them: the task list and the log's
// watches seen through the window services' interfaces, the log service with
// the settings' minimum level, and the page's restyling with the user's
// appearance.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/result.h"
#include "core/kernel/adapter/window/logsvc/logsvc.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/port/window/tasks.h"
#include "core/kernel/usecase/logs/logs.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::container::window {

using domain::logs::Level;

// The program's task list as the window service reads it.
std::shared_ptr<port::window::TaskList> NewTaskList(std::shared_ptr<usecase::tasks::Tasks> tasks);

// The checked settings write (the settings use case's).
using WriteSettingsFunc = std::function<base::Result<void>(const std::vector<domain::settings::Setting>&)>;

// Stores the minimum level as the setting "app" / "logging" / "level" with
// the level's name; an unknown level is stored as "info".
std::function<base::Result<void>(Level)> NewLevelSetter(WriteSettingsFunc write);

struct LogParts {
  std::shared_ptr<const usecase::logs::Record> record;  // required
  std::shared_ptr<const usecase::logs::Watch> watch;    // required
  std::function<Level()> get_level;                     // the settings' level; may be absent
  WriteSettingsFunc write_settings;                     // absent: the level cannot be set
};
// The window's log service.
std::shared_ptr<adapter::window::logsvc::Handler> NewLogHandler(LogParts parts);

// One window's gate, write admission and window service.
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
// with the gate's call trace recording through log.record on now's clock.
std::vector<adapter::window::page::Route> NewRoutes(WindowCore& core, adapter::window::page::WindowServices services,
                                                    LogParts log, adapter::window::gate::NowFunc now);

// Puts the appearance's style elements into the page.
adapter::window::page::RestyleFunc NewRestyle();

}  // namespace quorl::core::kernel::container::window
