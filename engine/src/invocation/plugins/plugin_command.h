#pragma once
// The `/plugin` session command: lists, attaches and detaches the locally kept plugin
// definitions of plugins.json. It changes that file only, never the plugins the running
// engine uses (those come from the published configuration at boot). Every failure is a
// reply text; nothing is raised to the caller.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/plugins/plugin_store.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

struct PluginCommandReply {
  std::string text;      // what the user sees
  bool ok = false;       // the command did what was asked
  bool changed = false;  // the store was changed and must be saved

  bool operator==(const PluginCommandReply&) const = default;
};

// Runs one command on `store` in memory. The first word of `argument` is the subcommand
// (none, "list" or "ls"; "attach <json-def>"; "detach <publicId>" or "rm <publicId>"; exact
// lower case), the trimmed rest its argument; anything else answers the usage line.
PluginCommandReply run_plugin_command(PluginAttachStore& store, std::string_view argument);

// Checks `definition` with the definition parser and the floor rule, then replaces every
// stored entry with its publicId by `definition` as given, at the end. The publicId, or the
// refusal text.
tl::expected<std::string, std::string> attach_plugin_def(PluginAttachStore& store, const json::Value& definition);
// Removes every entry that is an object whose "publicId" is a string equal to `public_id`;
// the number removed.
std::size_t detach_plugin_defs(PluginAttachStore& store, std::string_view public_id);
// The "publicId" of every entry that is an object with a string publicId, in store order.
std::vector<std::string> list_attached_plugin_ids(const PluginAttachStore& store);

// The whole command as the control plane runs it: loads plugins.json, runs the command, and
// saves when the store changed. A failed save turns the reply into
// "plugin: save failed — {error}" (not ok); an unreadable file that the save moved aside is
// named in the reply.
PluginCommandReply run_plugin_command_on_disk(std::string_view argument);

}  // namespace corvane::invocation::plugins
