/*
 * Connects the assistant to the host's chat models through a connection client. Chat::Stream turns
 * a Turn into a protobuf request, opens a stream through the Open function it was given, and
 * gathers the frames into one Reply while passing the text on piece by piece. Connections lists
 * the rows that offer chat and the models of one row. Over ties both to a single client and keeps
 * that client with them, because the stream opener holds only a reference to it.
 */
#include "agents-quorl/backend/internal/adapter/hostchat/hostchat.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quorl::plugins::agents_quorl::backend::internal::adapter::hostchat {
namespace {

constexpr char kModelsOperation[] = "llm.models";

// The SDK's stream with the caller it was opened on, which it may borrow.
class CallerStream final : public hostchat::Stream {
 public:
  CallerStream(std::unique_ptr<connection::Caller> caller, llm::ChatStream stream)
      : caller_(std::move(caller)), stream_(std::move(stream)) {}
  bool Next() override { return stream_.Next(); }
  const llm::pb::ChatFrame& Frame() const override { return stream_.Frame(); }
  std::optional<llm::pb::ChatFinish> Finish() override { return stream_.Finish(); }
  base::Error Err() const override { return stream_.Err(); }
  base::Result<void> Close() override { return stream_.Close(); }

 private:
  // Declared before stream_, so it is destroyed after it; the stream may still use the caller
  // while it goes away.
  std::unique_ptr<connection::Caller> caller_;
  llm::ChatStream stream_;
};

// Clamps, since a plain cast would wrap: 3000000000 becomes 2147483647 and not a negative number.
int32_t ToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

llm::pb::ChatRequest BuildRequest(const conversation::Turn& turn) {
  llm::pb::ChatRequest request;
  for (const auto& message : turn.Messages) {
    auto* out = request.add_messages();
    out->set_role(message.Role);
    out->set_text(message.Text);
    for (const auto& call : message.ToolCalls) {
      auto* c = out->add_tool_calls();
      c->set_id(call.ID);
      c->set_name(call.Name);
      c->set_arguments_json(call.Arguments);
    }
    out->set_tool_call_id(message.ToolCallID);
  }
  for (const auto& tool : turn.Tools) {
    auto* out = request.add_tools();
    out->set_name(tool.Name);
    out->set_description(tool.Description);
    out->set_parameters_json(tool.Parameters);
  }
  // An unset temperature is left out of the request, whereas max_tokens is always written, with 0
  // for unset.
  if (turn.Temperature) request.set_temperature(*turn.Temperature);
  request.set_max_tokens(ToInt32(turn.MaxTokens));
  return request;
}

// Takes the first key that holds a non-empty string: {"path": 3, "file": "a.txt"} with the keys
// path and file gives "a.txt".
std::string FirstText(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "";
}

}  // namespace

conversation::ToolCall DeriveToolCall(const llm::pb::ToolCall& call) {
  conversation::ToolCall out{.ID = call.id(), .Name = call.name(), .Arguments = call.arguments_json()};
  auto parsed = base::ParseJson(call.arguments_json());
  // Arguments that do not parse, or are no object, still give a call with id, name and raw text;
  // only the display fields stay empty.
  if (!parsed || !parsed->is_object()) return out;
  const nlohmann::json& args = *parsed;
  out.Path = FirstText(args, {"path", "file"});
  out.About = FirstText(args, {"query", "about", "title"});
  // With {"path": "a.md"} both About and Path become "a.md".
  if (out.About.empty()) out.About = out.Path;
  return out;
}

// The returned function keeps a reference to the client, which has to outlive it.
Open OpenOn(const connection::Client& client) {
  return [&client](const base::Context& ctx, const llm::pb::ChatRequest& request, connection::Priority priority,
                   const connection::PreferredRow& row) -> base::Result<std::unique_ptr<Stream>> {
    auto caller = client.Prefer(row);
    QUORL_ASSIGN_OR_RETURN(llm::ChatStream stream, llm::Chat(ctx, *caller, request, priority));
    // Moving the unique_ptr leaves the caller at its address, so a stream that borrows it stays
    // valid. If llm::Chat fails, the caller is freed on the early return.
    return std::unique_ptr<Stream>(std::make_unique<CallerStream>(std::move(caller), std::move(stream)));
  };
}

base::Result<conversation::Reply> Chat::Stream(const base::Context& ctx, const conversation::Turn& turn,
                                               const usecase::ports::OnText& on_text) {
  connection::PreferredRow row{.ConnectionID = turn.Model.ConnectionID,
                               .Options = std::map<std::string, std::string>{{turn.Model.Field, turn.Model.ID}},
                               .IsExclusive = true};
  QUORL_ASSIGN_OR_RETURN(auto stream, open_(ctx, BuildRequest(turn), connection::Priority::kInteractive, row));

  // Reading sits in a lambda so that its early returns end only the reading. The Close below then
  // runs for every stream that was opened, whether or not the read succeeded.
  auto read = [&]() -> base::Result<conversation::Reply> {
    conversation::Reply reply{.Message = {.Role = "assistant"}};
    while (stream->Next()) {
      const auto& frame = stream->Frame();
      if (frame.has_tool_call()) {
        reply.Message.ToolCalls.push_back(DeriveToolCall(frame.tool_call()));
      } else if (frame.event_case() == llm::pb::ChatFrame::kTextDelta) {
        reply.Message.Text += frame.text_delta();
        // An error from on_text stops the reading and becomes the result; the text gathered so far
        // is dropped.
        QUORL_RETURN_IF_ERROR(on_text(frame.text_delta()));
      }
    }
    // Next returns false at the end and on failure alike, so Err has to be asked before the reply
    // counts as complete.
    if (auto err = stream->Err()) return base::Fail(err);
    auto finish = stream->Finish();
    reply.IsCut = finish && finish->reason() == llm::pb::FINISH_REASON_LENGTH;
    return reply;
  };
  auto reply = read();
  auto closed = stream->Close();
  // A failed close fails the whole call even when the reply was read in full. If the read failed
  // as well, both errors are reported together.
  if (!closed) {
    if (!reply) return base::Fail(base::Join({reply.error(), closed.error()}));
    return base::Fail(closed.error());
  }
  return reply;
}

base::Result<std::vector<conversation::ChatConnection>> Connections::ListConnections(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(auto rows, rows_.ListRows(ctx, llm::kChat));
  std::vector<conversation::ChatConnection> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    conversation::ChatConnection connection{.ID = row.ConnectionID, .Name = row.ConnectionName};
    for (const auto& field : row.Fields) {
      // The first field that takes its options from the models operation wins. Without one,
      // ModelField stays empty.
      if (field.OptionsFrom == kModelsOperation) {
        connection.ModelField = field.Key;
        break;
      }
    }
    out.push_back(std::move(connection));
  }
  return out;
}

base::Result<std::vector<conversation::ModelOption>> Connections::ListModels(
    const base::Context& ctx, const conversation::ChatConnection& connection) {
  QUORL_ASSIGN_OR_RETURN(auto options, rows_.ListRowOptions(ctx, {.Operation = llm::kChat,
                                                                   .ConnectionID = connection.ID,
                                                                   .Field = connection.ModelField,
                                                                   .Options = std::map<std::string, std::string>{}}));
  std::vector<conversation::ModelOption> out;
  out.reserve(options.size());
  for (auto& option : options) out.push_back({.ID = std::move(option.Value), .Title = std::move(option.Title)});
  return out;
}

Adapters Over(std::unique_ptr<connection::Client> client) {
  Adapters adapters;
  // The client is dereferenced here, before it is moved into adapters. The move hands over
  // ownership but not a new address, so the reference inside the opener stays good for as long as
  // adapters.client lives.
  adapters.chat = std::make_unique<hostchat::Chat>(OpenOn(*client));
  adapters.connections = std::make_unique<Connections>(*client);
  adapters.client = std::move(client);
  return adapters;
}

}  // namespace quorl::plugins::agents_quorl::backend::internal::adapter::hostchat
