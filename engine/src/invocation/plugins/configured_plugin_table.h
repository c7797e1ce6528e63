#pragma once
// The plugin table built from configuration: every enabled definition filed under the attach
// point where it runs and under each resource class its matcher accepts, in running order,
// so that the candidates of one invocation at one point are one index away. 42 lists: list
// number point × 14 + class (entry 0–13, exit 14–27, during 28–41). One definition is shared
// by all its lists, never copied. The table also holds the runner through which each of its
// plugins is called.
//
// Immutable once built and shared by pointer; any number of invocations read it at once
// without a lock. The gateway's attach points reach it through the `PluginTable` interface.

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_runner.h"
#include "invocation/plugins/plugin_table.h"

namespace corvane::invocation::plugins {

inline constexpr std::string_view kPluginTableLogTarget = "corvane_engine::cli::invocation::plugin::table";

inline constexpr std::size_t kAttachPointCount = 3;
inline constexpr std::size_t kPluginListCount = kAttachPointCount * kResourceClassCount;

using PluginList = std::vector<std::shared_ptr<const PluginDef>>;
using PluginLists = std::array<PluginList, kPluginListCount>;

// point × 14 + class.
constexpr std::size_t plugin_list_index(AttachPoint point, ResourceClass resource_class) {
  return static_cast<std::size_t>(point) * kResourceClassCount + static_cast<std::size_t>(resource_class);
}

// Files `defs` (enabled ones only) after a stable sort by ascending `order`: each definition,
// wrapped once, is appended to the list of its attach point for every class its matcher's
// `resourceClasses` names (all 14 when the criterion is absent).
void plugin_table_insert(PluginLists& lists, std::vector<PluginDef> defs);

class ConfiguredPluginTable final : public PluginTable {
 public:
  ConfiguredPluginTable(PluginLists lists, std::shared_ptr<const PluginRunner> runner);

  const PluginList& list(AttachPoint point, ResourceClass resource_class) const {
    return lists_[plugin_list_index(point, resource_class)];
  }
  const std::shared_ptr<const PluginRunner>& runner() const { return runner_; }

  bool has_plugins(AttachPoint point, ResourceClass resource_class) const override;
  // Background dispatch: an exit event goes to the exit list's async plugins, an entry event
  // to the entry list's async plugins and every plugin of the during list.
  void dispatch_observe(const PluginEvent& event) const override;
  PluginAnswer run_at_point(PluginEvent& event, std::stop_token stop) const override;

 private:
  const PluginLists lists_;
  const std::shared_ptr<const PluginRunner> runner_;
};

}  // namespace corvane::invocation::plugins
