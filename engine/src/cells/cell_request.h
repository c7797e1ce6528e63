#pragma once
// The pieces of a cell tool request that do not depend on the registry: where it goes, the
// credential it carries and the static parameters added to its arguments. Pure.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "cells/cell_def.h"
#include "net/http_client.h"

namespace corvane::cells {

// The cell's url with every trailing '/' removed, then "/call".
std::string cell_call_url(std::string_view cell_url);

// Bearer adds "Authorization: Bearer {token}"; Header adds the configured header; none adds
// nothing.
void apply_cell_auth(net::HttpRequest& request, const std::optional<cells::CellAuth>& auth);

// When `args` is an object, adds every parameter whose value is not empty and whose name the
// object lacks, as a JSON string; members already there (null ones too) stay. Any other value
// stays unchanged.
void fill_missing_static_params(json::Value& args, const std::map<std::string, std::string>& values);

}  // namespace corvane::cells
