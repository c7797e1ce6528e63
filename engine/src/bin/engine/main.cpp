#include <string>
#include <vector>

#include "cli/command_line.h"
#include "llm/in_process.h"
#include "llm/local_runtimes.h"

int main(int argc, char** argv) {
  // The in-process runtimes the daemon and the refusing clients list; each list gets a new
  // local engine and a new ONNX session cache, so nothing is loaded until a model is asked for.
  corvane::llm::install_model_runtime_factory(corvane::llm::local_model_runtimes);
  std::vector<std::string> args(argv + 1, argv + argc);
  corvane::cli::blank_flag_values_in_place(argc, argv, "--key");
  return corvane::cli::run_command_line(args);
}
