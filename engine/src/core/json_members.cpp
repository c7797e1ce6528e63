#include "core/json_members.h"

namespace corvane::json {

void append_new_member(Ordered& object, std::string key, Ordered value) {
  // The ordered map is a vector of members; its own emplace would search it first.
  object.get_ref<Ordered::object_t&>().emplace_back(std::move(key), std::move(value));
}

}  // namespace corvane::json
