// What plugins' file calls ask of the host: the stat, the bytes and byte
// ranges of any vault file, and note writes, created files and index scans.
// The plugin file use cases implement these; the host endpoint's vault
// service takes them through the vault access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::pluginfiles {

using shared::note::domain::FileStat;
using shared::note::domain::Vault;

struct FileContent {
  std::string bytes;
  FileStat stat;
};

// A read's answer in pieces: the stat first (its hash may be empty until the
// end), the bytes as they are read, and the stat whole once the last is.
class FileStream {
 public:
  virtual ~FileStream() = default;
  virtual const FileStat& Stat() const = 0;
  // The bytes the pieces make, known before the first.
  virtual uint64_t Length() const = 0;
  // Some bytes; 0 at the end, after exactly Length() of them. Fails when the
  // file gives fewer or more (it changed while it was read).
  virtual base::Result<size_t> Read(char* buffer, size_t size) = 0;
};

// A range read: the text moved onto whole characters and where it begins.
struct FileRange {
  std::string text;
  int64_t start = 0;
  FileStat stat;  // without hash and version
};

// The file reads for any vault; the caller says which.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The stat with the content's hash and the vault's write version.
  virtual base::Result<FileStat> StatFile(const base::Context& ctx, const Vault& vault, std::string_view path) const = 0;
  virtual base::Result<FileContent> Read(const base::Context& ctx, const Vault& vault, std::string_view path) const = 0;
  // Read opened rather than done, so that a large file is never held whole;
  // the same checks and errors before the first byte. By default Read's
  // answer, handed out from memory.
  virtual base::Result<std::unique_ptr<FileStream>> OpenRead(const base::Context& ctx, const Vault& vault,
                                                             std::string_view path) const;
  // At most 16000 bytes; any length outside 1..16000 reads 16000.
  virtual base::Result<FileRange> ReadRange(const base::Context& ctx, const Vault& vault, std::string_view path,
                                            int64_t start, int64_t length) const = 0;
};

struct Written {
  FileStat stat;
  // "the vault was written and the index was not updated"; the write stands.
  base::Error index_outdated;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Notes only, checked against baseline (the empty stat checks nothing).
  virtual base::Result<Written> WriteFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                          std::string_view bytes, const FileStat& baseline) const = 0;
  virtual base::Result<void> CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                        std::string_view bytes) const = 0;
  virtual base::Result<void> ScanFiles(const base::Context& ctx, const Vault& vault,
                                       const std::vector<std::string>& paths) const = 0;
};

}  // namespace quorl::core::kernel::port::pluginfiles
