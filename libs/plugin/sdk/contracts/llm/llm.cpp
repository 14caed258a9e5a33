/*
 * Serves and calls the model operations, moving protobuf messages in and out of byte payloads. On
 * the provider side, Provide turns each role that is present into a table entry that decodes the
 * request, runs the role and encodes its result. On the caller side, one-shot calls collect the
 * whole answer before decoding its final bytes, while Chat hands back a ChatStream that decodes
 * frame by frame. A chat is read with Next until it answers false, and its finish is decoded only
 * when asked for.
 */
#include "plugin/sdk/contracts/llm/llm.h"

#include "base/format.h"

namespace quorl::plugin::sdk::contracts::llm {

namespace {

using connection::NewStopError;
using connection::Operation;
using connection::Reason;
using connection::Send;

// Built on first use and then shared by all callers; C++ makes that first initialisation
// thread-safe.
const base::Error& ErrNotAMessage() {
  static const base::Error err = base::NewError("the bytes are not a message of the contract");
  return err;
}
const base::Error& ErrNotEncoded() {
  static const base::Error err = base::NewError("the message cannot be encoded");
  return err;
}

template <typename Msg>
bool Decode(std::string_view bytes, Msg& msg) {
  return msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

template <typename Msg>
base::Result<std::string> Encode(const Msg& msg) {
  std::string bytes;
  if (!msg.SerializeToString(&bytes)) return base::Fail(ErrNotEncoded());
  return bytes;
}

// A one-shot operation: decode the request (a stop failure when it does not
// decode, so the host tries no other connection), run the role, encode.
template <typename Req, typename Fn>
Operation ServeOnce(Fn role) {
  return [role = std::move(role)](const base::Context& ctx, const Call& call, std::string_view payload,
                                  const Send&) -> base::Result<std::string> {
    Req request;
    if (!Decode(payload, request)) return base::Fail(NewStopError(Reason::kInvalidRequest));
    // A failure of the role is returned as it is, so the role itself decides between a stop and a
    // try-next.
    QUORL_ASSIGN_OR_RETURN(auto result, role(ctx, call, request));
    return Encode(result);
  };
}

// Like ServeOnce, but the role also gets an emit that encodes and sends each frame.
Operation ServeChat(std::shared_ptr<Chatter> chatter) {
  return [chatter = std::move(chatter)](const base::Context& ctx, const Call& call, std::string_view payload,
                                        const Send& send) -> base::Result<std::string> {
    pb::ChatRequest request;
    if (!Decode(payload, request)) return base::Fail(NewStopError(Reason::kInvalidRequest));
    // Holds a reference to this call's send, so a Chatter may use emit only until Chat returns and
    // must not keep a copy for later.
    const EmitChat emit = [&send](const pb::ChatFrame& frame) -> base::Result<void> {
      QUORL_ASSIGN_OR_RETURN(std::string bytes, Encode(frame));
      return send(bytes);
    };
    QUORL_ASSIGN_OR_RETURN(pb::ChatFinish finish, chatter->Chat(ctx, call, request, emit));
    return Encode(finish);
  };
}

// Makes one call and waits for its end. Errors of the call itself pass through unchanged; those
// from encoding and decoding are wrapped with the operation's name.
template <typename Result, typename Req>
base::Result<Result> CallOnce(const base::Context& ctx, const connection::Caller& caller, std::string_view operation,
                              const Req& request, connection::Priority priority) {
  auto payload = Encode(request);
  if (!payload) return base::Fail(base::Errorf("llm: encode %s: %w", operation, payload.error()));
  QUORL_ASSIGN_OR_RETURN(auto frames, caller.Call(ctx, operation, *payload, priority));
  QUORL_ASSIGN_OR_RETURN(connection::Collected collected, connection::Collect(*frames));
  Result result;
  // Only the final bytes are decoded; data frames, if the provider sent some, are ignored.
  if (!Decode(collected.Done, result)) {
    return base::Fail(base::Errorf("llm: decode %s: %w", operation, ErrNotAMessage()));
  }
  return result;
}

}  // namespace

connection::Provider Provide(connection::Provider table, const Roles& roles) {
  // The lambda captures its own shared_ptr, so the role lives as long as the table entry does,
  // even after roles is gone. An absent role leaves an existing entry of that name untouched.
  if (auto role = roles.Completer) {
    table[kComplete] = ServeOnce<pb::CompleteRequest>(
        [role](const base::Context& ctx, const Call& call, const pb::CompleteRequest& r) {
          return role->Complete(ctx, call, r);
        });
  }
  if (auto role = roles.Embedder) {
    table[kEmbed] = ServeOnce<pb::EmbedRequest>(
        [role](const base::Context& ctx, const Call& call, const pb::EmbedRequest& r) {
          return role->Embed(ctx, call, r);
        });
  }
  if (auto role = roles.Reranker) {
    table[kRerank] = ServeOnce<::quorl::rerank::RerankRequest>(
        [role](const base::Context& ctx, const Call& call, const ::quorl::rerank::RerankRequest& r) {
          return role->Rerank(ctx, call, r);
        });
  }
  if (auto role = roles.Profiler) {
    // The request has no fields; it is only checked for decoding.
    table[kProfile] = ServeOnce<pb::ProfileRequest>(
        [role](const base::Context& ctx, const Call& call, const pb::ProfileRequest&) {
          return role->GetProfile(ctx, call);
        });
  }
  // Uses its own wrapper, because ServeOnce gives the role no way to send frames.
  if (roles.Chatter) table[kChat] = ServeChat(roles.Chatter);
  if (auto role = roles.Models) {
    table[kModels] = connection::ServeOptions(
        [role](const base::Context& ctx, const Call& call, const connection::OptionsQuery& query) {
          return role->ListModels(ctx, call, query);
        });
  }
  if (auto role = roles.Reasoning) {
    table[kReasoning] = connection::ServeOptions(
        [role](const base::Context& ctx, const Call& call,
               const connection::OptionsQuery&) -> base::Result<connection::ListedOptions> {
          // A plain list of levels comes back from the role, so it is wrapped here into the form
          // that ServeOptions takes.
          QUORL_ASSIGN_OR_RETURN(auto levels, role->ListReasoningLevels(ctx, call));
          return connection::ListedOptions{std::move(levels), false};
        });
  }
  return table;
}

base::Result<pb::CompleteResult> Complete(const base::Context& ctx, const connection::Caller& caller,
                                          const pb::CompleteRequest& request, connection::Priority priority) {
  return CallOnce<pb::CompleteResult>(ctx, caller, kComplete, request, priority);
}

base::Result<pb::EmbedResult> Embed(const base::Context& ctx, const connection::Caller& caller,
                                    const pb::EmbedRequest& request, connection::Priority priority) {
  if (request.texts().empty()) return pb::EmbedResult();
  QUORL_ASSIGN_OR_RETURN(auto result, CallOnce<pb::EmbedResult>(ctx, caller, kEmbed, request, priority));
  // Callers match vectors to texts by position, so 2 vectors for 3 texts is an error rather than a
  // short result.
  if (result.vectors_size() != request.texts_size()) {
    return base::Fail(base::Errorf("llm: %s answered %d vectors for %d texts", kEmbed, result.vectors_size(),
                                   request.texts_size()));
  }
  return result;
}

base::Result<pb::Profile> GetProfile(const base::Context& ctx, const connection::Caller& caller) {
  return CallOnce<pb::Profile>(ctx, caller, kProfile, pb::ProfileRequest(), connection::Priority::kBackground);
}

// Only failures to encode or to start the call show up here; later ones are reported by the
// stream's Err.
base::Result<ChatStream> Chat(const base::Context& ctx, const connection::Caller& caller,
                              const pb::ChatRequest& request, connection::Priority priority) {
  auto payload = Encode(request);
  if (!payload) return base::Fail(base::Errorf("llm: encode %s: %w", kChat, payload.error()));
  QUORL_ASSIGN_OR_RETURN(auto frames, caller.Call(ctx, kChat, *payload, priority));
  return ChatStream(std::move(frames));
}

bool ChatStream::Next() {
  // Once a frame has failed to decode, the error sticks and no further frame is read.
  if (err_ || !frames_->Next()) return false;
  pb::ChatFrame frame;
  if (!Decode(frames_->Data(), frame)) {
    err_ = base::Errorf("llm: decode a frame of %s: %w", kChat, ErrNotAMessage());
    return false;
  }
  // Replaced only after a good decode, so Frame keeps the last good frame when Next answers false.
  // A reference taken from Frame earlier now shows the new contents.
  frame_ = std::move(frame);
  return true;
}

std::optional<pb::ChatFinish> ChatStream::Finish() {
  // Decoded once and kept, so repeated calls give the same answer.
  if (finish_) return finish_;
  if (err_ || frames_->Err()) return std::nullopt;
  pb::ChatFinish finish;
  if (!Decode(frames_->Done(), finish)) {
    // Finish can set the error too, so Err may report a failure after this call that it did not
    // report before.
    err_ = base::Errorf("llm: decode the finish of %s: %w", kChat, ErrNotAMessage());
    return std::nullopt;
  }
  finish_ = std::move(finish);
  return finish_;
}

base::Error ChatStream::Err() const { return base::Join({err_, frames_->Err()}); }

base::Result<void> ChatStream::Close() { return frames_->Close(); }

}  // namespace quorl::plugin::sdk::contracts::llm
