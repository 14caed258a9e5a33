// The settings store as the settings use cases reach it, and the codec of
// setting values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::adapter::settings {

// A read document: application paths it does not hold answer with their
// declared defaults.
class StoredFile final : public port::settings::Stored {
 public:
  StoredFile(File file, AppSettings app)
      : file_(std::move(file)), app_(std::move(app)), app_object_(AppObject(file_)) {}
  std::optional<Value> GetValue(const std::vector<std::string>& path) const override {
    return settings::GetValue(file_, app_object_, path, app_);
  }
  base::Result<std::string> GetConnectionsJSON() const override { return settings::GetConnectionsJSON(file_); }

 private:
  File file_;
  AppSettings app_;
  Value app_object_;
};

class StorePort final : public port::settings::SettingsFile {
 public:
  StorePort(Store* store, AppSettings app) : store_(store), app_(std::move(app)) {}
  base::Result<std::shared_ptr<const port::settings::Stored>> ReadChecked() override;
  base::Result<std::shared_ptr<const port::settings::Stored>> ReadUnchecked() override;
  base::Result<port::settings::Written> WriteJSON(const std::vector<domain::settings::Setting>& settings) override;

 private:
  Store* store_;
  AppSettings app_;
};

// Numbers decode as 64-bit floats; values encode compactly.
class ValueCodec final : public port::settings::ValueCodec {
 public:
  base::Result<Value> Decode(std::string_view text) const override;
  base::Result<std::string> Encode(const Value& value) const override;
};

}  // namespace quorl::core::kernel::adapter::settings
