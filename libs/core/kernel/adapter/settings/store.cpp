/*
 * Finds the settings file, reads it into a File that starts from the application's defaults, and
 * passes writes on to Files. The path is located anew in each operation that is not given one.
 * Checked reads build on the unchecked ones: they drop invalid connections, then invalid settings
 * if there are declarations, and only then set the log level. Writes go through Save or
 * SaveComputed, and the File passed in is used afterwards for the log level and, in WriteJSON, for
 * the answer.
 */
#include "core/kernel/adapter/settings/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/format.h"
#include "platform/syserror.h"
#include "platform/user_dirs.h"

namespace quorl::core::kernel::adapter::settings {

base::Result<std::string> DefaultPath() {
  QUORL_ASSIGN_OR_RETURN(const std::string config, platform::UserConfigDir());
  return (std::filesystem::path(config) / "quorl" / "quorl.json").string();
}

// "/a/vaults.json" with "quorl.json" gives "/a/quorl.json". A bare file name has no parent folder,
// so the result is then a relative path.
std::optional<std::string> Adjacent(const std::string& path, std::string_view name) {
  if (path.empty()) return std::nullopt;
  return (std::filesystem::path(path).parent_path() / name).string();
}

base::Result<std::string> LocateFile(const std::string& settings_path, const std::string& vault_list_path) {
  if (!settings_path.empty()) return settings_path;
  if (auto beside = Adjacent(vault_list_path, "quorl.json")) return *beside;
  return DefaultPath();
}

base::Result<bool> Store::Exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means that a part of the path is not a folder, so no file can be there. Any other
  // failure counts as existing: answering false would pass the defaults off as the user's
  // settings.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return true;  // the read reports it
}

// OpenAt fills the defaults in place, so a file must be prepared with DefaultFile before the call.
base::Result<File> Store::ReadUncheckedAt(const base::Context& ctx, const std::string& path) {
  if (o_.files == nullptr) return base::Fail(ErrNoFilesValue());
  const AppSettings& app = o_.app;
  File file = DefaultFile(app);
  QUORL_RETURN_IF_ERROR(o_.files->OpenAt(ctx, path, file, app));
  return file;
}

base::Result<File> Store::ReadCheckedAt(const base::Context& ctx, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(File file, ReadUncheckedAt(ctx, path));
  DropInvalidConnections(file);
  if (o_.declared) DropInvalid(file, o_.app, o_.declared, o_.registries);
  // Follows the checks, so an invalid setting they drop does not decide the level. The files
  // pointer is not null here, as the unchecked read has already failed without it.
  o_.files->SetLogLevel(file.LogLevel());
  return file;
}

base::Result<File> Store::ReadCheckedFile(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  QUORL_ASSIGN_OR_RETURN(const bool exists, Exists(path));
  if (!exists) {
    File file = DefaultFile(o_.app);
    // With no file there is nothing to check, but the level is still set to the default one, so a
    // level from an earlier read does not linger. This path has not gone through ReadUncheckedAt,
    // hence the null test.
    if (o_.files) o_.files->SetLogLevel(file.LogLevel());
    return file;
  }
  return ReadCheckedAt(ctx, path);
}

base::Result<File> Store::ReadUncheckedFile(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  QUORL_ASSIGN_OR_RETURN(const bool exists, Exists(path));
  if (!exists) return DefaultFile(o_.app);
  return ReadUncheckedAt(ctx, path);
}

base::Result<File> Store::ReadUnchecked(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  return ReadUncheckedAt(ctx, path);
}

base::Result<ReadJSONResult> Store::ReadJSON(const base::Context& ctx) {
  ReadJSONResult out;
  // Taken before the read, so a write that starts in between can make the text newer than this
  // number, not older. Without files the read below fails anyway.
  out.version = o_.files ? o_.files->GetVersion() : 0;
  QUORL_ASSIGN_OR_RETURN(out.path, o_.location.Locate());
  QUORL_ASSIGN_OR_RETURN(const File file, ReadCheckedAt(ctx, out.path));
  QUORL_ASSIGN_OR_RETURN(out.text, MarshalJSON(file));
  return out;
}

base::Result<std::vector<std::string>> Store::ListConnectionIDs(const base::Context& ctx) {
  // Starts from the unchecked read and drops only invalid connections, so listing the IDs neither
  // runs the declaration checks nor touches the log level.
  QUORL_ASSIGN_OR_RETURN(File file, ReadUncheckedFile(ctx));
  DropInvalidConnections(file);
  std::vector<std::string> ids;
  for (const auto& c : file.Connections) ids.push_back(c.ID);
  return ids;
}

base::Result<void> Store::ChangeConnections(const base::Context& ctx, const ConnectionsChange& change) {
  if (o_.files == nullptr) return base::Fail(ErrNoFilesValue());
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  return o_.files->ChangeConnections(ctx, path, change);
}

// The caller passes a File of defaults and goes on using it after a successful save. The settings
// are handed over in the order given.
base::Result<uint64_t> Store::Save(const base::Context& ctx, const std::string& path, File& file,
                                   const std::vector<domain::settings::Setting>& settings) {
  if (o_.files == nullptr) return base::Fail(ErrNoFilesValue());
  std::vector<SettingWrite> writes;
  for (const auto& s : settings) writes.push_back({s.Path, s.JSON});
  return o_.files->SaveVersioned(ctx, path, file, writes, o_.app);
}

base::Result<std::pair<std::string, uint64_t>> Store::WriteJSON(
    const base::Context& ctx, const std::vector<domain::settings::Setting>& settings) {
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  const AppSettings& app = o_.app;
  File file = DefaultFile(app);
  QUORL_ASSIGN_OR_RETURN(const uint64_t version, Save(ctx, path, file, settings));
  // Comes after the save, so it affects the answered document and not the write itself.
  if (file.Version <= 0) file.Version = 1;
  DropInvalidConnections(file);
  if (o_.declared) DropInvalid(file, app, o_.declared, o_.registries);
  o_.files->SetLogLevel(file.LogLevel());
  auto text = MarshalJSON(file);
  // The settings are already written at this point. The wrapping error lets a caller tell this
  // from a write that failed, and keeps the cause as well.
  if (!text) return base::Fail(base::Errorf("%w: %w", ErrWrittenNotAnswered(), text.error()));
  return std::make_pair(std::move(*text), version);
}

base::Result<void> Store::Write(const base::Context& ctx, const std::vector<domain::settings::Setting>& settings) {
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  File file = DefaultFile(o_.app);
  QUORL_RETURN_IF_ERROR(Save(ctx, path, file, settings));
  // Unlike WriteJSON, this takes the level from the file without dropping invalid settings first.
  o_.files->SetLogLevel(file.LogLevel());
  return base::Ok();
}

// The settings are computed from the text that SaveComputed hands to the callback, not from an
// earlier read, so they match the content being changed. The callback holds references to this
// call's locals and must not be kept after it returns.
base::Result<void> Store::WriteComputed(const base::Context& ctx, const ComputeSettings& compute) {
  if (o_.files == nullptr) return base::Fail(ErrNoFilesValue());
  QUORL_ASSIGN_OR_RETURN(const std::string path, o_.location.Locate());
  const AppSettings& app = o_.app;
  File file = DefaultFile(app);
  const double desktop_scale = o_.files->DesktopScale(app);
  QUORL_RETURN_IF_ERROR(o_.files->SaveComputed(
      ctx, path, file,
      [&](std::string_view text) -> base::Result<std::vector<SettingWrite>> {
        // A separate File from the outer one, which belongs to SaveComputed; a failure to decode
        // or to compute is returned to it in place of any writes.
        File stored = DefaultFile(app);
        QUORL_RETURN_IF_ERROR(UnmarshalJSON(stored, text, app, desktop_scale));
        QUORL_ASSIGN_OR_RETURN(const auto settings, compute(stored));
        std::vector<SettingWrite> writes;
        for (const auto& s : settings) writes.push_back({s.Path, s.JSON});
        return writes;
      },
      app));
  o_.files->SetLogLevel(file.LogLevel());
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::settings
