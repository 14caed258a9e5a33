/*
 * Looks up each program of the known table and turns each hit into a connection that stores the
 * program's name; the found path is only for show.
 */
#include "agents-acp/backend/usecase/detection/detection.h"

namespace quorl::plugins::agents_acp::backend::usecase::detection {

namespace connection = plugin::sdk::connection;

base::Result<std::vector<connection::DetectedConnection>> Detection::DetectConnections(const base::Context&,
                                                                                       const connection::Call&) const {
  std::vector<connection::DetectedConnection> found;
  if (!look_path_) return found;
  for (const domain::agents::Known& row : domain::agents::ListKnown()) {
    auto path = look_path_(row.Program);
    if (!path || path->empty()) continue;
    std::string shown = *path;
    // The slash check keeps home from matching half a folder name: with home "/home/a",
    // "/home/a/bin/x" becomes "~/bin/x" but "/home/ab/x" stays whole.
    if (!home_.empty() && shown.size() > home_.size() && shown.starts_with(home_) && shown[home_.size()] == '/') {
      shown = "~" + shown.substr(home_.size());
    }
    found.push_back({.Name = row.Name, .Fields = {{"program", row.Program}}, .Path = shown});
  }
  return found;
}

}  // namespace quorl::plugins::agents_acp::backend::usecase::detection
