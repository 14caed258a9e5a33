// What the user enters for a connection, checked and converted against the
// type's declaration: field values by kind, secret keys, required fields, the
// name and its default, the endpoint address and the class of its host; and
// the way back, from stored values to the texts a provider receives. The
// secrets of a connection are bound to its endpoint by a fingerprint.
// Pure functions: no input or output, no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "plugin/catalog/manifest/records/records.h"

namespace quorl::core::kernel::domain::connection {

using ConnectionType = ::quorl::plugin::catalog::manifest::records::ConnectionType;
using ConnectionField = ::quorl::plugin::catalog::manifest::records::ConnectionField;
// Secret field key to the secret as the user entered it.
using Secrets = std::map<std::string, std::string>;

// An ErrInvalidField error: "invalid connection field: " and the message.
base::Error NewInvalidError(std::string message);

// The request's values, checked by their declared kind, with empty values
// left out; secrets and fixed fields are refused.
base::Result<Fields> NormalizeFields(const Fields& request, const ConnectionType& type);
// One value by the field's kind; none for null and the empty text.
base::Result<std::optional<nlohmann::json>> NormalizeValue(const nlohmann::json& value, const ConnectionField& field);
base::Result<double> NormalizeNumber(const nlohmann::json& value, const ConnectionField& field);

// Every key must name a declared secret field.
base::Result<void> CheckSecretKeys(const Secrets& secrets, const ConnectionType& type);
// Every required field without a fixed value has a value.
base::Result<void> CheckRequiredFields(const Fields& fields, const Secrets& secrets, const ConnectionType& type);
// The field's title quoted, or its key when it has no title.
std::string DescribeField(const ConnectionField& field);

// The name trimmed; empty when the user gave none.
base::Result<std::string> NormalizeName(std::string_view name);
// The type's title (cut to 58 characters), or it with " 2", " 3" … when a
// listed connection carries it already, in any letter case.
std::string MakeName(const std::vector<Connection>& connections, std::string_view title);

// The address field's value through CheckAddress; a fixed address is not
// checked, a missing one passes.
base::Result<void> CheckFieldsAddress(const Fields& fields, bool key_is_sent, const ConnectionType& type);
// An http or https URL with a host that is allowed; a key goes over plain
// http only to this computer.
base::Result<void> CheckAddress(std::string_view address, bool key_is_sent);

// Hosts are classified by base::ClassifyHost; HTTP clients check the
// addresses a name resolves to with the outbound check (base/outbound.h).

// Declared non-secret fields as texts for a provider: fixed values, stored
// values through FormatValue; no defaults, no undeclared keys.
std::map<std::string, std::string> FormatFields(const Fields& fields, const ConnectionType& type);
// Numbers in their shortest exact decimal form without exponent; texts as
// they are; flags as "true" and "false".
std::string FormatValue(const nlohmann::json& value);

// The stored or declared "parallelRequests" when it is a whole number of at
// least 1, else 0 (no limit).
int64_t GetParallelRequests(const Fields& fields, const ConnectionType& type);

// The first address field's fixed value, else its text value, else "".
std::string ConnectionAddress(const Fields& fields, const ConnectionType& type);

// SHA-256 of the type id, a zero byte and the address, in 64 hex digits.
std::string GetFingerprint(std::string_view type_id, std::string_view address);
// Whether a stored value (fingerprint ":" secret) carries the fingerprint;
// compared in constant time.
bool HasFingerprint(std::string_view stored, std::string_view fingerprint);
// The secret of a stored value when it carries the fingerprint.
std::optional<std::string> ReadSecret(std::string_view stored, std::string_view fingerprint);

}  // namespace quorl::core::kernel::domain::connection
