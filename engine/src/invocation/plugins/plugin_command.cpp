/*
 * Runs a text command against an attach store and answers with a reply. The command is split into
 * a subcommand and a rest, and each known subcommand has its own reply function, which calls the
 * public list, attach or detach function. The changed flag links the in-memory part to the disk
 * part: run_plugin_command_on_disk loads the store, runs the command, and saves only when the flag
 * is set.
 */
#include "invocation/plugins/plugin_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "invocation/plugins/plugin_def.h"
#include "core/unicode_text.h"

namespace corvane::invocation::plugins {
namespace {

constexpr std::string_view kUsage = "/plugin — gateway guards: `list` · `attach <json-def>` · `detach <publicId>`";
constexpr std::string_view kNoneAttached =
    "plugins: none attached. Attach an external PDP / write-back / AML guard with `/plugin attach <json-def>`.";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The subcommand (up to the first white space of the trimmed line) and the trimmed rest.
std::pair<std::string_view, std::string_view> split_command(std::string_view argument) {
  // Both results are views into the caller's text, which must outlive them. " detach my-id " gives
  // "detach" and "my-id"; a blank line gives two empty views.
  argument = trim_unicode(argument);
  std::size_t end = 0;
  while (end < argument.size() && !is_blank(argument[end])) ++end;
  return {argument.substr(0, end), trim_unicode(argument.substr(end))};
}

bool has_public_id(const json::Value& entry, std::string_view public_id) {
  if (!entry.is_object()) return false;
  auto id = entry.find("publicId");
  return id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == public_id;
}

PluginCommandReply reply(std::string text, bool ok, bool changed = false) { return {std::move(text), ok, changed}; }

PluginCommandReply list_reply(const PluginAttachStore& store) {
  // Checked first so that an unreadable file is not answered with the none-attached text.
  if (store.unreadable) {
    return reply(fmt::format("plugins: the attached plugins could not be read ({}); the next attach keeps that file "
                             "aside as a .corrupt copy beside it",
                             *store.unreadable),
                 false);
  }
  std::vector<std::string> ids = list_attached_plugin_ids(store);
  if (ids.empty()) return reply(std::string(kNoneAttached), true);
  std::string lines;
  for (const std::string& id : ids) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("  {}", id);
  }
  // The count covers the entries with a string publicId, not every entry of the store.
  return reply(fmt::format("attached plugins ({}):\n{}", ids.size(), lines), true);
}

PluginCommandReply attach_reply(PluginAttachStore& store, std::string_view text) {
  auto definition = json::parse(text);
  if (!definition) return reply(fmt::format("plugin attach: invalid JSON — {}", definition.error().message()), false);
  auto attached = attach_plugin_def(store, *definition);
  if (!attached) return reply(fmt::format("plugin attach: {}", attached.error()), false);
  return reply(fmt::format("plugin attached: {}", *attached), true, true);
}

PluginCommandReply detach_reply(PluginAttachStore& store, std::string_view public_id) {
  if (public_id.empty()) return reply("plugin detach: needs a publicId", false);
  // When nothing was removed, changed stays false and the file is not rewritten.
  if (detach_plugin_defs(store, public_id) == 0) {
    return reply(fmt::format("plugin detach: no attached plugin '{}'", public_id), false);
  }
  return reply(fmt::format("plugin detached: {}", public_id), true, true);
}

}  // namespace

tl::expected<std::string, std::string> attach_plugin_def(PluginAttachStore& store, const json::Value& definition) {
  std::optional<PluginDef> def = parse_plugin_def(definition);
  if (!def) return tl::unexpected(std::string("not a valid plugin definition"));
  // For a builtin target parse_plugin_def has already refused a floor module; this catches an
  // external target that also names one, which the parser lets through.
  if (def->target.module && module_shadows_floor(*def->target.module)) {
    return tl::unexpected(fmt::format(
        "plugin '{}' targets a floor: module — the secret-egress floor is non-attachable", def->public_id));
  }
  // Removal comes before the append, as the other order could take out the new entry too. The JSON
  // is stored as given, so members the parser does not read are kept.
  detach_plugin_defs(store, def->public_id);
  store.plugins.push_back(definition);
  return def->public_id;
}

std::size_t detach_plugin_defs(PluginAttachStore& store, std::string_view public_id) {
  // The remaining entries keep their order. The count is taken before erase, which invalidates the
  // iterator kept.
  auto kept = std::remove_if(store.plugins.begin(), store.plugins.end(),
                             [&](const json::Value& entry) { return has_public_id(entry, public_id); });
  auto removed = static_cast<std::size_t>(std::distance(kept, store.plugins.end()));
  store.plugins.erase(kept, store.plugins.end());
  return removed;
}

std::vector<std::string> list_attached_plugin_ids(const PluginAttachStore& store) {
  std::vector<std::string> ids;
  for (const json::Value& entry : store.plugins) {
    if (!entry.is_object()) continue;
    auto id = entry.find("publicId");
    if (id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

PluginCommandReply run_plugin_command(PluginAttachStore& store, std::string_view argument) {
  auto [subcommand, rest] = split_command(argument);
  if (subcommand.empty() || subcommand == "list" || subcommand == "ls") return list_reply(store);
  if (subcommand == "attach") return attach_reply(store, rest);
  if (subcommand == "detach" || subcommand == "rm") return detach_reply(store, rest);
  // An unknown subcommand is answered as a request for help: ok is true and the store is
  // untouched.
  return reply(std::string(kUsage), true);
}

PluginCommandReply run_plugin_command_on_disk(std::string_view argument) {
  PluginAttachStore store = load_plugins_json();
  PluginCommandReply result = run_plugin_command(store, argument);
  if (!result.changed) return result;
  auto saved = save_plugins_json(store);
  // The reply still says changed, since the store in memory was edited, but that store ends with
  // this call and the edit goes with it.
  if (!saved) return reply(fmt::format("plugin: save failed — {}", saved.error().display()), false, true);
  if (saved->kept_aside) {
    result.text += fmt::format("\n(the unreadable plugins.json was kept as {})", saved->kept_aside->string());
  }
  return result;
}

}  // namespace corvane::invocation::plugins
