#include "pipeline/specialists/specialist_taxonomy.h"

namespace corvane::pipeline::specialists {

std::vector<SpecialistProfile> build_specialist_taxonomy() { return {}; }

}  // namespace corvane::pipeline::specialists
