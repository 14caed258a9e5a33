// The client side of the Agent Client Protocol: one Session owns one running
// agent program and one protocol session inside it. It shakes hands, opens
// the session with the MCP endpoints it is handed, learns and switches the
// models and reasoning levels offered, runs prompt turns while handing the
// agent's streamed updates to a Handler, answers the agent's own requests,
// cancels a turn the caller gives up, and closes the session and program.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "plugin/agents/jsonrpc/jsonrpc.h"

namespace quorl::plugins::agents_acp::backend::domain::acp {

// The running agent program.
class Process {
 public:
  virtual ~Process() = default;
  // Writes one message; the process adds the line break. Safe beside a
  // Receive under way on another thread.
  virtual base::Result<void> Send(std::string_view message) = 0;
  // The next line of the program's output; ErrEndOfInput once it is closed.
  virtual base::Result<std::string> Receive() = 0;
  // The kept tail of the program's error output.
  virtual std::string Stderr() const = 0;
  // The private folder the program runs in.
  virtual std::string Dir() const = 0;
  // Stops the program; a Receive under way on another thread then ends.
  virtual base::Result<void> Close() = 0;
};

// "the output of the agent ended": the end of a Process's output.
const base::Error& ErrEndOfInput();

class Launcher {
 public:
  virtual ~Launcher() = default;
  // command: the executable, then its arguments.
  virtual base::Result<std::unique_ptr<Process>> Launch(const base::Context& ctx, std::string_view program,
                                                        const std::vector<std::string>& command) = 0;
};

struct Chunk {
  std::string MessageID;  // may be empty
  std::string Text;       // never empty
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct PlanEntry {
  std::string Content, Priority, Status;  // as the agent wrote them
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

struct Plan {
  std::vector<PlanEntry> Entries;
};

struct Diff {
  std::string Path, OldText, NewText;
  friend bool operator==(const Diff&, const Diff&) = default;
};

struct ToolUpdate {
  std::string ID;        // never empty
  bool IsStart = false;  // "tool_call" rather than "tool_call_update"
  std::string Name;      // the lent host tool, or empty
  std::optional<std::string> Title, Kind, Status;
  std::optional<std::string> Arguments;  // raw JSON
  std::optional<std::string> Output;     // raw JSON
  std::vector<Diff> Diffs;
};

// One decoded session update; exactly one member is set.
struct Update {
  std::optional<acp::Chunk> Chunk;
  std::optional<acp::Chunk> Thought;
  std::optional<acp::Plan> Plan;
  std::optional<ToolUpdate> Tool;
};

// A permission request the turn's handler may put to the user: the
// options offered, but never the protocol's always-allow one.
struct PermissionOption {
  std::string ID, Name, Kind;
};
struct PermissionQuestion {
  std::string ToolCallID, Title;
  std::vector<PermissionOption> Options;
};

// Given by the caller of one prompt turn.
class Handler {
 public:
  virtual ~Handler() = default;
  // An error ends the turn with it.
  virtual base::Result<void> HandleUpdate(const Update& update) = 0;
  // Whether a permission request for this lent tool is granted.
  virtual bool IsAllowed(std::string_view tool) const = 0;
  // For a request not granted: the id of the option the user chose, or
  // none, and the request is refused.
  virtual std::optional<std::string> AskUser(const PermissionQuestion&) { return std::nullopt; }
};

// One MCP endpoint handed to the agent.
struct Server {
  std::string Name, URL, Token;
};

struct Model {
  std::string ID, Name;
  friend bool operator==(const Model&, const Model&) = default;
};

struct Level {
  std::string Name, Title;
  friend bool operator==(const Level&, const Level&) = default;
};

// What an agent offers; stored by the model listing in its JSON form
// {"models":[{"id","name"}],"current","levels":[{"name","title"}],"level"}.
struct Listing {
  std::vector<Model> Models;
  std::string Current;
  std::vector<acp::Level> Levels;
  std::string Level;
  friend bool operator==(const Listing&, const Listing&) = default;
};
std::string WriteListing(const Listing& listing);
base::Result<Listing> ReadListing(std::string_view json);
// The same JSON form for the SDK cache; a value that does not read gives an
// empty listing.
void to_json(nlohmann::json& out, const Listing& listing);
void from_json(const nlohmann::json& in, Listing& listing);

// The agent's end of a turn.
struct StopReason {
  std::string Text;
  // "cancelled" and "canceled" alike.
  bool IsCanceled() const { return Text.starts_with("cancel"); }
};

// How long Close waits for "session/close", and a cancelled turn for its end.
inline constexpr std::chrono::seconds kCloseLimit{5};
inline constexpr std::chrono::seconds kCancelGrace{2};

class Session {
 public:
  // Starts the program of command (its path first) and opens one session in
  // it with the servers. Any failure stops the program again.
  static base::Result<std::unique_ptr<Session>> Open(const base::Context& ctx, Launcher& launcher,
                                                     const std::vector<std::string>& command,
                                                     const std::vector<Server>& servers);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One call at a time: a session never has two in flight.
  base::Result<void> SetModel(const base::Context& ctx, std::string_view model);
  // A level the agent does not offer changes nothing and is no error.
  base::Result<void> SetReasoning(const base::Context& ctx, std::string_view level);
  base::Result<StopReason> Prompt(const base::Context& ctx, const std::vector<std::string>& texts, Handler& handler);
  // "session/close" when the agent can close sessions (at most 5 s), then
  // stops the program.
  base::Result<void> Close(const base::Context& ctx);
  // Stops the program at once; the stop's error.
  base::Result<void> Stop();
  Listing GetListing() const;

  const std::string& ID() const { return id_; }
  const std::string& Program() const { return program_; }

 private:
  Session(std::unique_ptr<Process> proc, std::string program);
  struct Outcome;

  base::Result<void> Initialize(const base::Context& ctx);
  base::Result<void> Create(const base::Context& ctx, const std::vector<Server>& servers);
  base::Result<std::string> Call(const base::Context& ctx, std::string_view method, std::string params,
                                 Handler* handler);
  base::Result<void> Write(const std::string& message);
  base::Result<void> AnswerRequest(const plugin::agents::jsonrpc::Message& msg, Handler* handler);
  base::Error ReadError(const base::Context& ctx, const base::Error& err, std::string_view method) const;
  void Halt();

  // Session updates and permission answers.
  base::Result<void> ReadUpdate(std::string_view params, Handler* handler);
  std::optional<std::string> AnswerPermission(std::string_view params, Handler* handler);

  std::unique_ptr<Process> proc_;
  std::string program_;
  std::mutex send_mu_;
  plugin::agents::jsonrpc::Ids ids_;
  std::string id_;
  bool can_close_ = false;
  bool has_http_servers_ = false;
  std::vector<Model> models_;
  std::string current_;
  std::string model_option_;
  std::string thought_option_;
  std::vector<Level> thought_levels_;
  std::string thought_current_;
  std::map<std::string, std::string> names_;  // tool call id -> lent tool
  std::once_flag stop_once_;
  base::Error stop_err_;
  std::atomic<bool> is_stopped_{false};
};

// The program's name for messages: the base name without its extension.
std::string GetProgramName(std::string_view command);
// The reason an agent gives on its error output: the first line that begins
// with "error:" (any case) and says more, else the last line; the error's own
// text when the output is empty.
base::Error WriteFailureMessage(const base::Error& err, std::string_view tail);

}  // namespace quorl::plugins::agents_acp::backend::domain::acp
