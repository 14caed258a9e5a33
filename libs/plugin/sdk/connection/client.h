// The client half of connection calls: a plugin names an operation and the
// host runs it on the connections the user chose for the plugin, in order,
// moving on after try-next failures. The answer comes back as the frames
// the provider sent; the host's failure is read into typed errors.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/connection/connection.h"
#include "quorl/v1/quorlv1connect/hostconnection.connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::connection {

// "connection: no connection serves the operation"
const base::Error& ErrNoConnection();
// "connection: the stream ended before the call did"
const base::Error& ErrStreamEnded();

struct Failure {
  std::string ConnectionName;
  std::string Reason;  // as the host wrote it
  connection::Reason Code = connection::Reason::kUnavailable;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Every connection tried failed.
class AllFailedError final : public base::ErrorNode {
 public:
  explicit AllFailedError(std::vector<Failure> failures) : failures_(std::move(failures)) {}
  // "connection: every connection failed: a: rate limited; b: invalid request"
  std::string Message() const override;
  const std::vector<Failure>& Failures() const { return failures_; }

 private:
  std::vector<Failure> failures_;
};

// A connection stopped the call.
class StoppedError final : public base::ErrorNode {
 public:
  explicit StoppedError(Failure failure) : failure_(std::move(failure)) {}
  // "connection: <name> stopped the request: <reason>"
  std::string Message() const override;
  const std::string& ConnectionName() const { return failure_.ConnectionName; }
  const std::string& Reason() const { return failure_.Reason; }
  connection::Reason ReasonCode() const { return failure_.Code; }

 private:
  Failure failure_;
};

// The frames of one call. Next advances to the next data frame; once it
// answers false the stream has ended: Done holds the done payload (empty
// after a failure), Err the error (none after a done frame). Close every
// Frames received, also after a failure. One task at a time.
class Frames {
 public:
  virtual ~Frames() = default;
  virtual bool Next() = 0;
  virtual const std::string& Data() const = 0;
  virtual const std::string& Done() const = 0;
  virtual base::Error Err() const = 0;
  virtual base::Result<void> Close() = 0;
};

// What code that runs operations takes: a Client, or one that prefers a row.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual base::Result<std::unique_ptr<Frames>> Call(const base::Context& ctx, std::string_view operation,
                                                     std::string_view payload, Priority priority) const = 0;
};

struct PreferredRow {
  std::string ConnectionID;
  std::optional<std::map<std::string, std::string>> Options;
  // Only this connection is tried.
  bool IsExclusive = false;
};

struct RowField {
  std::string Key;
  std::string Title;
  std::string OptionsFrom;  // the operation whose list gives its values ("llm.models")
  bool IsRequired = false;
  friend bool operator==(const RowField&, const RowField&) = default;
};

struct Row {
  std::string ConnectionID;
  std::string ConnectionName;
  std::optional<std::map<std::string, std::string>> Options;  // none when the row has none
  std::vector<RowField> Fields;
  friend bool operator==(const Row&, const Row&) = default;
};

struct RowOptionsRequest {
  std::string Operation;
  std::string ConnectionID;
  std::string Field;
  std::optional<std::map<std::string, std::string>> Options;
};

// A client of the host's connection service; made once per process and
// shared by all tasks.
class Client final : public Caller {
 public:
  explicit Client(std::unique_ptr<v1::quorlv1connect::HostConnectionServiceClient> host) : host_(std::move(host)) {}

  base::Result<std::unique_ptr<Frames>> Call(const base::Context& ctx, std::string_view operation,
                                             std::string_view payload, Priority priority) const override;
  // A caller whose every call carries the row; it borrows this client.
  std::unique_ptr<Caller> Prefer(PreferredRow row) const;
  base::Result<std::vector<Row>> ListRows(const base::Context& ctx, std::string_view operation) const;
  base::Result<std::vector<Option>> ListRowOptions(const base::Context& ctx, const RowOptionsRequest& request) const;

  base::Result<std::unique_ptr<Frames>> CallWith(const base::Context& ctx, std::string_view operation,
                                                 std::string_view payload, Priority priority,
                                                 const PreferredRow* preferred) const;

 private:
  std::unique_ptr<v1::quorlv1connect::HostConnectionServiceClient> host_;
};

// Over the host endpoint at base_url, the token on every request.
std::unique_ptr<Client> NewClient(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                                  std::string token);
// The endpoint from the environment, over the process's HTTP client; fails
// as the environment's reading does.
base::Result<std::unique_ptr<Client>> NewClientFromEnv();

// The host's failure frame as an error.
base::Error ReadFailure(const v1::CallFailure& failure);

struct Collected {
  std::vector<std::string> Data;
  std::string Done;
};

// Reads the stream to its end and closes it; an error of closing is joined
// to the reading's.
base::Result<Collected> Collect(Frames& frames);

}  // namespace quorl::plugin::sdk::connection
