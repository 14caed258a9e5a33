// The small files the host keeps per plugin in the plugins' cache storage:
// tool listings, search-source descriptions and the answers of connection
// detection. A missing or unreadable file reads as none; failures are the
// storage's own to report.
#pragma once

#include <optional>
#include <string>

namespace quorl::core::kernel::port::plugin {

class ListingFiles {
 public:
  virtual ~ListingFiles() = default;
  virtual std::optional<std::string> ReadToolListing(const std::string& pluginID) const = 0;
  virtual void WriteToolListing(const std::string& pluginID, const std::string& bytes) const = 0;
};

class DescriptionFiles {
 public:
  virtual ~DescriptionFiles() = default;
  virtual std::optional<std::string> ReadSourceDescription(const std::string& pluginID) const = 0;
  virtual void WriteSourceDescription(const std::string& pluginID, const std::string& bytes) const = 0;
};

// The connections a provider plugin detected, as last stored: read wherever
// the detected connections are listed, written only where detection runs.
class DetectionReads {
 public:
  virtual ~DetectionReads() = default;
  virtual std::optional<std::string> ReadDetectedConnections(const std::string& pluginID) const = 0;
};

class DetectionWrites {
 public:
  virtual ~DetectionWrites() = default;
  virtual void WriteDetectedConnections(const std::string& pluginID, const std::string& bytes) const = 0;
};

// The folders the plugins' cache storage keeps per plugin.
class CacheFolders {
 public:
  virtual ~CacheFolders() = default;
  // Removes the plugin's folder with all it holds.
  virtual void RemoveCacheDir(const std::string& pluginID) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
