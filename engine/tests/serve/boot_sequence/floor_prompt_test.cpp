// The floor prompt of served turns: the chat persona composed with nothing added.

#include "serve/boot/agent_phase.h"

#include <gtest/gtest.h>

#include "roles/prompts/persona_texts.h"
#include "roles/prompts/personas.h"

namespace corvane::serve::boot {
namespace {

TEST(ServeBootFloorPrompt, IsTheChatPersonasAssembledText) {
  const std::string prompt = build_floor_prompt();
  EXPECT_EQ(prompt, roles::assemble_system_prompt({roles::PersonaKind::Chat}).text);
  EXPECT_TRUE(prompt.starts_with(std::string(roles::persona_floor_block(roles::PersonaKind::Chat)) +
                                 "\n\n# Corvane Chat Agent\n"))
      << prompt.substr(0, 200);
}

}  // namespace
}  // namespace corvane::serve::boot
