// A stateless MCP server over HTTP, built on the MCP SDK's own StreamableHTTPServerTransport
// without sessions: each POST gets a fresh server and transport, as the SDK shows for stateless
// use. It offers one tool, "echo", and answers as JSON or as an event stream.
//
//   node stateless_http_peer.mjs NODE_MODULES_DIR json|sse
//
// Listens on 127.0.0.1 at a free port and prints "listening {port}" once it serves.

import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, mode] = process.argv.slice(2);
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', file)).href);
const { Server } = await sdk('server/index.js');
const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = await sdk('types.js');

function newServer() {
  const server = new Server({ name: 'stateless-peer', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [{
      name: 'echo',
      description: 'Echoes back the message',
      inputSchema: { type: 'object', properties: { message: { type: 'string' } }, required: ['message'] },
    }],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    if (request.params.name !== 'echo') {
      return { content: [{ type: 'text', text: `unknown tool ${request.params.name}` }], isError: true };
    }
    return { content: [{ type: 'text', text: `Echo: ${request.params.arguments?.message}` }] };
  });
  return server;
}

const listener = http.createServer(async (req, res) => {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  let body;
  try {
    body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  } catch {
    res.writeHead(400).end('not JSON');
    return;
  }
  const server = newServer();
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: undefined,
    enableJsonResponse: mode === 'json',
  });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});

listener.keepAliveTimeout = 60_000;
listener.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${listener.address().port}\n`);
});
