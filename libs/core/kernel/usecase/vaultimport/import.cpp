/*
 * Copies outside files and folders into a vault, depth first, through one folder writer. Execute
 * opens the writer and shares it, the context and the result through a Run; Bring finds out what a
 * path is and hands it to ImportFolder or ImportFile, and ImportFolder calls Bring again for each
 * entry. Successes are added to the result where they happen, while a failure is returned and
 * recorded by the loop that knows the entry's name.
 */
#include "core/kernel/usecase/vaultimport/import.h"

namespace quorl::core::kernel::usecase::vaultimport {
namespace {

// The vault path of name in folder, cleaned of empty and "." parts.
std::string Join(const std::string& folder, const std::string& name) {
  // For example, folder "/a//./b" and name "c/" give "a/b/c": empty and "." parts add nothing, so
  // no slash leads, trails or doubles.
  std::string out;
  auto add = [&](std::string_view part) {
    if (part.empty() || part == ".") return;
    if (!out.empty()) out += '/';
    out += part;
  };
  for (const std::string* text : {&folder, &name}) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      add(rest.substr(0, slash));
      // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever.
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return out;
}

}  // namespace

QUORL_DEFINE_ERROR(ErrNotFileOrFolder, kInvalidArgument, "it is neither a file nor a folder")

QUORL_DEFINE_ERROR(ErrVaultInside, kInvalidArgument, "the vault is inside it")

QUORL_DEFINE_ERROR(ErrIntoItself, kInvalidArgument, "the folder it goes into lies inside it")

struct Import::Run {
  // All four are borrowed from Execute, so a Run must not outlive that call.
  const base::Context& ctx;
  const Vault& vault;
  port::vaultport::FolderWriter& writer;
  ImportResult& result;
};

Imported Import::Execute(const base::Context& ctx, const Vault& vault, const std::string& folder,
                         const std::vector<std::string>& paths) const {
  Imported out;
  if (paths.empty()) return out;
  auto writer = writers_->OpenFolderWriter(vault);
  if (!writer) {
    out.Err = writer.error();
    return out;
  }
  Run run{ctx, vault, **writer, out.Value};
  for (const std::string& handle : paths) {
    // A done context ends the whole import through Err instead of failing each remaining path by
    // name.
    if (ctx.Done()) {
      out.Err = ctx.Err();
      return out;
    }
    const std::string name = files_->GetName(handle);
    if (auto brought = Bring(run, handle, Join(folder, name)); !brought) {
      out.Value.Errors.push_back({name, brought.error()});
    }
  }
  return out;
}

base::Result<void> Import::Bring(Run& run, const std::string& handle, const std::string& target) const {
  // The loop in ImportFolder has no check of its own; this one makes its remaining entries fail
  // before they are looked up.
  if (run.ctx.Done()) return base::Fail(run.ctx.Err());
  QUORL_ASSIGN_OR_RETURN(port::vault::ImportedFile file, files_->GetImportedFile(run.ctx, handle));
  if (file.IsFolder) return ImportFolder(run, handle, target);
  if (file.IsFile) return ImportFile(run, handle, target);
  return base::Fail(ErrNotFileOrFolder());
}

base::Result<void> Import::ImportFolder(Run& run, const std::string& handle, const std::string& target) const {
  // Copying a folder that holds the vault would copy the copy again, until
  // the disk is full.
  if (files_->HasHandle(handle, run.vault.Path)) return base::Fail(ErrVaultInside());
  // The same for a folder of the vault brought into itself or below itself.
  if (files_->HasHandle(handle, run.vault.Path + "/" + target)) return base::Fail(ErrIntoItself());
  // Both refusals come before this line, so a refused folder leaves nothing behind in the vault.
  QUORL_RETURN_IF_ERROR(run.writer.MakeFolder(run.ctx, target));
  // Recorded before the entries, so a folder precedes its contents in the result.
  run.result.Imported.push_back(target);
  QUORL_ASSIGN_OR_RETURN(std::vector<port::vault::ImportedFile> entries, files_->List(run.ctx, handle));
  for (const port::vault::ImportedFile& entry : entries) {
    // A failed entry is recorded here and the folder still succeeds; failing it too would report
    // the same trouble twice.
    if (auto brought = Bring(run, entry.Handle, Join(target, entry.Name)); !brought) {
      run.result.Errors.push_back({entry.Name, brought.error()});
    }
  }
  return base::Ok();
}

base::Result<void> Import::ImportFile(Run& run, const std::string& handle, const std::string& target) const {
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<base::ReadSeekCloser> stream, files_->Open(run.ctx, handle));
  // The outcome is kept rather than returned at once, so that the stream is closed either way.
  base::Result<void> imported = run.writer.Import(run.ctx, target, *stream);
  if (imported) run.result.Imported.push_back(target);
  // Both failures are told when both happened.
  return base::ToResult(base::Join({base::ErrorOf(imported), base::ErrorOf(stream->Close())}));
}

}  // namespace quorl::core::kernel::usecase::vaultimport
