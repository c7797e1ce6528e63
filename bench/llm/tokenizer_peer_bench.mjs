// The JavaScript peer's side of llm_bench's tokenizer case: the same fixtures, the same text,
// encode and decode timed inside Node.js (loading excluded), best of REPS runs.
// Usage: node tokenizer_peer_bench.mjs PEER_PACKAGE_DIR FIXTURE_DIR TEXT_FILE [REPS]
// The last line is one JSON object in the engine's shape.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const [peerDir, fixtureDir, textFile, repsArg] = process.argv.slice(2);
const reps = Math.max(1, Number(repsArg ?? 5));
const require = createRequire(import.meta.url);
const { Tokenizer } = require(join(peerDir, "dist", "tokenizers.cjs"));
const text = readFileSync(textFile, "utf8");
const megabytes = Buffer.byteLength(text, "utf8") / 1e6;

const result = {};
for (const name of ["byte_level_bpe", "word_piece"]) {
  const tokenizer = new Tokenizer(JSON.parse(readFileSync(join(fixtureDir, `${name}.json`), "utf8")), {});
  let encode = 0;
  let ids = [];
  for (let rep = 0; rep < reps; ++rep) {
    const start = process.hrtime.bigint();
    ids = tokenizer.encode(text, { add_special_tokens: false }).ids;
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    encode = Math.max(encode, megabytes / seconds);
  }
  let decode = 0;
  for (let rep = 0; rep < reps; ++rep) {
    const start = process.hrtime.bigint();
    const decoded = tokenizer.decode(ids, { skip_special_tokens: false, clean_up_tokenization_spaces: false });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    decode = Math.max(decode, Buffer.byteLength(decoded, "utf8") / 1e6 / seconds);
  }
  console.log(`peer ${name}: ${ids.length} tokens, encode ${encode.toFixed(2)} MB/s, decode ${decode.toFixed(2)} MB/s`);
  result[name] = { tokens: ids.length, encode_mb_s: encode, decode_mb_s: decode };
}
console.log(JSON.stringify(result));
