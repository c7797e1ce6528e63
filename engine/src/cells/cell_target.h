#pragma once
// `CellTarget`: the target of kind cell. It checks that the addressed cell exists and is
// enabled, keeps write cells out of read-only contexts (Denied "cell:write-context" unless the
// payload says "writeOk"), calls the cell's tool through the registry and answers with the
// cell's result, its provenance and, for a write cell, a record of the mutation.
//
// One target per engine, shared by every invocation task; it holds no lock. The enabled-cells
// count is written without a lock, so readiness may be one invocation old.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "cells/cells_registry.h"
#include "invocation/targets/target.h"

namespace corvane::cells {

using invocation::targets::InvocationTarget;
using invocation::targets::TargetReadiness;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::TargetKind;

inline constexpr std::string_view kCellWritePolicy = "cell:write-context";

class CellTarget final : public InvocationTarget {
 public:
  explicit CellTarget(std::shared_ptr<const CellsRegistry> registry) : registry_(std::move(registry)) {}

  TargetKind kind() const override { return TargetKind::Cell; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Degraded "no enabled cells" until an invocation has counted enabled cells.
  TargetReadiness readiness() const override;

 private:
  // Set at construction, then read-only.
  std::shared_ptr<const CellsRegistry> registry_;
  mutable std::atomic<std::size_t> enabled_cells_{0};
};

// The mutation record of a write cell: {"argsSha256": SHA-256 of the compact JSON of `args`
// as the caller gave them, "cell", "tool"}.
json::Value cell_mutation_record(std::string_view cell_id, std::string_view tool, const json::Value& args);

}  // namespace corvane::cells
