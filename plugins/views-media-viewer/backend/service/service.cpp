/*
 * Receives a captured recording over HTTP and writes it into a vault through the host. The handler
 * in Mount bounds the size, decodes the JSON and then the Base64, and passes the resulting
 * Recording to SaveRecording with a HostFiles made for its vault. SaveRecording decides on the
 * path and on what an existing file means, and reaches storage only through the RecordingFiles
 * interface. Size is checked twice, first by the declared length and then by the received text,
 * each time ahead of the more costly step that follows.
 */
#include "views-media-viewer/backend/service/service.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"
#include "shared/protocol/connect/http.h"
#include "views-media-viewer/backend/api/records.h"
#include "views-media-viewer/backend/domain/recording/recording.h"

namespace quorl::plugins::views_media_viewer::backend::service {

namespace {

namespace connect = shared::protocol::connect;
namespace server = plugin::sdk::server;
namespace host = plugin::sdk::host;
namespace recording = domain::recording;

constexpr std::string_view kNeedsVaultAndAudio = "A recording needs a vault and captured audio";

base::Error SaveFailure(const base::Error& err) { return base::Errorf("save recording: %w", err); }

// The recording's vault through the host. The vault must be one the host
// lists for this plugin: a page may name only vaults it was shown.
class HostFiles final : public RecordingFiles {
 public:
  // vault is read for files_ before it is moved into vault_. This relies on files_ being declared
  // ahead of vault_, since members are initialized in that order.
  HostFiles(const host::Client& client, std::string vault)
      : lister_(client), files_(client.With(host::domain::VaultID(vault))), vault_(std::move(vault)) {}
  // The vaults are listed anew for each create, so a change of the list takes effect with the next
  // recording. A failed listing ends the save before anything is written.
  base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string content) const override {
    QUORL_ASSIGN_OR_RETURN(const std::vector<host::domain::Vault> vaults, lister_.GetVaults(ctx));
    const bool listed = std::any_of(vaults.begin(), vaults.end(),
                                    [this](const host::domain::Vault& v) { return v.ID == vault_; });
    if (!listed) return base::Fail(host::domain::ErrVaultNotListed());
    return files_.Create(ctx, path, std::move(content));
  }
  // SaveRecording calls this only once Create has reported that the file exists.
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const override {
    QUORL_ASSIGN_OR_RETURN(host::FileContent file, files_.Read(ctx, path));
    return std::move(file.Content);
  }

 private:
  // A reference, so a HostFiles must not outlive the client it was made from.
  const host::Client& lister_;
  host::Client files_;
  std::string vault_;
};

// The declared body length; none when absent or unreadable.
std::optional<int64_t> ContentLength(const connect::HttpRequest& request) {
  const auto value = request.header.Get("Content-Length");
  if (!value) return std::nullopt;
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The number has to fill the whole value: "12x" or one too large for int64_t counts as no
  // length. The early refusal is then skipped, and the check on the received text still applies.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// Base64 text of n bytes is 4 * ceil(n / 3) long; a little room for the
// other keys of the body.
constexpr int64_t kMaxBodyBytes = (kMaxRecordingBytes + 2) / 3 * 4 + (int64_t{64} << 10);

// The limit is spelled out in the message, so it has to change together with kMaxRecordingBytes.
void WriteTooLarge(connect::ResponseWriter& response) {
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(413);
  (void)response.Write(server::WriteJson({{"code", "invalid_argument"},
                                          {"message", "A recording is at most 512 MiB"}}) +
                       "\n");
}

}  // namespace

base::Result<std::string> SaveRecording(const base::Context& ctx, const RecordingFiles& files,
                                        const Recording& recording) {
  if (recording.Content.empty() || recording.VaultID.empty()) {
    return base::Fail(server::NewAPIError("invalid_argument", std::string(kNeedsVaultAndAudio)));
  }
  auto path = recording::GetPath(recording.Folder, recording.MediaType, recording.StartedAt);
  // Only the message is kept: a bad folder, type or start time all reach the page as
  // invalid_argument.
  if (!path) return base::Fail(server::NewAPIError("invalid_argument", path.error().Message()));
  // The host's own folders are not a page's to write into.
  const std::string_view first = std::string_view(*path).substr(0, path->find('/'));
  // For ".quorl/Recording ..." first is ".quorl" and the save is refused. A path without a slash
  // is a bare file name in the top folder and has no folder to check.
  if (path->find('/') != std::string::npos && first.starts_with('.')) {
    return base::Fail(server::NewAPIError("invalid_argument", recording::ErrInvalidFolder().Message()));
  }
  // The content is copied, not moved, because it is needed again below to compare with an existing
  // file.
  auto created = files.Create(ctx, *path, recording.Content);
  if (created) return *path;
  if (base::Is(created.error(), host::domain::ErrAlreadyExists())) {
    auto existing = files.Read(ctx, *path);
    // Makes a repeated save harmless: a page that lost the first answer can send the same capture
    // again and gets the same path. With other bytes, or when the read fails, the error of the
    // create is what gets reported.
    if (existing && *existing == recording.Content) return *path;
  }
  return base::Fail(SaveFailure(created.error()));
}

base::Result<void> Mount(server::Server& s, host::Client client) {
  auto api = s.NewAPI(kServiceName);
  api.Mount("SaveRecording",
            connect::HandlerFunc([client = std::move(client)](connect::HttpRequest& request,
                                                              connect::ResponseWriter& response) {
              // Refused before the body is read, let alone decoded.
              if (auto length = ContentLength(request); length && *length > kMaxBodyBytes) {
                WriteTooLarge(response);
                return;
              }
              auto decoded = server::api_internal::Decode<api::SaveRequest>(request);
              if (!decoded) {
                server::api_internal::WriteFailure(response,
                                                   server::APIError("invalid_argument", decoded.error().Message()));
                return;
              }
              const std::string& text = decoded->Content;
              // Worked out from the text length, 4 characters for 3 bytes, so that oversized
              // content is turned away without being decoded. It also covers requests that
              // declared no readable length.
              if (static_cast<int64_t>(text.size()) / 4 * 3 > kMaxRecordingBytes) {
                WriteTooLarge(response);
                return;
              }
              Recording rec{.StartedAt = decoded->StartedAt, .VaultID = decoded->VaultID,
                            .Folder = decoded->Folder, .MediaType = decoded->MediaType, .Content = {}};
              // Empty content is no decoding error. It stays empty, and SaveRecording answers that
              // a recording needs a vault and captured audio.
              if (!text.empty()) {
                auto bytes = base::DecodeBase64(text);
                if (!bytes) {
                  server::api_internal::WriteFailure(
                      response, server::APIError("invalid_argument", "content: illegal base64 data"));
                  return;
                }
                rec.Content = std::move(*bytes);
              }
              const base::Context ctx = server::api_internal::CallContext(request);
              // The temporary HostFiles lives until the end of this statement, which covers the
              // whole call.
              auto answer = SaveRecording(ctx, HostFiles(client, rec.VaultID), rec);
              if (!answer) {
                // Refusals made with NewAPIError arrive as invalid_argument, while a failed create
                // arrives as internal with the "save recording: " prefix.
                server::api_internal::WriteFailure(response, server::ToAPIError(answer.error()));
                return;
              }
              server::api_internal::WriteAnswer(response, api::SaveResponse{.Path = *answer});
            }));
  return api.Err();
}

base::Result<void> MountProgram(server::Server& s, const host::Hosts& hosts) {
  // Without a client for the vaults nothing is mounted, and the error goes back to the caller.
  QUORL_ASSIGN_OR_RETURN(host::Client client, hosts.Vaults());
  return Mount(s, std::move(client));
}

}  // namespace quorl::plugins::views_media_viewer::backend::service
