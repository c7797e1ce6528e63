// Verifying roles packs: `verify_minisign` over a 4 MiB pack, prehashed ("ED") and pure
// ("Ed"), beside Debian's `minisign -V` on the same file and signature (its process start
// included, as a caller of the program would pay it); and the whole `verify_roles_pack` of a
// 2000-role pack. The keys and signatures are made by `minisign` when the benchmark starts.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "platform/process.h"
#include "roles/catalog/minisign_check.h"
#include "roles/catalog/roles_pack.h"
#include "sample_roles.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane;

constexpr std::size_t kPackBytes = 4 * 1024 * 1024;
constexpr std::size_t kPackRoles = 2000;

// True only if the process could be run and exited with 0, so a missing program and a failed
// command look the same to callers.
bool run(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.environment = platform::current_environment();
  auto result = platform::run_process(spec);
  return result && result->exit_code == 0;
}

// Binary mode keeps the bytes exact, which signatures depend on. A file that can't be opened gives
// an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so a program started afterwards sees
// the whole file.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A key pair, a 4 MiB pack signed both ways and a 2000-role pack, under a temporary root
// removed at exit.
class Fixture {
 public:
  static Fixture& instance() {
    static Fixture fixture;
    return fixture;
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  // Set only by the constructor's last step. Any earlier return leaves it false, and the
  // benchmarks then skip instead of using half-made data.
  bool ready = false;
  std::string public_key, key_id;
  std::string large, large_ed_sig, large_legacy_sig;
  std::string roles_pack, roles_pack_sig;

 private:
  Fixture() {
    char pattern[] = "/tmp/corvane-pack-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    const auto pub = root_ / "key.pub";
    const auto key = root_ / "key";
    // -W makes a key without a password; otherwise minisign would ask for one here and at each
    // signing.
    if (!run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", key.string()})) return;
    const std::string pub_text = read_file(pub);
    // The first line of the key file is a comment; the base64 key is the second, taken from after
    // the first newline up to the next.
    const std::size_t start = pub_text.find('\n') + 1;
    auto blob = base64_decode(pub_text.substr(start, pub_text.find('\n', start) - start));
    // The 42 bytes are a 2-byte algorithm mark, the 8-byte key id and the 32-byte Ed25519 key,
    // which the two substr calls below separate.
    if (!blob || blob->size() != 42) return;
    key_id = blob->substr(2, 8);
    public_key = blob->substr(10);

    large.resize(kPackBytes);
    // Repeatable letters: 7 and 26 share no factor, so all 26 appear in turn, starting a, h, o, v,
    // c (i = 4: 28 % 26 = 2).
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7) % 26);
    write_file(root_ / "large", large);
    // Signs the same file twice, prehashed by default and pure with -l. The signature names differ
    // only in case, so the file system must distinguish case or the second would overwrite the
    // first.
    if (!run({"minisign", "-S", "-s", key.string(), "-m", (root_ / "large").string(), "-x",
              (root_ / "large.ED").string()}) ||
        !run({"minisign", "-S", "-l", "-s", key.string(), "-m", (root_ / "large").string(), "-x",
              (root_ / "large.Ed").string()})) {
      return;
    }
    large_ed_sig = read_file(root_ / "large.ED");
    large_legacy_sig = read_file(root_ / "large.Ed");

    nlohmann::ordered_json pack = {
        {"schemaVersion", 1}, {"product", "roles"}, {"packVersion", "1.0.0"}, {"minCli", "0.0.1"}};
    pack["roles"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < kPackRoles; ++i) {
      // Parsed back from text so that the role goes in as an object and not as a quoted string;
      // ordered_json keeps its keys in the order they were written.
      pack["roles"].push_back(nlohmann::ordered_json::parse(roles::canonical_role_json(bench::sample_role(i))));
    }
    roles_pack = pack.dump();
    // The signature covers these exact bytes, so the file and the string kept for verification
    // must come from the same dump.
    write_file(root_ / "pack.json", roles_pack);
    // Without -x, minisign puts the signature beside the file with ".minisig" added, the name read
    // next.
    if (!run({"minisign", "-S", "-s", key.string(), "-m", (root_ / "pack.json").string()})) return;
    roles_pack_sig = read_file(root_ / "pack.json.minisig");
    ready = true;
  }
};

void BM_VerifyMinisign(benchmark::State& state) {
  auto& f = Fixture::instance();
  if (!f.ready) return state.SkipWithError("minisign could not make the fixture");
  // Argument 0 picks the prehashed signature and 1 the pure one, matching the label below.
  const std::string& signature = state.range(0) ? f.large_legacy_sig : f.large_ed_sig;
  for (auto _ : state) {
    // A result that tests true means the check failed, the reverse of run().
    if (roles::verify_minisign(f.large, signature, f.public_key, f.key_id)) state.SkipWithError("did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.large.size()));
  state.SetLabel(state.range(0) ? "Ed (pure)" : "ED (prehashed)");
}
BENCHMARK(BM_VerifyMinisign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MinisignProgramVerify(benchmark::State& state) {
  auto& f = Fixture::instance();
  if (!f.ready) return state.SkipWithError("minisign could not make the fixture");
  const auto signature = f.root_ / (state.range(0) ? "large.Ed" : "large.ED");
  for (auto _ : state) {
    // Each pass starts a process that reads the key, the pack and the signature from files,
    // whereas the benchmark above works on strings in memory.
    if (!run({"minisign", "-V", "-q", "-p", (f.root_ / "key.pub").string(), "-m", (f.root_ / "large").string(), "-x",
              signature.string()})) {
      state.SkipWithError("minisign -V failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.large.size()));
  state.SetLabel(state.range(0) ? "Ed (pure)" : "ED (prehashed)");
}
BENCHMARK(BM_MinisignProgramVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VerifyRolesPack2000(benchmark::State& state) {
  auto& f = Fixture::instance();
  if (!f.ready) return state.SkipWithError("minisign could not make the fixture");
  // Computed once before the loop, so making the expected checksum is not part of the measured
  // time.
  const std::string checksum = roles::roles_pack_digest(f.roles_pack);
  for (auto _ : state) {
    auto pack = roles::verify_roles_pack(f.roles_pack, f.roles_pack_sig, checksum, roles::kRolesEngineVersion,
                                         f.public_key, f.key_id);
    // The count check makes sure that the time stands for a pack read in full, with all 2000
    // roles.
    if (!pack || pack->roles.size() != kPackRoles) state.SkipWithError("pack did not verify");
    benchmark::DoNotOptimize(pack);
  }
  state.SetLabel(std::to_string(f.roles_pack.size()) + " bytes");
}
BENCHMARK(BM_VerifyRolesPack2000)->Unit(benchmark::kMillisecond);

}  // namespace
