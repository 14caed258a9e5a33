// The model-call records that cross the use cases, the host endpoint, the
// window services and the provider bridge.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/modelcall/priority.h"

namespace quorl::core::kernel::domain::modelcall {

// Receives one data frame of a streamed answer; a failure stops the call.
using Send = std::function<base::Result<void>(std::string_view frame)>;

struct PreferredRow {
  std::string ConnectionID;
  std::map<std::string, std::string> Options;
  bool IsExclusive = false;  // use this row only

  friend bool operator==(const PreferredRow&, const PreferredRow&) = default;
};

struct Request {
  std::string Operation;
  std::string Payload;  // passed to the provider unread
  modelcall::Priority Priority = modelcall::Priority::kBackground;
  std::optional<PreferredRow> Preferred;
};

struct RowField {
  std::string Key;
  std::string Title;
  std::string OptionsFrom;  // empty: no option list
  bool IsRequired = false;

  friend bool operator==(const RowField&, const RowField&) = default;
};

// A row as offered to a caller that picks a connection.
struct Row {
  std::string ConnectionID;
  std::string ConnectionName;
  std::map<std::string, std::string> Options;
  std::vector<RowField> Fields;

  friend bool operator==(const Row&, const Row&) = default;
};

// What a provider receives with each call. Absent maps stay absent.
struct ProviderCall {
  modelcall::Priority Priority = modelcall::Priority::kBackground;
  std::string ConnectionID;
  std::string Type;  // the type's own id, without the plugin id
  std::map<std::string, std::string> Fields;
  std::optional<std::map<std::string, std::string>> Secrets;
  std::optional<std::map<std::string, std::string>> Options;
  // Who asked, as the host knows it (CallerKey of the context's caller).
  std::string Caller;
};

// The call as text for logs and test output: secret values are masked, only
// their keys show.
std::string String(const ProviderCall& call);
// Test frameworks print values through this; it prints String.
void PrintTo(const ProviderCall& call, std::ostream* out);

struct Option {
  std::string Value;
  std::string Title;
  std::string Group;

  friend bool operator==(const Option&, const Option&) = default;
};

struct OptionsQuery {
  std::vector<std::string> Operations;
  bool IsFresh = false;  // the provider must not answer from its own cache
};

struct ListedOptions {
  std::vector<Option> Options;
  bool IsPartial = false;
};

struct DetectedConnection {
  std::string Name;
  std::string Path;
  std::map<std::string, std::string> Fields;
};

}  // namespace quorl::core::kernel::domain::modelcall
