// The library tools' use case: passages from the host's text search, and
// the text of one file read from its live text version (or from the file
// itself when it is plain text), with the places each part comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::library {

struct Place {
  int64_t Page = 0;
  std::optional<double> PositionSeconds, EndSeconds;
  std::string CFI, Chapter;
};

struct Range {
  int64_t Start = 0, Length = 0;
  std::optional<library::Place> Place;
};

struct Match {
  std::string Path, Title;
  std::optional<library::Place> Place;
  std::string Text;
  int64_t Start = 0, Length = 0, Line = 0;
  std::string URI;
};

struct Read {
  std::string Path, Kind, Version, Text;
  int64_t Start = 0, Size = 0;
  std::optional<int64_t> NextStart;
  std::vector<Range> Ranges;
};

// The default and the most bytes a read of a text version answers.
inline constexpr int64_t kDefaultRead = 20000;
inline constexpr int64_t kMostRead = 50000;

class UseCase {
 public:
  // The text ports may be absent: a plugin given neither text versions
  // nor a search index refuses the calls that need them.
  UseCase(const ports::FileReader& files, const ports::NoteLookup& notes, const ports::VersionLister* versions,
          const ports::TextReader* texts, const ports::TextSearch* search)
      : files_(files), notes_(notes), versions_(versions), texts_(texts), search_(search) {}

  base::Result<std::vector<Match>> Search(const base::Context& ctx, std::string_view query, int64_t limit,
                                          const std::vector<std::string>& kinds, std::string_view folder) const;
  base::Result<library::Read> ReadText(const base::Context& ctx, std::string_view path, int64_t page, int64_t start,
                                       int64_t length) const;

 private:
  base::Result<library::Read> ReadPlain(const base::Context& ctx, const std::string& path, int64_t page,
                                        int64_t start, int64_t length) const;
  base::Result<library::Read> ReadVersion(const base::Context& ctx, const std::string& path,
                                          const ports::TextVersion& version, int64_t page, int64_t start,
                                          int64_t length) const;

  const ports::FileReader& files_;
  const ports::NoteLookup& notes_;
  const ports::VersionLister* versions_;
  const ports::TextReader* texts_;
  const ports::TextSearch* search_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::library
