#pragma once
// A remote agent cell: an HTTP endpoint that serves named tools, with the credential sent on
// every call and the static parameter values added to every call's arguments. The cell
// target reads these records; the cells registry (a higher area) fills and owns them. Plain
// values; the credential is a secret and is never logged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "cells/cell_auth.h"

namespace corvane::cells {

struct CellTool {
  std::string name;
  std::string description;
  json::Value input_schema;  // null when none

  bool operator==(const CellTool&) const = default;
};

// An environment variable a cell declares; the record holds no value.
struct CellEnvVar {
  std::string name;
  std::string description;
  bool required = false;
  bool set = false;

  bool operator==(const CellEnvVar&) const = default;
};

// A static parameter a cell declares; its value lives in `CellDef::static_param_values`.
struct CellParam {
  std::string name;
  std::string description;
  bool required = false;
  std::string example;

  bool operator==(const CellParam&) const = default;
};

// The outcome of a cell's last test, kept as it was read.
struct CellTriggerInfo {
  std::string at;
  bool ok = false;
  std::uint64_t latency_ms = 0;
  std::string summary;

  bool operator==(const CellTriggerInfo&) const = default;
};

struct CellDef {
  std::string id;
  std::string name;
  std::string url;  // as written
  std::optional<CellAuth> auth;
  bool enabled = false;
  std::optional<std::string> cloud;
  std::string type;  // "write" marks a write cell; anything else reads
  std::vector<CellTool> tools;
  std::vector<CellEnvVar> env_vars;
  std::vector<CellParam> static_params;
  // Parameter name to value; a non-empty value is added to a call's arguments when the caller
  // did not give that name.
  std::map<std::string, std::string> static_param_values;
  std::optional<CellTriggerInfo> last_test;

  // Exactly "write" marks a write cell, which runs only in a goal or execution context.
  bool is_write() const { return type == "write"; }

  bool operator==(const CellDef&) const = default;
};

}  // namespace corvane::cells
