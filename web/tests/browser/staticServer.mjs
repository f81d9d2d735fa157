// A small static server for the built page on 127.0.0.1. It answers like the desktop host does:
// files from dist/ by absolute path, the entry document for every unknown path, and HTML with a
// content security policy that lets only script files from the page's own origin run.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
  '.json': 'application/json',
};

export const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

async function load(root, urlPath) {
  const decoded = decodeURIComponent(urlPath.split(/[?#]/)[0]);
  const relative = normalize(decoded === '/' ? '/index.html' : decoded).replace(/^([/\\])+/, '');
  const full = join(root, relative);
  if (full !== root && !full.startsWith(root + sep)) return null;
  try {
    return { path: full, body: await readFile(full) };
  } catch {
    return null;
  }
}

/** Starts the server on a free port; resolves to { url, close }. */
export async function startStaticServer(root) {
  const server = createServer(async (req, res) => {
    const found = (await load(root, req.url ?? '/')) ?? (await load(root, '/index.html'));
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(found.path)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Content-Length': found.body.length, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = PAGE_POLICY;
    res.writeHead(200, headers).end(found.body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
