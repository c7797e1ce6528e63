#pragma once
// The read-only configuration commands: the view of the cached published configuration
// ("config", "models", "cells"), the secret placeholders one configuration needs ("env-list")
// and the warm-up status of the cached configuration ("warmup").

#include <string_view>

#include "core/json.h"
#include "link/control_plane.h"
#include "published_config/config_document.h"

namespace corvane::serve::control {

// The names of a configuration section: its "items" array when it is an object holding
// one, else the section itself when it is an array; per element the first of "name",
// "displayName", "id" that exists, kept only when it is a string.
json::Value selection_names(const json::Value& section);

// {configId, version, roles, models, templates {default, items}, agents, skills, cells,
// connectors, mcpServers, memoryEnabled}.
json::Value config_view_json(const published_config::ResolvedConfig& config);

link::ControlOutcome config_view_reply();
link::ControlOutcome env_list_reply(std::string_view arg);
link::ControlOutcome warmup_reply();

}  // namespace corvane::serve::control
