#include "llm/relay/notice_channel.h"

namespace corvane::llm::relay {

runtime::Broadcast<std::string>& notice_channel() {
  // Never destroyed: publishers may run while the process exits.
  static auto* channel = new runtime::Broadcast<std::string>(kNoticeChannelCapacity);
  return *channel;
}

std::size_t publish_notice(std::string line) { return notice_channel().send(std::move(line)); }

}  // namespace corvane::llm::relay
