// A reader's text versions over the fake host: the reader's host clients
// over the fake's in-memory transport, the failures the writer and follower
// report, the files of the vault "V1" and the versions put for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/sdk/filetext/filetext.h"
#include "plugin/sdk/processenv/testing/reports.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"

namespace quorl::plugin::readers::testing {

class TextsRig {
 public:
  TextsRig();
  TextsRig(const TextsRig&) = delete;
  TextsRig& operator=(const TextsRig&) = delete;

  sdk::testing::fakehost::FakeHost& Fake() { return fake_; }
  const sdk::testing::fakehost::FakeHost& Fake() const { return fake_; }
  const hostclient::Host& Host() const { return host_; }

  // Collects into Reports, as "<what>: <message>".
  const sdk::filetext::Reports* Reporter() const { return &reports_; }
  std::vector<std::string> Reports() const { return reports_.Lines(); }
  sdk::filetext::WriterPorts WriterPorts() const { return host_.WriterPorts(Reporter()); }

  // Writes the file into "V1" and records the change in its feed.
  void Put(const std::string& path, std::string_view bytes, const std::string& event, int64_t source);
  // Wakes the follower for "V1" and waits until it is idle.
  void Pass(sdk::filetext::Follower& follower);
  std::vector<::quorl::v1::PutTextVersionRequest> Puts() const;
  // A file of the plugin's store in "V1".
  base::Result<std::string> ReadStore(const std::string& name) const;
  // The same, where a failed read fails the test.
  std::string StoreFile(const std::string& name) const;

 private:
  sdk::testing::fakehost::FakeHost fake_;
  hostclient::Host host_;
  sdk::processenv::testing::RecordedReports reports_;
};

// A reader that makes what the test's callable makes and finds every file
// readable.
template <class F>
class MakeBy final : public sdk::filetext::Maker {
 public:
  explicit MakeBy(F make) : make_(std::move(make)) {}
  base::Result<std::shared_ptr<const sdk::filetext::Made>> Make(const base::Context& ctx,
                                                                 std::string content) const override {
    return make_(ctx, std::move(content));
  }
  bool IsUnreadable(const base::Error&) const override { return false; }

 private:
  F make_;
};

}  // namespace quorl::plugin::readers::testing
