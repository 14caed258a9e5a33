#include "core/kernel/internal/adapter/filesystem/vaultconfig/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

namespace vault = domain::vault;

constexpr size_t kMaxConfigBytes = 1 << 20;

std::string ServiceFolder(const std::string& folder, std::string_view service) {
  return folder + "/" + std::string(service.empty() ? kDefaultServiceDir : service);
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", path, errno));
  platform::File file(fd, path);
  QUORL_ASSIGN_OR_RETURN(struct stat st, file.Stat());
  if (S_ISDIR(st.st_mode)) return base::Fail(platform::MakeSysError("read", path, EISDIR));
  // A configuration is a few lines: a device or a huge file in its place is
  // not read on and on.
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("%s is not a regular file", path));
  QUORL_ASSIGN_OR_RETURN(std::string bytes, file.ReadAtMost(kMaxConfigBytes));
  if (bytes.size() > kMaxConfigBytes) {
    return base::Fail(base::Errorf("%s is more than %d bytes, the most a configuration is read at", path,
                                   kMaxConfigBytes));
  }
  return bytes;
}

}  // namespace

std::string EncodeConfig(const Config& config) {
  std::string out = "{\n  \"v\": ";
  out += std::to_string(config.Version);
  out += ",\n  \"id\": ";
  base::AppendJsonString(out, config.ID);
  if (!config.Ignore.empty()) {
    out += ",\n  \"ignore\": [";
    for (size_t i = 0; i < config.Ignore.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      base::AppendJsonString(out, config.Ignore[i]);
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  return out;
}

base::Result<Config> DecodeConfig(std::string_view bytes) {
  auto parsed = base::ParseJson(bytes);
  if (!parsed) return base::Fail(base::Errorf("the file is not valid JSON: %w", parsed.error()));
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return base::Fail(base::NewError("the file does not hold a JSON object"));
  Config config;
  if (auto it = doc.find("v"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_integer()) return base::Fail(base::NewError("\"v\" is not an integer"));
    config.Version = it->get<int64_t>();
  }
  if (auto it = doc.find("id"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail(base::NewError("\"id\" is not a text"));
    config.ID = it->get<std::string>();
  }
  if (auto it = doc.find("ignore"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(base::NewError("\"ignore\" is not a list"));
    for (const auto& item : *it) {
      if (!item.is_string()) return base::Fail(base::NewError("\"ignore\" holds something that is not a text"));
      config.Ignore.push_back(item.get<std::string>());
    }
  }
  return config;
}

base::Result<Config> ReadConfig(const std::string& folder, std::string_view service) {
  auto bytes = ReadWholeFile(ServiceFolder(folder, service) + "/" + std::string(kConfigFile));
  if (!bytes) {
    if (platform::ErrnoOf(bytes.error()) == ENOENT) return base::Fail(vault::ErrNoConfig());
    return base::Fail(bytes.error());
  }
  auto config = DecodeConfig(*bytes);
  if (!config) return base::Fail(base::Errorf("vault configuration is unreadable: %w", config.error()));
  if (!shared::note::ulid::Valid(config->ID)) {
    return base::Fail(base::Errorf("vault configuration holds %q: %w", config->ID, vault::ErrInvalidULID()));
  }
  return config;
}

base::Result<Config> Initialize(const std::string& folder, std::string_view service, base::Time now) {
  auto existing = ReadConfig(folder, service);
  if (existing) return existing;
  if (!base::Is(existing.error(), vault::ErrNoConfig())) return existing;
  QUORL_ASSIGN_OR_RETURN(std::string id, shared::note::ulid::NewGenerator().NewID(now));
  Config config{.Version = kConfigVersion, .ID = std::move(id), .Ignore = {}};
  const std::string service_folder = ServiceFolder(folder, service);
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  QUORL_RETURN_IF_ERROR(root.MakeFolders(std::string(service.empty() ? kDefaultServiceDir : service), 0755));
  QUORL_RETURN_IF_ERROR(
      shared::atomicfile::WriteFile(service_folder + "/" + std::string(kConfigFile), EncodeConfig(config), 0644));
  return config;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
