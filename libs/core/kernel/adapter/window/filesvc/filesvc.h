// The window's FileService: the page lists folders of the shown vault, learns
// the kinds of given files, creates folders, moves and renames files (with
// the repair of links to them), moves files to the vault's trash and empties
// it. Like the note service it only translates between the wire and the use
// cases.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/windowfiles/file_service.h"
#include "quorl/v1/quorlv1connect/file.connect.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::filesvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;

// The vault's trash folder.
inline constexpr char kTrash[] = ".trash";

// The most distinct paths ListFileKinds answers at once.
inline constexpr size_t kMaxKindPaths = 200;

// A note's frontmatter as a structured object; a value JSON cannot hold (an
// infinite number, text that is not UTF-8) makes the whole object empty.
google::protobuf::Struct NewWireProperties(const shared::note::domain::Frontmatter& values);

using shared::note::domain::Vault;

// The vault-file use cases the calls run, lent by the window; those that
// write run under the window's write admission.
struct FileParts {
  std::shared_ptr<page::PageSession> vault;  // required
  // These may be absent while the vault comes up: the calls that need them
  // answer unavailable.
  const port::windowfiles::FolderLister* list_folder = nullptr;
  const port::windowfiles::FileKindLister* list_kinds = nullptr;
  const port::windowfiles::FolderCreator* create_folder = nullptr;
  const port::windowfiles::TrashCleaner* empty_trash = nullptr;
  const port::windowfiles::WindowFileMover& move;
  const port::windowfiles::WindowFileRemover& remove;
  // The page trees hear of removals here (the window's notices); null:
  // nobody does. Outlives the handler.
  const port::window::PageNotices* tree = nullptr;
};

class Handler final : public v1::quorlv1connect::FileServiceHandler {
 public:
  explicit Handler(FileParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::ListFilesResponse>> ListFiles(
      const base::Context& ctx, const connect::Request<v1::ListFilesRequest>& request) override;
  base::Result<connect::Response<v1::ListFileKindsResponse>> ListFileKinds(
      const base::Context& ctx, const connect::Request<v1::ListFileKindsRequest>& request) override;
  base::Result<connect::Response<v1::CreateFolderResponse>> CreateFolder(
      const base::Context& ctx, const connect::Request<v1::CreateFolderRequest>& request) override;
  base::Result<connect::Response<v1::MoveFileResponse>> MoveFile(
      const base::Context& ctx, const connect::Request<v1::MoveFileRequest>& request) override;
  base::Result<connect::Response<v1::RemoveFileResponse>> RemoveFile(
      const base::Context& ctx, const connect::Request<v1::RemoveFileRequest>& request) override;
  base::Result<connect::Response<v1::EmptyTrashResponse>> EmptyTrash(
      const base::Context& ctx, const connect::Request<v1::EmptyTrashRequest>& request) override;

 private:
  void Publish(std::vector<std::string> paths) const {
    if (p_.tree) p_.tree->PublishVaultChange(domain::window::Change{.Paths = std::move(paths)});
  }
  FileParts p_;
};

}  // namespace quorl::core::kernel::adapter::window::filesvc
