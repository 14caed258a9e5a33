// The media viewer's backend: one JSON method that stores a captured
// recording as a new vault file through the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::views_media_viewer::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.views.media.viewer";
// The largest recording stored, decoded.
inline constexpr int64_t kMaxRecordingBytes = int64_t{512} << 20;

// Where a recording is written: one vault of the host.
class RecordingFiles {
 public:
  virtual ~RecordingFiles() = default;
  // Fails with "the file already exists" when the path is taken.
  virtual base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string content) const = 0;
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const = 0;
};

struct Recording {
  std::string StartedAt;
  std::string VaultID;
  std::string Folder;
  std::string MediaType;
  std::string Content;  // the audio bytes
};

// The vault path of the stored recording. A repeated post of the same
// capture answers the same path; other bytes at that path fail.
base::Result<std::string> SaveRecording(const base::Context& ctx, const RecordingFiles& files,
                                        const Recording& recording);

// Mounts "SaveRecording" over the host's vault client.
base::Result<void> Mount(plugin::sdk::server::Server& server, plugin::sdk::host::Client client);

// The program's mount: Mount with the hosts' vault client.
base::Result<void> MountProgram(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::views_media_viewer::backend::service
