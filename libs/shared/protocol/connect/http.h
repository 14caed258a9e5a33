// A transport-neutral HTTP interface, so that one handler serves the loopback
// server, the window's webview and the in-memory transport of tests, and one
// client interface stands for libcurl or an in-memory peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace quorl::shared::protocol::connect {

// HTTP header fields: names compare without case, order and repeats are kept.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of name, or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
  // The first value of name, or "".
  std::string_view GetOr(std::string_view name, std::string_view fallback = {}) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Replaces every value of name.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  bool empty() const { return fields_.empty(); }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

// The Content-Length of a message, when it holds a plain count.
std::optional<uint64_t> ContentLengthOf(const Headers& header);

// Bodies are read in pieces through base::Reader (Read answers 0 at the end);
// base::ReadAll with a limit reads one whole under a size cap.

// Reads a text that it owns.
class StringBodyReader final : public base::Reader {
 public:
  explicit StringBodyReader(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string data_;
  size_t offset_ = 0;
};

// One request as a server sees it.
struct HttpRequest {
  std::string method;
  // The decoded path without the query ("/quorl.v1.NoteService/WriteNote").
  std::string path;
  // The path as sent, escapes kept ("/assets/notes%2Fpic.png"); empty when
  // the transport only knows the decoded path.
  std::string raw_path;
  // The raw query, without "?".
  std::string query;
  // The host the request was sent to, with its port when one was given
  // ("127.0.0.1:8080", "app"): from the Host field, or, where there is none,
  // from the address the transport was asked for. A page cannot choose it.
  std::string host;
  Headers header;
  std::unique_ptr<base::Reader> body;
  // Done when the client went away or the server shuts down.
  base::Context context = base::Context::Background();
  std::string remote_address;
};

// Writes one response. Headers may change until the status is sent: at the first
// Flush, or when the handler returns. Without a Flush the server sends the body
// with its length; after one it streams the body (chunked over HTTP/1.1).
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  // Sets the status (200 when never called); ignored once the status is sent.
  virtual void WriteHeader(int status) = 0;
  // Buffers data; fails once the client has gone.
  virtual base::Result<void> Write(std::string_view data) = 0;
  // Sends the status, the headers and the buffered body now.
  virtual base::Result<void> Flush() = 0;
  // Sends the whole answer now, its end included (the length, or the last
  // chunk of a streamed one); nothing may be written after it. A handler
  // whose process may stop as soon as it returns calls it, so that the
  // answer is not cut off. Writers that cannot end an answer early flush.
  virtual base::Result<void> Complete() { return Flush(); }
};

// A response writer that can send part of an open file straight from the
// kernel (sendfile). The headers go out first, with the Content-Length the
// handler set, so the body is not chunked.
class FileSender {
 public:
  virtual ~FileSender() = default;
  virtual base::Result<void> SendFile(int fd, int64_t offset, int64_t length) = 0;
};

// A response writer that sends a whole body from the caller's pieces without
// joining them: the status, the headers and the pieces go out at once, with
// the pieces' length; nothing may be written after it.
class BodySender {
 public:
  virtual ~BodySender() = default;
  virtual base::Result<void> SendBody(std::span<const std::string_view> pieces) = 0;
};

// A response writer that sends a body of a length not known beforehand in
// parts, each straight from the caller's pieces, and that can cut such a body
// off so that its reader sees the answer fail rather than end early (HTTP/1.1
// chunks: the last chunk never goes out, the connection closes).
class PartSender {
 public:
  virtual ~PartSender() = default;
  // False when a body cut off could not be told from a whole one (a peer
  // that takes no chunks): the caller then builds the whole body first.
  virtual bool CanCutOff() const = 0;
  // The status and headers the first time, then the pieces as one part.
  virtual base::Result<void> SendPart(std::span<const std::string_view> pieces) = 0;
  // Ends the answer unfinished; nothing may be written after it.
  virtual void CutOff() = 0;
};

// A response writer whose server runs answers that last apart from the other
// requests: a server stream, whose handler waits on its thread for its next
// message as long as the stream lasts, then takes none of the threads that
// the server keeps for other requests (up to a bound of the server's).
class LongLivedAnswer {
 public:
  virtual ~LongLivedAnswer() = default;
  // Tells, on the handler's thread, that this answer lasts until it returns.
  virtual void MarkLongLived() = 0;
};

// Sends pieces as the whole body: at once where the writer can, else written
// and left to the writer.
base::Result<void> SendBody(ResponseWriter& response, std::span<const std::string_view> pieces);

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Runs on a thread of the server's; may block.
  virtual void ServeHTTP(HttpRequest& request, ResponseWriter& response) = 0;
};

// Wraps a function as a handler.
std::shared_ptr<HttpHandler> HandlerFunc(std::function<void(HttpRequest&, ResponseWriter&)> fn);

// Status 404, "404 page not found" and a line feed, text/plain, nosniff.
void WriteNotFound(ResponseWriter& response);

// Routes by path prefix, the longest mounted prefix first; anything else gets
// the not-found reply.
class Router final : public HttpHandler {
 public:
  void Mount(std::string prefix, std::shared_ptr<HttpHandler> handler);
  void Mount(std::pair<std::string, std::shared_ptr<HttpHandler>> mounted) {
    Mount(std::move(mounted.first), std::move(mounted.second));
  }
  void ServeHTTP(HttpRequest& request, ResponseWriter& response) override;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<HttpHandler>>> routes_;
};

// The client side.
struct HttpClientRequest {
  std::string method = "POST";
  // Absolute: "http://127.0.0.1:4711/quorl.v1.NoteService/WriteNote".
  std::string url;
  Headers header;
  std::string body;
  // Instead of body, a large body lent in pieces: they stay valid and
  // unchanged until the response is closed, and go out in order, unjoined.
  std::vector<std::string_view> lent_body;
};

// A response whose status and headers have arrived; the body is read in pieces.
class HttpClientResponse : public base::Reader {
 public:
  int status = 0;
  Headers header;
  // Stops the transfer if it is still running; further reads fail.
  virtual void Close() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Returns once the status and headers have arrived. The context also bounds
  // the reading of the body: when it ends, reads fail with its error.
  virtual base::Result<std::unique_ptr<HttpClientResponse>> Do(const base::Context& ctx, HttpClientRequest request) = 0;
};

// "%2F" and the like decoded; a malformed escape is kept as it stands.
std::string PercentDecode(std::string_view text);

// Splits "scheme://authority/path?query" into its parts; fails on anything else.
struct Url {
  std::string scheme;
  std::string host;  // without brackets for IPv6
  int port = 0;      // 0 when not given
  std::string path;  // "/" when empty
  std::string query;
};
base::Result<Url> ParseUrl(std::string_view url);

// The reason phrase of a status code ("Not Found"); "" when unknown.
std::string_view StatusText(int status);

}  // namespace quorl::shared::protocol::connect
