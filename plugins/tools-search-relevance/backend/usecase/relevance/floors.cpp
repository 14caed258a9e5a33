/*
 * Keeps a vault's similarity floor in step between two places: the plugin's record, which says
 * what is wanted, and the host's search policy, which holds the floor in force. Changes run one
 * way: the record is read, altered and written, then Apply derives the wanted floor from it and
 * sends it to the host. Reads join both sides in GetState, which takes the floor from the host and
 * the reason for it from the record. Calibrate, Set and Ensure hold one mutex for the whole of
 * their work on the ports.
 */
#include "tools-search-relevance/backend/usecase/relevance/floors.h"

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance {

namespace host = plugin::sdk::host;

QUORL_DEFINE_ERROR(ErrNotStarted, kUnavailable, "the calibration is not started")
QUORL_DEFINE_ERROR(ErrNoHostParts, kFailedPrecondition,
                   "search relevance needs the search index, the store and the queue of the host")

namespace {

// Reports the floor the host holds, not the one the record asks for, so callers that changed the
// record must run Apply first.
base::Result<State> GetState(const base::Context& ctx, const Ports& ports, const host::EmbeddingState& embedding) {
  auto floor = ports.Policy->GetSearchFloor(ctx, embedding.Recipe);
  if (!floor) return base::Fail(base::Errorf("read the floor: %w", floor.error()));
  QUORL_ASSIGN_OR_RETURN(auto read, ports.Records->Read(ctx, embedding.Recipe));
  const Record& record = read.first;
  State s;
  s.Floor = floor->Floor;
  if (floor->Source == host::FloorSource::kModelHint) {
    s.Source = Source::kModel;
  } else if (floor->Source == host::FloorSource::kStored) {
    // The host knows only that a floor was stored; whether the user or a calibration set it can be
    // told from the record alone.
    s.Source = record.IsManual ? Source::kManual : Source::kCalibrated;
  }
  // The automatic floor is the one that would hold without the manual one: with 0.6 set by hand
  // and a calibration of 0.42 it is 0.42. Without a calibration the model's hint stands in, then
  // the host's default.
  if (record.Calibration && record.Calibration->Floor > 0) {
    s.AutomaticFloor = record.Calibration->Floor;
  } else if (floor->Hint > 0) {
    s.AutomaticFloor = floor->Hint;
  } else {
    s.AutomaticFloor = floor->Default;
  }
  s.Model = embedding.Model;
  s.IsManual = record.IsManual;
  s.ManualFloor = record.ManualFloor;
  s.Calibration = record.Calibration;
  return s;
}

// Derives the floor from the record, the manual one before the calibrated one. Zero means that the
// record asks for none, and sending it clears what the host has stored.
base::Result<void> Apply(const base::Context& ctx, const Record& record, const Ports& ports) {
  double wanted = 0;
  if (record.IsManual && record.ManualFloor > 0) {
    wanted = record.ManualFloor;
  } else if (record.Calibration && record.Calibration->Floor > 0) {
    wanted = record.Calibration->Floor;
  }
  auto floor = ports.Policy->GetSearchFloor(ctx, record.Recipe);
  if (!floor) return base::Fail(base::Errorf("read the floor: %w", floor.error()));
  // The comparison is with the stored floor, not the effective one, which may come from a hint or
  // the default.
  if (wanted == floor->Stored) return base::Ok();
  auto set = ports.Policy->SetSearchFloor(ctx, record.Recipe, wanted);
  if (!set) return base::Fail(base::Errorf("set the floor: %w", set.error()));
  return base::Ok();
}

// Replaces only the calibration in the record. The manual switch and floor are read back and kept,
// so a calibration made while the manual floor is on is stored but does not displace it.
base::Result<void> Keep(const base::Context& ctx, const std::string& recipe, const Ports& ports,
                        const Calibration& calibration) {
  QUORL_ASSIGN_OR_RETURN(auto read, ports.Records->Read(ctx, recipe));
  Record record = std::move(read.first);
  // A recipe without a record reads as an empty one, so the key must be filled in before the
  // write.
  record.Recipe = recipe;
  record.Calibration = calibration;
  // The record goes first: if the host then refuses the floor, a later Ensure finds the record and
  // applies it again.
  QUORL_RETURN_IF_ERROR(ports.Records->Write(ctx, record));
  return Apply(ctx, record, ports);
}

base::Result<host::EmbeddingState> ReadEmbedding(const base::Context& ctx, const Ports& ports) {
  auto state = ports.Index->GetEmbeddingState(ctx);
  if (!state) return base::Fail(base::Errorf("read the embedding state: %w", state.error()));
  return state;
}

}  // namespace

base::Result<State> Floors::Get(const base::Context& ctx, const std::string& vault) const {
  Ports ports = open_(vault);
  auto embedding = ports.Index->GetEmbeddingState(ctx);
  if (!embedding) {
    // A missing model is a normal state here and gives the default floor, where Calibrate and Set
    // fail on it.
    if (base::Is(embedding.error(), host::ErrNoEmbeddingModel())) {
      State s;
      s.Floor = 0.3;
      s.AutomaticFloor = 0.3;
      return s;
    }
    return base::Fail(base::Errorf("read the embedding state: %w", embedding.error()));
  }
  return GetState(ctx, ports, *embedding);
}

base::Result<std::pair<Outcome, State>> Floors::Calibrate(const base::Context& ctx, const std::string& vault) {
  std::lock_guard lock(mu_);
  Ports ports = open_(vault);
  QUORL_ASSIGN_OR_RETURN(host::EmbeddingState embedding, ReadEmbedding(ctx, ports));
  QUORL_ASSIGN_OR_RETURN(auto calibrated, calibrator_.Calibrate(ctx, *ports.Index, *ports.Lookup, embedding));
  // Any other outcome leaves the earlier calibration and the host's floor as they were.
  if (calibrated.first == Outcome::kCalibrated) {
    QUORL_RETURN_IF_ERROR(Keep(ctx, embedding.Recipe, ports, calibrated.second));
  }
  QUORL_ASSIGN_OR_RETURN(State state, GetState(ctx, ports, embedding));
  return std::pair{calibrated.first, std::move(state)};
}

base::Result<State> Floors::Set(const base::Context& ctx, const std::string& vault, bool isManual, double floor) {
  // Written as a negated range so that a NaN is refused as well. With the switch off the number is
  // not checked, because it is stored as 0 below.
  if (isManual && !(floor > 0 && floor <= 1)) return base::Fail(host::ErrInvalidFloor());
  std::lock_guard lock(mu_);
  Ports ports = open_(vault);
  QUORL_ASSIGN_OR_RETURN(host::EmbeddingState embedding, ReadEmbedding(ctx, ports));
  QUORL_ASSIGN_OR_RETURN(auto read, ports.Records->Read(ctx, embedding.Recipe));
  Record record = std::move(read.first);
  record.Recipe = embedding.Recipe;
  record.IsManual = isManual;
  record.ManualFloor = isManual ? floor : 0;
  QUORL_RETURN_IF_ERROR(ports.Records->Write(ctx, record));
  QUORL_RETURN_IF_ERROR(Apply(ctx, record, ports));
  return GetState(ctx, ports, embedding);
}

base::Result<Probe> Floors::ProbeQuery(const base::Context& ctx, const std::string& vault,
                                       std::string_view query) const {
  Ports ports = open_(vault);
  QUORL_ASSIGN_OR_RETURN(host::EmbeddingState embedding, ReadEmbedding(ctx, ports));
  auto floor = ports.Policy->GetSearchFloor(ctx, embedding.Recipe);
  if (!floor) return base::Fail(base::Errorf("read the floor: %w", floor.error()));
  // A blank query is not embedded; it reports the floor with a similarity of 0 and does not pass.
  if (base::TrimSpace(query).empty()) return Probe{false, 0, floor->Floor};
  // The query is cut by the same rule as the titles in a calibration.
  auto embedded = ports.Index->EmbedTexts(ctx, {CutTitle(std::string(query))});
  if (!embedded) return base::Fail(base::Errorf("embed the query: %w", embedded.error()));
  if (embedded->Vectors.size() != 1) {
    return base::Fail(base::Errorf("embed the query: %w: %d vectors for one query", host::ErrEmbeddingFailed(),
                                   embedded->Vectors.size()));
  }
  auto best = ports.Index->GetBestSimilarity(ctx, embedded->Recipe, embedded->Vectors[0]);
  if (!best) return base::Fail(base::Errorf("read the nearest passage: %w", best.error()));
  return Probe{*best >= floor->Floor, *best, floor->Floor};
}

// Brings the host in line with the record and calibrates only when there is nothing to apply. It
// can be repeated: once both sides agree, a further run sends nothing.
base::Result<void> Floors::Ensure(const base::Context& ctx, const std::string& vault) {
  std::lock_guard lock(mu_);
  Ports ports = open_(vault);
  auto embedding = ports.Index->GetEmbeddingState(ctx);
  if (!embedding) {
    if (base::Is(embedding.error(), host::ErrNoEmbeddingModel())) return base::Ok();
    return base::Fail(base::Errorf("read the embedding state: %w", embedding.error()));
  }
  if (!embedding->IsReady) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(auto read, ports.Records->Read(ctx, embedding->Recipe));
  // A record can exist with neither a manual floor nor a calibration, as after switching the
  // manual floor off early on; it goes on to the calibration like a missing one.
  if (read.second && (read.first.IsManual || read.first.Calibration)) return Apply(ctx, read.first, ports);
  QUORL_ASSIGN_OR_RETURN(auto calibrated, calibrator_.Calibrate(ctx, *ports.Index, *ports.Lookup, *embedding));
  // Nothing is written for a vault with too few notes, so the next run tries again.
  if (calibrated.first != Outcome::kCalibrated) return base::Ok();
  return Keep(ctx, embedding->Recipe, ports, calibrated.second);
}

}  // namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance
