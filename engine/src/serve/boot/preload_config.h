#pragma once
// Serve: boot, the turn driver, the control plane, approvals and warm-up. Tier 10: it may
// include every lower tier.
//
// The configuration preload of `serve --config=a,b,c`: before the engine serves, each named
// configuration is fetched from the product's API and the built-in local models it refers to
// are brought into the model store. Nothing here stops the boot: every failure is one status
// line and the preload goes on. Runs on the boot's thread, one fetch and one pull at a time;
// keeps nothing.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::serve::boot {

// For each id in order: fetch it (the account key as bearer token, the API base computed once),
// print "preloaded config {id}" or "could not preload config {id}: {reason} (continuing)",
// then pull each referenced built-in model of which no matching row's file is present.
void preload_config(const std::vector<std::string>& config_ids, std::string_view account_key,
                    std::stop_token stop = {});

// The model step of one fetched configuration: for each name, in order, unless a row matching
// it by role or file has its file present, "config {id} references model '{name}' — pulling",
// then the pull (stopped by `stop`), and on failure "could not pull '{name}' for config {id}:
// {error}".
void pull_referenced_models(std::string_view config_id, const std::vector<std::string>& names,
                            std::stop_token stop = {});

}  // namespace corvane::serve::boot
