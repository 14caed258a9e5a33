/*
 * Sends a chat request to the service and turns its answer into frames for the caller plus a
 * finish reason. Gateway::Impl::Chat builds the JSON body, opens an exchange, checks the status
 * and hands the exchange's Read to ReadChatStream. That function buffers the bytes, decides
 * between a stream and one whole answer, and feeds a ChatReader, which passes text on at once but
 * holds tool calls back until a finish reason arrives. Errors wrapped as SendError or StreamError
 * reach the caller unwrapped, while a silence, an early end or a bad chunk becomes a try-next
 * failure unless the context is done.
 */
#include "connections-llm/backend/internal/adapter/openaiapi/stream.h"

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/scope_exit.h"
#include "base/time.h"
#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/internal/adapter/openaiapi/dial.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/internal/adapter/openaiapi/request.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

namespace failure = domain::failure;
using domain::messages::ChatFinish;
using domain::messages::ChatFrame;
using domain::messages::FinishReason;
using domain::messages::ToolCall;
using nlohmann::json;
using nlohmann::ordered_json;

// Chat turns this into a try-next failure, because it reaches Chat without a StreamError around
// it.
QUORL_DEFINE_ERROR(ErrSilent, kDeadlineExceeded, "the service stayed silent")
QUORL_DEFINE_ERROR(ErrEndedEarly, kUnavailable, "the stream ended before the turn did")
QUORL_DEFINE_ERROR(ErrAnswerTooLong, kResourceExhausted, "the answer passed its size limit before the turn ended")
QUORL_DEFINE_ERROR(ErrAnswerTookTooLong, kDeadlineExceeded, "the answer passed its time limit before the turn ended")

namespace {

// Most white space buffered while looking for the first real byte. At 4096 bytes without one, the
// answer is read as a stream.
constexpr size_t kPeekBytes = 4096;
// Valid indices are 0 to 127. Merge grows its list up to the index it is given, so without this
// limit a single piece with a huge index would allocate that many calls.
constexpr int64_t kMaxToolCalls = 128;

// Says where a failure came from; its text is the wrapped error's.
class Wrapper : public base::ErrorNode {
 public:
  explicit Wrapper(base::Error inner) : inner_(std::move(inner)) {}
  std::string Message() const override { return inner_.Message(); }
  // Exposes the wrapped error, so that searches through the chain still find the failure inside.
  std::vector<base::Error> Unwrap() const override { return {inner_}; }
  const base::Error& Inner() const { return inner_; }

 private:
  base::Error inner_;
};
// Marks an error that the frame callback returned. The type carries no data of its own: it exists
// so that IsSendError can tell it from errors of the service.
class SendError final : public Wrapper {
  using Wrapper::Wrapper;
};
// Marks a failure that the stream carried or a bound that it broke; the error inside is what the
// caller of Chat gets.
class StreamError final : public Wrapper {
  using Wrapper::Wrapper;
};

base::Error WrapSend(base::Error err) { return base::Error(std::make_shared<SendError>(std::move(err))); }
base::Error WrapStream(base::Error err) { return base::Error(std::make_shared<StreamError>(std::move(err))); }
// The answer to a broken size or index limit: a stop failure, wrapped so that Chat does not turn
// it into a try-next one.
base::Error StreamStop() { return WrapStream(failure::NewStopError(failure::Reason::kUnavailable)); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A "data:" line with a payload: what ends a silence. Comments (": keep-alive"),
// other fields and blank lines keep a connection open but say nothing.
bool CarriesData(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // The field name must stand at the very start of the line, so " data: x" does not count.
  if (!line.starts_with("data:")) return false;
  line.remove_prefix(5);
  // One space belongs to the syntax and is dropped. "data: " therefore carries nothing, while
  // "data:" followed by two spaces still counts as data.
  if (line.starts_with(' ')) line.remove_prefix(1);
  return !line.empty();
}

// A missing member, a null one and a parent that is not an object all give nullptr, so callers
// treat "content": null like no content. The pointer leads into the object and is good only as
// long as that object lives.
const json* FrameMember(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent or null gives an empty text; another type throws, which Read catches and reports as an
// unexpected shape. Call it only beneath Read's try block.
std::string FrameText(const json& object, const char* key) {
  const json* v = FrameMember(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) throw json::type_error::create(302, "a text was expected", nullptr);
  return v->get<std::string>();
}

// The empty list is static because a reference is returned: a local one would be gone before the
// caller's loop began.
const json& FrameList(const json& object, const char* key) {
  static const json empty = json::array();
  const json* v = FrameMember(object, key);
  if (v == nullptr) return empty;
  if (!v->is_array()) throw json::type_error::create(302, "a list was expected", nullptr);
  return *v;
}

class ChatReader {
 public:
  // The callback is kept by reference, so it must outlive the reader.
  explicit ChatReader(const usecase::ports::FrameFunc& emit) : emit_(emit) {}

  bool Done() const { return done_; }
  ChatFinish Finish() const { return ChatFinish{reason_}; }

  // One line with the read error that came with it (null, or the end).
  base::Result<void> TakeLine(std::string_view line, bool at_end, const base::Error& read_error) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Lines other than "data:" fall through without touching the event gathered so far.
    if (line.size() >= 5 && line.starts_with("data:")) {
      std::string_view payload = line.substr(5);
      if (payload.starts_with(' ')) payload.remove_prefix(1);
      // Several data lines of one event are joined by a line break: "data: a" and "data: b" give
      // "a\nb".
      if (!event_.empty()) event_.push_back('\n');
      // Checked before the append, so an oversized payload is never copied into the event.
      if (event_.size() + payload.size() > kMaxStreamPiece) return base::Fail(StreamStop());
      event_.append(payload);
    }
    // A blank line closes an event. The end of the body closes it too, so a last chunk without its
    // blank line still counts.
    if (line.empty() || at_end || read_error) QUORL_RETURN_IF_ERROR(Flush());
    // After the flush, because the event just read may have finished the turn; the end of the body
    // is then no error.
    if ((!at_end && !read_error) || done_) return base::Ok();
    if (read_error) return base::Fail(read_error);
    return base::Fail(ErrEndedEarly());
  }

  // Reads the gathered event and leaves event_ empty for the next one. Blank lines in a row find
  // nothing gathered and do nothing.
  base::Result<void> Flush() {
    if (event_.empty()) return base::Ok();
    std::string text = std::move(event_);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    event_.clear();
    if (text == "[DONE]") {
      // The end marker alone does not finish a turn: without a finish reason before it, the answer
      // counts as cut off.
      if (finish_text_.empty()) return base::Fail(ErrEndedEarly());
      return base::Ok();
    }
    return Read(text);
  }

  // One chunk.
  base::Result<void> Read(std::string_view text) {
    // Takes an event's payload from Flush, or the whole body when the service did not stream; both
    // shapes go through the same steps.
    auto parsed = base::ParseJson(text);
    if (!parsed) return base::Fail(base::Errorf("the chunk is not JSON: %w", parsed.error()));
    const json& chunk = *parsed;
    if (!chunk.is_object()) return base::Fail(base::NewError("the chunk is not a JSON object"));
    try {
      // Looked at before the choices, so a chunk that has both an error and text emits nothing.
      if (const json* error = FrameMember(chunk, "error")) return base::Fail(ReadStreamError(*error));
      const json& choices = FrameList(chunk, "choices");
      // A chunk without choices is passed over and does not end the turn.
      if (choices.empty()) return base::Ok();
      // Only the first choice is read; further ones are ignored.
      const json& choice = choices.front();
      if (const json* delta = FrameMember(choice, "delta")) {
        if (std::string content = FrameText(*delta, "content"); !content.empty()) {
          QUORL_RETURN_IF_ERROR(Emit(ChatFrame{.TextDelta = std::move(content)}));
        }
        for (const json& piece : FrameList(*delta, "tool_calls")) QUORL_RETURN_IF_ERROR(Merge(piece));
      }
      if (const json* message = FrameMember(choice, "message")) QUORL_RETURN_IF_ERROR(ReadMessage(*message));
      // Read last, so that text and tool-call pieces in the same chunk are taken before End sends
      // the calls out.
      if (std::string reason = FrameText(choice, "finish_reason"); !reason.empty()) {
        finish_text_ = std::move(reason);
        return End();
      }
      return base::Ok();
    } catch (const json::exception& e) {
      return base::Fail(base::Errorf("the chunk has an unexpected shape: %s", std::string(e.what())));
    }
  }

 private:
  base::Result<void> Emit(ChatFrame frame) {
    if (auto sent = emit_(frame); !sent) return base::Fail(WrapSend(sent.error()));
    return base::Ok();
  }

  // Adds one fragment to the call at its index; a missing index means 0. With no calls yet, index
  // 2 grows the list to three, and slots 0 and 1 stay blank unless later pieces fill them. The
  // pieces {"a": and 1} at one index join to {"a":1}.
  base::Result<void> Merge(const json& piece) {
    const json* index_value = FrameMember(piece, "index");
    int64_t index = 0;
    if (index_value != nullptr) {
      if (!index_value->is_number_integer()) throw json::type_error::create(302, "an index was expected", nullptr);
      index = index_value->get<int64_t>();
    }
    if (index < 0 || index >= kMaxToolCalls) return base::Fail(StreamStop());
    while (static_cast<int64_t>(calls_.size()) <= index) calls_.emplace_back();
    ToolCall& call = calls_[index];
    // The first non-empty id stays, and so does the first name below; only the arguments
    // accumulate.
    if (call.ID.empty()) call.ID = FrameText(piece, "id");
    std::string arguments;
    if (const json* function = FrameMember(piece, "function")) {
      if (call.Name.empty()) call.Name = FrameText(*function, "name");
      arguments = FrameText(*function, "arguments");
    }
    // The limit holds for the joined arguments of one call, not for each piece.
    if (call.ArgumentsJSON.size() + arguments.size() > kMaxStreamPiece) return base::Fail(StreamStop());
    call.ArgumentsJSON += arguments;
    return base::Ok();
  }

  // Here each tool call comes complete, so it is appended as it stands rather than merged by
  // index.
  base::Result<void> ReadMessage(const json& message) {
    if (std::string content = FrameText(message, "content"); !content.empty()) {
      QUORL_RETURN_IF_ERROR(Emit(ChatFrame{.TextDelta = std::move(content)}));
    }
    for (const json& call : FrameList(message, "tool_calls")) {
      ToolCall whole;
      whole.ID = FrameText(call, "id");
      if (const json* function = FrameMember(call, "function")) {
        whole.Name = FrameText(*function, "name");
        whole.ArgumentsJSON = FrameText(*function, "arguments");
      }
      calls_.push_back(std::move(whole));
    }
    return base::Ok();
  }

  base::Result<void> End() {
    for (ToolCall& call : calls_) {
      // Slots that Merge made only to reach a higher index have neither id nor name and are not
      // sent.
      if (call.ID.empty() && call.Name.empty()) continue;
      bool blank = true;
      // Arguments that are empty or only white space become an empty object, so the receiver gets
      // JSON it can parse.
      for (char c : call.ArgumentsJSON) blank = blank && IsSpace(c);
      if (blank) call.ArgumentsJSON = "{}";
      QUORL_RETURN_IF_ERROR(Emit(ChatFrame{.Call = call}));
      // A call that was sent sets the reason even when the service said "stop". "length" still
      // overrides it below, since that answer was cut short.
      reason_ = FinishReason::kToolCalls;
    }
    if (finish_text_ == "length") {
      reason_ = FinishReason::kLength;
    } else if (finish_text_ == "tool_calls" || finish_text_ == "function_call") {
      reason_ = FinishReason::kToolCalls;
    }
    // Set last: if the callback refuses a call, the turn does not count as done.
    done_ = true;
    return base::Ok();
  }

  static base::Error ReadStreamError(const json& error) {
    const json* code = FrameMember(error, "code");
    if (code != nullptr) {
      // Services give the code as a number or as a text. dump() yields 429 or "429" with its
      // quotes, and once the quotes are cut both read as 429.
      std::string text = code->dump();
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      int number = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The whole text must be a number: "429x" parses to 429 but leaves a rest, so it ends as a
      // plain stop failure.
      if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
        return WrapStream(MapStatus(number, "", base::Time::Now()));
      }
    }
    return StreamStop();
  }

  const usecase::ports::FrameFunc& emit_;
  // For a streamed answer, the position in this list is the index the service gave.
  std::vector<ToolCall> calls_;
  std::string finish_text_;
  // Stays kStop for a finish text that End does not recognise, provided no call was sent.
  FinishReason reason_ = FinishReason::kStop;
  bool done_ = false;
  // Payload of the data lines since the last flush.
  std::string event_;
};

Deadline After(std::chrono::nanoseconds d) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

// A time limit of a wait is the service's silence.
base::Error Silence(const base::Error& err) { return base::Is(err, ErrTimeLimit()) ? ErrSilent() : err; }

}  // namespace

bool IsSendError(const base::Error& err) { return base::As<SendError>(err) != nullptr; }
bool IsStreamError(const base::Error& err) { return base::As<StreamError>(err) != nullptr; }

base::Error Unwrapped(const base::Error& err) {
  // Gives the inner error itself, dropping the wrapper and whatever text was put around it; other
  // errors come back unchanged.
  if (auto* s = base::As<SendError>(err)) return s->Inner();
  if (auto* s = base::As<StreamError>(err)) return s->Inner();
  return err;
}

base::Result<ChatFinish> ReadChatStream(const base::Context& ctx, const ReadFunc& read, const StreamBounds& bounds,
                                        const usecase::ports::FrameFunc& emit) {
  const std::chrono::nanoseconds silence = bounds.silence;
  ChatReader reader(emit);
  // Bytes read but not yet dropped. The read function appends to it, so views into it must not be
  // kept across a read.
  std::string pending;
  bool at_end = false;
  // Every byte read counts against the answer's bound, whatever it holds.
  size_t total = 0;
  // Fixed once, before the first wait, and never renewed by data.
  const Deadline whole = After(bounds.max_time);
  // Each read below goes through here, so both bounds on the whole answer are kept in one place.
  const auto take = [&](Deadline deadline) -> base::Result<Got> {
    const size_t before = pending.size();
    // The nearer deadline wins. With a silence of 30 s and a max_time of 60 s, a wait begun at 45
    // s ends at 60 s, not at 75 s.
    auto got = read(std::min(deadline, whole), pending);
    total += pending.size() - before;
    // Tested before the read's own outcome, so passing the size bound is what gets reported even
    // if the read failed as well.
    if (total > bounds.max_bytes) {
      return base::Fail(WrapStream(base::Errorf("%w (%d bytes): %w", ErrAnswerTooLong(),
                                                static_cast<uint64_t>(bounds.max_bytes),
                                                failure::NewStopError(failure::Reason::kUnavailable))));
    }
    // The read reports the same error for both deadlines; the clock tells whether the whole
    // answer's time is up or just this wait's.
    if (!got && base::Is(got.error(), ErrTimeLimit()) && std::chrono::steady_clock::now() >= whole) {
      return base::Fail(WrapStream(base::Errorf("%w (%s): %w", ErrAnswerTookTooLong(),
                                                base::FormatDuration(bounds.max_time),
                                                failure::NewStopError(failure::Reason::kUnavailable))));
    }
    return got;
  };
  // The first byte that is not white space tells a whole answer from a stream.
  const Deadline first = After(silence);
  std::optional<char> lead;
  for (;;) {
    for (char c : pending) {
      if (!IsSpace(c)) {
        lead = c;
        break;
      }
    }
    if (lead || at_end || pending.size() >= kPeekBytes) break;
    // All rounds share one deadline, so white space trickling in does not lengthen the wait for
    // the first real byte.
    auto got = take(first);
    if (!got) {
      // The context is asked first, so a cancelled call reports its cancellation whatever error
      // the read gave.
      if (ctx.Done()) return base::Fail(ctx.Err());
      if (IsStreamError(got.error())) return base::Fail(got.error());
      if (base::Is(got.error(), ErrTimeLimit())) return base::Fail(ErrSilent());
      break;  // the stream path meets the error with its first line
    }
    if (*got == Got::kEnd) at_end = true;
  }

  // No "data:" line can begin with a brace, so this is one JSON answer and is gathered to its end
  // before it is parsed.
  if (lead == '{') {
    while (!at_end) {
      if (pending.size() > kMaxBody) return base::Fail(StreamStop());
      // Each wait for the rest is a silence of its own.
      auto got = take(After(silence));
      if (!got) {
        if (ctx.Done()) return base::Fail(ctx.Err());
        return base::Fail(Silence(got.error()));
      }
      if (*got == Got::kEnd) at_end = true;
    }
    // Checked again because the loop may have ended without another look at the size.
    if (pending.size() > kMaxBody) return base::Fail(StreamStop());
    QUORL_RETURN_IF_ERROR(reader.Read(pending));
    if (!reader.Done()) return base::Fail(ErrEndedEarly());
    return reader.Finish();
  }

  // start is where the first unhandled line begins, and scanned is how far the search for a line
  // break has come. A long line arriving in many pieces is thus searched once, not from its
  // beginning each time.
  size_t start = 0;
  size_t scanned = 0;
  Deadline next = After(silence);
  while (!reader.Done()) {
    const size_t newline = pending.find('\n', std::max(start, scanned));
    if (newline != std::string::npos) {
      const std::string_view line(pending.data() + start, newline + 1 - start);
      const bool data = CarriesData(line);
      QUORL_RETURN_IF_ERROR(reader.TakeLine(line, false, {}));
      start = newline + 1;
      scanned = start;
      // Only a line with data renews the wait. A keep-alive comment is consumed but leaves the
      // deadline where it was.
      if (data) next = After(silence);
      // Handled lines are dropped in batches of over 64 KiB, since erasing after each short line
      // would move the rest of the buffer every time.
      if (start > (size_t{64} << 10)) {
        pending.erase(0, start);
        scanned -= start;
        start = 0;
      }
      continue;
    }
    scanned = pending.size();
    if (at_end) {
      // The last line may lack its line break. TakeLine flushes what is gathered and fails unless
      // the turn is done, so the break below is reached only with a finish.
      QUORL_RETURN_IF_ERROR(reader.TakeLine(std::string_view(pending).substr(start), true, {}));
      break;
    }
    // Bounds a line that never ends; complete lines were already taken above.
    if (pending.size() - start > kMaxStreamPiece) return base::Fail(StreamStop());
    auto got = take(next);
    if (!got) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      const base::Error err = Silence(got.error());
      if (base::Is(err, ErrSilent()) || IsStreamError(err)) return base::Fail(err);
      QUORL_RETURN_IF_ERROR(reader.TakeLine(std::string_view(pending).substr(start), false, err));
      return base::Fail(err);
    }
    if (*got == Got::kEnd) at_end = true;
  }
  return reader.Finish();
}

namespace {

// What a service sends after the turn's end ("[DONE]", the body's end) is
// read when it comes at once, so that the connection goes back to the pool
// rather than closed mid-answer; a service that keeps the answer open costs
// the connection, as before, not the caller's time.
constexpr auto kRestWait = std::chrono::milliseconds(20);
// Tested between reads, so the last piece may carry the total past it.
constexpr size_t kRestBytes = size_t{64} << 10;

// Errors are ignored, because the turn already has its finish. Reaching the end here is what lets
// Close give the curl handles back to the pool.
void ReadRest(Exchange& exchange) {
  std::string rest;
  // One deadline for all rounds, so the caller loses about 20 ms at most.
  const Deadline until = After(kRestWait);
  while (rest.size() < kRestBytes) {
    auto got = exchange.Read(until, rest);
    if (!got || *got == Got::kEnd) return;
  }
}

}  // namespace

base::Result<ChatFinish> Gateway::Impl::Chat(const base::Context& ctx, const domain::messages::Call& call,
                                             std::chrono::nanoseconds limit,
                                             const domain::messages::ChatRequest& request,
                                             const usecase::ports::FrameFunc& emit) {
  ordered_json body;
  // A tool schema that does not parse is only noted here, so a failure to read the target is
  // reported ahead of it.
  bool buildable = true;
  body["model"] = call.Option("model");
  ordered_json list = ordered_json::array();
  for (const auto& m : request.Messages) {
    ordered_json message;
    message["role"] = m.Role;
    // The content is left out only for a message that consists of tool calls; an empty message
    // without calls still sends an empty text.
    if (!(m.Text.empty() && !m.ToolCalls.empty())) message["content"] = m.Text;
    if (!m.ToolCalls.empty()) {
      ordered_json calls = ordered_json::array();
      for (const auto& c : m.ToolCalls) {
        calls.push_back(ordered_json{{"id", c.ID},
                                     {"type", "function"},
                                     {"function", ordered_json{{"name", c.Name}, {"arguments", c.ArgumentsJSON}}}});
      }
      message["tool_calls"] = std::move(calls);
    }
    if (!m.ToolCallID.empty()) message["tool_call_id"] = m.ToolCallID;
    list.push_back(std::move(message));
  }
  body["messages"] = std::move(list);
  if (!request.Tools.empty()) {
    ordered_json tools = ordered_json::array();
    for (const auto& t : request.Tools) {
      ordered_json function;
      function["name"] = t.Name;
      if (!t.Description.empty()) function["description"] = t.Description;
      if (!t.ParametersJSON.empty()) {
        auto parameters = base::ParseOrderedJson(t.ParametersJSON);
        if (!parameters) buildable = false;
        // The placeholder is never sent: the buildable check returns before the body is encoded.
        function["parameters"] = parameters ? std::move(*parameters) : ordered_json(ordered_json::value_t::discarded);
      }
      tools.push_back(ordered_json{{"type", "function"}, {"function", std::move(function)}});
    }
    body["tools"] = std::move(tools);
  }
  body["stream"] = true;
  if (request.Temperature) body["temperature"] = *request.Temperature;
  AddAnswerBounds(body, call, request.MaxTokens);

  QUORL_ASSIGN_OR_RETURN(Target target, ReadTarget(ctx, call));
  if (!buildable) return base::Fail(failure::NewStopError(failure::Reason::kUnavailable));
  std::string encoded;
  try {
    // dump() throws on text that is not valid UTF-8, which ends the call before anything is sent.
    encoded = body.dump();
  } catch (const json::exception&) {
    return base::Fail(failure::NewStopError(failure::Reason::kUnavailable));
  }
  constexpr std::string_view kPath = "/chat/completions";
  auto [cancellable, cancel] = base::WithCancel(ctx);
  const base::Context request_ctx = WithLoopbackOnly(cancellable, target.loopback_only);
  // Runs on every return from here on. The exchange is declared later and so is destroyed before
  // the cancel happens.
  const base::ScopeExit cancel_on_return([cancel = cancel] { cancel(); });

  auto opened = Open(request_ctx, target, "POST", kPath, std::move(encoded));
  std::unique_ptr<Exchange> exchange;
  if (opened) {
    exchange = std::move(*opened);
    // A failure while waiting for headers is put into opened, so that it shares the handling of a
    // failed open below.
    if (auto headers = exchange->AwaitHeaders(After(limit)); !headers) opened = base::Fail(headers.error());
  }
  if (!opened) {
    const base::Error err = opened.error();
    Report(ctx, kPath, TransportKind(err), 0);
    // The limit passed while the caller was still waiting, so another service may be tried.
    if (!ctx.Done() && base::Is(err, ErrTimeLimit())) {
      return base::Fail(failure::NewTryNextError(failure::Reason::kUnavailable));
    }
    return base::Fail(ClassifyTransportError(ctx, err));
  }
  const int status = exchange->Status();
  if (status < 200 || status > 299) {
    Report(ctx, kPath, "http_status", status);
    return base::Fail(MapStatus(status, exchange->Header("Retry-After"), clock->Now()));
  }
  // The same limit that bounded the wait for headers now bounds each silence within the body.
  auto finish = ReadChatStream(
      request_ctx, [&](Deadline deadline, std::string& out) { return exchange->Read(deadline, out); },
      StreamBounds{.silence = limit, .max_bytes = max_chat_answer, .max_time = max_chat_time}, emit);
  // Must come before Close, which discards the handles of a transfer that has not ended.
  if (finish) ReadRest(*exchange);
  exchange->Close();
  if (finish) return finish;
  const base::Error err = finish.error();
  // The callback's own error goes back as it was and is not reported as a failure of the service.
  if (IsSendError(err)) return base::Fail(Unwrapped(err));
  if (ctx.Done()) return base::Fail(ctx.Err());
  Report(ctx, kPath, "stream", status);
  if (IsStreamError(err)) return base::Fail(Unwrapped(err));
  return base::Fail(failure::NewTryNextError(failure::Reason::kUnavailable));
}

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
