/*
 * Forwards the port's calls to the Store and to the JSON value functions, supplying a background
 * context because the port's methods take none. A successful read is wrapped in a StoredFile with
 * a copy of app_, so later lookups can fall back to declared defaults without going back to the
 * store.
 */
#include "core/kernel/adapter/settings/settings_port.h"

#include "core/kernel/adapter/settings/json_value.h"

namespace quorl::core::kernel::adapter::settings {

base::Result<std::shared_ptr<const port::settings::Stored>> StorePort::ReadChecked() {
  QUORL_ASSIGN_OR_RETURN(auto file, store_->ReadCheckedFile(base::Context::Background()));
  return std::shared_ptr<const port::settings::Stored>(std::make_shared<StoredFile>(std::move(file), app_));
}

base::Result<std::shared_ptr<const port::settings::Stored>> StorePort::ReadUnchecked() {
  QUORL_ASSIGN_OR_RETURN(auto file, store_->ReadUncheckedFile(base::Context::Background()));
  return std::shared_ptr<const port::settings::Stored>(std::make_shared<StoredFile>(std::move(file), app_));
}

base::Result<port::settings::Written> StorePort::WriteJSON(const std::vector<domain::settings::Setting>& settings) {
  QUORL_ASSIGN_OR_RETURN(auto written, store_->WriteJSON(base::Context::Background(), settings));
  // The store answers a pair: the compact document text, then the new write count.
  return port::settings::Written{std::move(written.first), written.second};
}

base::Result<Value> ValueCodec::Decode(std::string_view text) const { return DecodeValue(text); }
base::Result<std::string> ValueCodec::Encode(const Value& value) const { return EncodeValue(value); }

}  // namespace quorl::core::kernel::adapter::settings
