#pragma once
// Reads the cells of the published configuration ("cells": one object or an array) into cell
// definitions for the cells registry. Lenient: an entry that does not read is skipped without
// a word, and so is an entry that would send its credential over plain HTTP to a host other
// than this machine. Pure; safe from any thread.

#include <string_view>
#include <vector>

#include "core/json_fwd.h"
#include "cells/cell_def.h"

namespace corvane::cells {

using cells::CellAuth;
using cells::CellDef;
using cells::CellTool;

std::vector<CellDef> parse_cell_defs(const json::Value& cells);

// True for an object with an object "auth" or a non-empty string "apiKey", "token",
// "credential" or "secret".
bool json_has_secret_key(const json::Value& value);

// True when the text is no URL, or is plain http without a host or to a host that is not
// loopback (`net_guard::is_loopback_host`).
bool is_insecure_http_url(std::string_view text);

}  // namespace corvane::cells
