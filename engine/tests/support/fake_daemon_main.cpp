// The fake local model daemon as a program of its own, in llama mode: it answers "infer" with
// the engine's llama.cpp client over the models of the models directory (see
// model_answering_daemon.h), so an engine whose daemon road leads here runs real local
// inference. Generation follows the engine's own switches (`CORVANE_GRAMMAR`,
// `CORVANE_CONTEXT`, `CORVANE_THREADS`). Prints CORVANE_RUNTIME_DIR=… once it listens, then
// serves until interrupted.
//
//   corvane_fake_daemon --dir DIR [--install GGUF]
//
// --dir      the runtime directory: it listens at DIR/daemon.sock
// --install  first put GGUF in place of every built-in model row (builtin_model_store.h)

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <string_view>

#include "llm/llama/llama_cpp_client.h"
#include "support/builtin_model_store.h"
#include "support/fake_model_daemon.h"
#include "support/model_answering_daemon.h"

namespace {

int usage() {
  std::cerr << "usage: corvane_fake_daemon --dir DIR [--install GGUF]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string install;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--install" && i + 1 < argc) {
      install = argv[++i];
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();
  if (!install.empty()) {
    if (auto installed = corvane::testing::install_builtin_models(install); !installed) {
      std::cerr << "corvane_fake_daemon: " << installed.error().message() << '\n';
      return 1;
    }
  }

  // Block the stop signals before any thread starts, so only `sigwait` receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  corvane::testing::FakeModelDaemon daemon(dir);
  corvane::testing::answer_infer_with(daemon, corvane::llm::llama::new_local_engine());
  std::cout << "CORVANE_RUNTIME_DIR=" << dir << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  daemon.stop();
  return 0;
}
