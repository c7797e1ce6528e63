#pragma once
// The `tokenizer` case of llm_bench: encode and decode throughput of the platform tokenizer.

namespace corvane::bench {

// llm_bench tokenizer --fixtures DIR --text FILE [--reps N]
// Writes a 1 MB mixed text to FILE when it does not exist (so that the JavaScript peer of
// scripts/bench.sh reads the same text), then times encoding it with the byte-level BPE and
// WordPiece fixtures of DIR and decoding the ids back. The last line is one JSON object.
int run_tokenizer_bench(int argc, char** argv);

}  // namespace corvane::bench
