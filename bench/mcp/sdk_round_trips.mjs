// The MCP SDK's own client doing what bench/mcp/mcp_bench.cpp does, for comparison: "echo"
// round trips over stdio (server-everything) and over HTTP (the stateless peer), printing
// one line per transport with the mean time of a round trip.
//
//   node sdk_round_trips.mjs NODE_MODULES_DIR HTTP_URL [ROUNDS]

import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, httpUrl, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 2000);
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', file)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');

async function measure(name, transport) {
  const client = new Client({ name: 'sdk-bench', version: '1.0.0' });
  await client.connect(transport);
  for (let i = 0; i < 50; i++) await client.callTool({ name: 'echo', arguments: { message: 'warm' } });
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) await client.callTool({ name: 'echo', arguments: { message: `m${i}` } });
  const ms = Number(process.hrtime.bigint() - start) / 1e6 / rounds;
  console.log(`sdk ${name} echo round trip: ${ms.toFixed(3)} ms`);
  await client.close();
}

await measure('stdio', new StdioClientTransport({
  command: process.execPath,
  args: [path.join(modules, '@modelcontextprotocol/server-everything/dist/index.js'), 'stdio'],
  stderr: 'ignore',
}));
await measure('http', new StreamableHTTPClientTransport(new URL(httpUrl)));
