// The recogniser's configuration: which layout, detection and recognition
// models it runs and with what numbers, the table of recognition models a
// user may choose by name, the digests pinned for files the plugin may fetch
// or find in a shared folder, and the reading of the plugin's settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::engines_ocr::backend::domain::settings {

// The value "model" takes for a user's own recognition model.
inline constexpr std::string_view kCustom = "custom";
// The default recogniser: the one model of the table whose file is pinned.
inline constexpr std::string_view kDefaultModel = "pp-ocrv4-ch";
// The default name of a recogniser's character list in the models folder.
inline constexpr std::string_view kCharactersFile = "pp-ocr-keys.txt";

inline constexpr int kDefaultDPI = 300;
inline constexpr int kDefaultMargin = 10;
inline constexpr int kDefaultMaxSide = 1600;
inline constexpr int kDefaultExpansion = 18;
inline constexpr float kDefaultDetectMinimum = 0.3F;
inline constexpr int kDefaultHeight = 48;
inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxDefaultThreads = 4;

// The 25 region kinds of the layout model, by class index.
const std::vector<std::string>& DefaultLabels();
// The kinds whose text is read.
const std::vector<std::string>& DefaultBody();
// The heading kinds; a kind's position is its depth.
const std::vector<std::string>& DefaultHead();

struct LayoutModel {
  std::string Name;  // a pinned address, or a name
  std::string Path;  // a local model file
  std::vector<std::string> Labels;
  float Minimum = 0;
  double Overlap = 0;
  int Margin = 0;

  const std::vector<std::string>& GetLabels() const;
  int GetMargin() const;
  friend bool operator==(const LayoutModel&, const LayoutModel&) = default;
};

struct DetectModel {
  std::string Name;
  std::string Path;
  int MaxSide = 0;
  int Expand = 0;
  float Minimum = 0;

  int GetMaxSide() const;
  int GetExpansion() const;
  float GetMinimum() const;
  friend bool operator==(const DetectModel&, const DetectModel&) = default;
};

struct RecognizerModel {
  std::string Name;  // a pinned address, or "custom"
  std::string Path;  // a local model file
  std::string Dict;  // a local character-list file
  int64_t Classes = 0;
  int DPI = 0;
  int Height = 0;
  int Jobs = 0;
  int Threads = 0;

  int GetDPI() const;
  int GetHeight() const;
  friend bool operator==(const RecognizerModel&, const RecognizerModel&) = default;
};

struct RegionKinds {
  std::vector<std::string> Body;
  std::vector<std::string> Head;

  const std::vector<std::string>& GetBody() const;
  // Each heading kind with its depth, its position in the list.
  std::map<std::string, int> GetHead() const;
  friend bool operator==(const RegionKinds&, const RegionKinds&) = default;
};

struct Compute {
  int Threads = 0;
  int Jobs = 0;
  friend bool operator==(const Compute&, const Compute&) = default;
};

struct Config {
  std::string Runtime;  // the ONNX Runtime library to load
  std::string Dir;      // folder in which model files are looked up by their default names
  // Dir is a folder shared with other plugins rather than one the user
  // named: a file found there by name is used only when it matches a pin.
  bool DirIsShared = false;
  bool ShouldDownload = true;
  LayoutModel Layout;
  DetectModel Detect;
  RecognizerModel Recognize;
  RegionKinds Regions;
  settings::Compute Compute;

  // Recognition sessions: Recognize.Jobs, else Compute.Jobs, else 4.
  int GetJobs() const;
  // Threads per session: Recognize.Threads, else Compute.Threads, else the
  // processors, at most 4 (and at least 1).
  int GetThreads(int processors) const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The starting configuration: downloads on, every model named by its
// address, the default recogniser, 300 DPI.
Config DefaultConfig();

// The pinned address of the layout and detection models.
const std::string& LayoutAddress();
const std::string& DetectAddress();

// A model name of the table and its address.
struct RecognizerChoice {
  std::string Name;
  std::string Address;
};
const std::vector<RecognizerChoice>& RecognizerTable();
// The address of a table name; none for any other text.
std::optional<std::string> FindRecognizerAddress(std::string_view name);

// The pinned SHA-256 (64 lower-case hex digits) of an address, when there is one.
std::optional<std::string> FindModelDigest(std::string_view address);

// The pinned address of the character list that goes with the recogniser at
// model_address, for a model that holds none of its own; none for others.
std::optional<std::string> FindCharactersAddress(std::string_view model_address);

// The digests a file of this default file name ("pp-ocr-det.onnx", ...) may
// have when found by name in a shared folder.
std::vector<std::string> FindFileDigests(std::string_view file_name);

// Every pin the plugin holds, for checks.
std::vector<std::string> AllPins();

// The recogniser's record after the plugin's settings: "dpi", "model",
// "customModelPath", "customDictPath"; every other field passes through.
RecognizerModel ParseRecognizerSettings(const std::map<std::string, std::string>& values,
                                        const RecognizerModel& current);

// Exactly "true" switches automatic recognition on.
bool ParseRecognizeAutomatically(const std::map<std::string, std::string>& values);

}  // namespace quorl::plugins::engines_ocr::backend::domain::settings
