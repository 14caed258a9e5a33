// The host side of the page's WindowService: the task list as a stream, the
// current vault, task cancelling, and the flush coordinator that asks every
// open page to write its edits before the host switches vaults or closes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/signal.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/domain/task/task.h"
#include "core/kernel/port/window/pages.h"
#include "core/kernel/port/window/tasks.h"
#include "quorl/v1/quorlv1connect/window.connect.h"

namespace quorl::core::kernel::adapter::window::windowsvc {

using domain::task::Task;

struct WindowOptions {
  std::string name = "editor";
  port::window::TaskList* tasks = nullptr;          // lent; null: no task list
  const port::window::ShownVault* vault = nullptr;  // lent; null: no vault is told
  std::chrono::milliseconds heartbeat{1000};        // quiet time before a stream repeats itself
};

class Window final : public quorl::v1::quorlv1connect::WindowServiceHandler,
                     public port::window::TaskNotices,
                     public port::window::Pages {
 public:
  explicit Window(WindowOptions options);
  ~Window() override;

  // Task list.
  void AddTask(Task task) override;
  void RemoveTask(const std::string& id) override;

  // Flush protocol. RequestFlush answers true when every page wrote (or the
  // context ran out with no page reporting unsaved edits).
  bool RequestFlush(const base::Context& ctx) override;
  bool WaitForFlush(const base::Context& ctx);
  void CancelFlush() override;
  bool IsQuestionOpen() override;

  // WindowService.
  base::Result<void> WatchTasks(const base::Context& ctx,
                                const shared::protocol::connect::Request<quorl::v1::WatchTasksRequest>& request,
                                shared::protocol::connect::ServerStream<quorl::v1::WatchTasksResponse>& stream) override;
  base::Result<void> WatchQuit(const base::Context& ctx,
                               const shared::protocol::connect::Request<quorl::v1::WatchQuitRequest>& request,
                               shared::protocol::connect::ServerStream<quorl::v1::WatchQuitResponse>& stream) override;
  base::Result<shared::protocol::connect::Response<quorl::v1::ReportFlushResponse>> ReportFlush(
      const base::Context& ctx, const shared::protocol::connect::Request<quorl::v1::ReportFlushRequest>& request) override;
  base::Result<shared::protocol::connect::Response<quorl::v1::GetCurrentVaultResponse>> GetCurrentVault(
      const base::Context& ctx,
      const shared::protocol::connect::Request<quorl::v1::GetCurrentVaultRequest>& request) override;
  base::Result<shared::protocol::connect::Response<quorl::v1::CancelTaskResponse>> CancelTask(
      const base::Context& ctx, const shared::protocol::connect::Request<quorl::v1::CancelTaskRequest>& request) override;

 private:
  enum class FlushState { kPending = 0, kWritten = 1, kUnsaved = 2 };
  struct Client;
  struct Request {
    base::Signal all_written;
    base::Signal question_raised;
    base::Signal superseded;
  };

  base::Result<void> CheckName(const std::string& name) const;
  struct Registered {
    std::string token;
    std::shared_ptr<Client> client;
  };
  Registered RegisterClient();
  void DisconnectClient(const std::string& token, const std::shared_ptr<Client>& client);
  void UpdateProgressLocked();
  std::shared_ptr<Request> RunningLocked() const;

  WindowOptions options_;
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<std::string, std::shared_ptr<Client>> clients_;
  std::shared_ptr<Request> current_;
};

// One wire task per task, in order.
std::vector<quorl::v1::Task> DescribeTasks(const std::vector<Task>& tasks);

}  // namespace quorl::core::kernel::adapter::window::windowsvc
