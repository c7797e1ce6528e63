#pragma once
// The `onnx_decode` case of llm_bench: the ONNX decoder's per-step cost against ONNX Runtime
// alone, on a generated decoder of realistic shape.

namespace corvane::bench {

// llm_bench onnx_decode --model DIR [--steps N] [--reps N]
// DIR holds model.onnx, config.json and tokenizer.json (scripts/bench.sh writes them with
// make_tiny_onnx.py --bench). After prompts of 16 and 512 tokens, times N one-token decode
// steps through `decode_step` (with the greedy pick) and N bare `Run` calls on the same
// session with tensors made here, interleaved rep by rep; reports steps per second of both
// and the overhead ratio. Also the time to the first streamed piece and the cost of
// re-decoding a 1,024-token reply as the generation loop does. The last line is one JSON object.
int run_onnx_decode_bench(int argc, char** argv);

}  // namespace corvane::bench
