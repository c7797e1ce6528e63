#include "secrets/secret_matcher.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace corvane::secrets {

SecretMatcher::SecretMatcher(std::span<const ScopedSecret> secrets) : secrets_(secrets.begin(), secrets.end()) {
  nodes_.emplace_back();
  for (std::uint32_t i = 0; i < secrets_.size(); ++i) {
    if (!secrets_[i].value.empty()) insert(i);
  }
  link();
}

std::uint32_t SecretMatcher::child(std::uint32_t node, unsigned char byte) const {
  if (node == 0) return root_next_[byte];
  const auto& next = nodes_[node].next;
  auto found = std::lower_bound(next.begin(), next.end(), byte,
                                [](const auto& edge, unsigned char wanted) { return edge.first < wanted; });
  return found != next.end() && found->first == byte ? found->second : 0;
}

void SecretMatcher::insert(std::uint32_t index) {
  std::uint32_t node = 0;
  for (unsigned char byte : secrets_[index].value) {
    std::uint32_t next = child(node, byte);
    if (next == 0) {
      next = static_cast<std::uint32_t>(nodes_.size());
      Node created;
      created.depth = nodes_[node].depth + 1;
      nodes_.push_back(std::move(created));
      auto& edges = nodes_[node].next;
      auto at = std::lower_bound(edges.begin(), edges.end(), byte,
                                 [](const auto& edge, unsigned char wanted) { return edge.first < wanted; });
      edges.insert(at, {byte, next});
      if (node == 0) root_next_[byte] = next;
    }
    node = next;
  }
  nodes_[node].ends.push_back(index);
}

// Breadth first, so every node's fail target (a shallower node) is complete before it.
void SecretMatcher::link() {
  std::deque<std::uint32_t> queue;
  for (const auto& [byte, next] : nodes_[0].next) queue.push_back(next);
  while (!queue.empty()) {
    std::uint32_t node = queue.front();
    queue.pop_front();
    for (const auto& [byte, next] : nodes_[node].next) {
      std::uint32_t fallback = nodes_[node].fail;
      while (fallback != 0 && child(fallback, byte) == 0) fallback = nodes_[fallback].fail;
      std::uint32_t target = child(fallback, byte);
      nodes_[next].fail = target;
      const Node& fail_node = nodes_[nodes_[next].fail];
      nodes_[next].output_link = fail_node.ends.empty() ? fail_node.output_link : nodes_[next].fail;
      queue.push_back(next);
    }
  }
}

std::size_t SecretMatcher::next_value_start(std::string_view text, std::size_t from) const {
  while (from < text.size() && root_next_[static_cast<unsigned char>(text[from])] == 0) ++from;
  return from;
}

std::uint32_t SecretMatcher::step(std::uint32_t node, unsigned char byte) const {
  while (true) {
    if (std::uint32_t next = child(node, byte)) return next;
    if (node == 0) return 0;
    node = nodes_[node].fail;
  }
}

std::vector<SecretHit> SecretMatcher::find(std::string_view text) const {
  // Sized at the first hit: most texts scanned (a streamed chunk, a journal string) hold none.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> per_secret;
  std::vector<std::size_t> searched_to;
  std::size_t found = 0;
  std::uint32_t node = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (node == 0) {
      i = next_value_start(text, i);
      if (i == text.size()) break;
    }
    node = step(node, static_cast<unsigned char>(text[i]));
    for (std::uint32_t out = nodes_[node].ends.empty() ? nodes_[node].output_link : node; out != 0;
         out = nodes_[out].output_link) {
      if (per_secret.empty()) {
        per_secret.resize(secrets_.size());
        searched_to.assign(secrets_.size(), 0);
      }
      for (std::uint32_t index : nodes_[out].ends) {
        std::size_t start = i + 1 - secrets_[index].value.size();
        if (start < searched_to[index]) continue;
        per_secret[index].emplace_back(start, i + 1);
        searched_to[index] = i + 1;
        ++found;
      }
    }
  }
  std::vector<SecretHit> hits;
  hits.reserve(found);
  for (std::size_t index = 0; index < per_secret.size(); ++index) {
    for (const auto& [start, end] : per_secret[index]) hits.push_back({secrets_[index].label, start, end});
  }
  return hits;
}

// The length of the longest tail read into `node` that is the start, but not the whole, of a
// value. A node without children is a whole value and the start of none longer; the next
// shorter tail that still leads somewhere is found down the fail chain.
std::uint32_t SecretMatcher::open_depth(std::uint32_t node) const {
  while (node != 0 && nodes_[node].next.empty()) node = nodes_[node].fail;
  return nodes_[node].depth;
}

std::size_t SecretMatcher::open_prefix_length(std::string_view text) const {
  std::uint32_t node = 0;
  for (char byte : text) node = step(node, static_cast<unsigned char>(byte));
  return open_depth(node);
}

bool SecretMatcher::passes_clean(std::string_view text) const {
  std::uint32_t node = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (node == 0) {
      i = next_value_start(text, i);
      if (i == text.size()) break;
    }
    node = step(node, static_cast<unsigned char>(text[i]));
    if (!nodes_[node].ends.empty() || nodes_[node].output_link != 0) return false;
  }
  return open_depth(node) == 0;
}

std::shared_ptr<const SecretMatcher> secret_matcher_for(const SecretList& list) {
  if (!list) return std::make_shared<const SecretMatcher>(std::span<const ScopedSecret>());
  struct Cached {
    std::weak_ptr<const std::vector<ScopedSecret>> list;
    std::shared_ptr<const SecretMatcher> matcher;
  };
  // Never destroyed: background tasks that are joined only during the process's teardown
  // (the journal's writer) still look matchers up after this function's statics would be gone.
  static std::mutex& lock = *new std::mutex();
  static auto& cache = *new std::map<const void*, Cached>();
  {
    std::lock_guard guard(lock);
    auto found = cache.find(list.get());
    // The address alone could belong to a newer list built where a dead one lived.
    if (found != cache.end() && found->second.list.lock() == list) return found->second.matcher;
  }
  auto matcher = std::make_shared<const SecretMatcher>(*list);
  std::lock_guard guard(lock);
  std::erase_if(cache, [](const auto& entry) { return entry.second.list.expired(); });
  cache[list.get()] = Cached{list, matcher};
  return matcher;
}

}  // namespace corvane::secrets
