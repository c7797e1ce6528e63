#include "serve/boot/floor_prompt.h"

#include "roles/personas.h"

namespace corvane::serve::boot {

std::string build_floor_prompt() { return roles::assemble_system_prompt({roles::PersonaKind::Chat}).text; }

}  // namespace corvane::serve::boot
