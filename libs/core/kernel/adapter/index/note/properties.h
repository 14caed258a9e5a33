// Decoding frontmatter property values as the index hands them over.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/rows.h"
#include "platform/sqlite/value.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::index::note::internal {

using domain::searchquery::PropertyValue;

// One property value as the statement delivers it: the JSON type name that
// SQLite gives the member and its value (a number as its stored literal, a
// list or an object as its JSON text).
base::Result<PropertyValue> DecodePropertyValue(std::string_view type, const platform::sqlite::Value& value);
// Whether the stored frontmatter writes the key byte for byte, no escape in it.
bool IsStoredAsItself(std::string_view key);
// The rows of property_values (path, JSON type, value) for the key; with
// by_label, through a JSON path to the key when it can be written as one.
base::Result<platform::sqlite::Rows> QueryPropertyValues(const base::Context& ctx, platform::sqlite::DB& db,
                                                        int64_t vault_row, std::string_view key, bool by_label);
// The first JSON value of text, converted; what follows it is not read.
base::Result<PropertyValue> DecodeJSON(std::string_view text);
PropertyValue ConvertJSON(const shared::note::yaml::Value& value);
// An integer when the literal is one within 64 bits, else a floating-point
// number when it is within the range of a double (one too small for it is
// 0), else the literal as text.
PropertyValue ConvertNumber(std::string_view literal);

}  // namespace quorl::core::kernel::adapter::index::note::internal
