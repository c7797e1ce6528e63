#pragma once
// The JSON form of playbooks and of `playbooks.json`, the document the playbook store writes:
// {"version", "playbooks"}. Records are written with their keys in declaration order, a tagged
// object's "kind" first, no typical duration as null, and times in UTC ending in "Z". Pure;
// safe from any thread.
//
// Reading: keys are exact; keys a record does not define are skipped (so are members other
// than "kind" of an outcome without members); a key given twice fails the document; the first
// missing member in declaration order fails as "missing field `{}`"; an unknown "kind" as
// "unknown variant `{}`, expected {}"; counts must fit their width. A `Playbook` may also come
// as an array of all 13 values and a `PlaybookStep` of all 3 ("invalid length {}, expected
// struct Playbook with 13 elements").

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "memory/playbook.h"

namespace corvane::memory {

using published_config::state::EpisodeOutcome;
using published_config::state::PostCondition;

json::Ordered playbook_json(const Playbook& playbook);
Result<Playbook> read_playbook(const json::Ordered& value);

json::Ordered episode_outcome_json(const EpisodeOutcome& outcome);
Result<EpisodeOutcome> read_episode_outcome(const json::Ordered& value);

// The content of `playbooks.json`. A document read without "version" has version 0.
struct PersistedPlaybooks {
  std::uint32_t version = 1;
  std::vector<Playbook> playbooks;

  bool operator==(const PersistedPlaybooks&) const = default;
};

json::Ordered persisted_playbooks_json(const PersistedPlaybooks& document);
// Both members may be absent: no version reads as 0, no playbooks as none.
Result<PersistedPlaybooks> read_persisted_playbooks(std::string_view text);

}  // namespace corvane::memory
