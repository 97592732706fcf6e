// Serves a folder on 127.0.0.1 and drives headless Chromium over its DevTools protocol, with
// node's own http and WebSocket: the page's tests need no package beyond node and chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.wasm': 'application/wasm',
};

// Serves the files of `root` (and `extra`, a map of URL path to file) until close().
export function serve(root, extra = {}) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    let file = extra[path];
    if (!file) {
      file = normalize(join(root, path));
      if (file !== root && !file.startsWith(root + sep)) file = null;
    }
    try {
      if (!file || !statSync(file).isFile()) throw new Error('none');
      response.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise(resolve => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

function chromiumPath() {
  return process.env.KES_CHROMIUM || 'chromium';
}

// Starts headless Chromium on a fresh profile and connects to it.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'kes-chromium-'));
  const flags = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`,
    '--remote-debugging-port=0', 'about:blank',
  ];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const child = spawn(chromiumPath(), flags, { stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('chromium did not start: ' + text)), 30000);
    child.stderr.on('data', data => {
      text += data;
      const match = /DevTools listening on (ws:\S+)/.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('error', error => { clearTimeout(timer); reject(error); });
    child.on('exit', code => { clearTimeout(timer); reject(new Error(`chromium exited (${code}): ${text}`)); });
  });
  const socket = new WebSocket(endpoint);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('cannot reach chromium at ' + endpoint));
  });
  let nextId = 1;
  const replies = new Map();
  socket.onmessage = event => {
    const message = JSON.parse(event.data);
    const reply = message.id && replies.get(message.id);
    if (!reply) return;
    replies.delete(message.id);
    if (message.error) reply.reject(new Error(message.error.message));
    else reply.resolve(message.result);
  };
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    replies.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params, sessionId }));
  });
  return {
    // Opens `url` in a new tab; the tab evaluates expressions in the page.
    async open(url) {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      await send('Page.enable', {}, sessionId);
      await send('Page.navigate', { url }, sessionId);
      return {
        // One DevTools command in the tab.
        command: (method, params = {}) => send(method, params, sessionId),
        async evaluate(expression) {
          const { result, exceptionDetails } = await send(
            'Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
          if (exceptionDetails) throw new Error(exceptionDetails.text + ' ' + JSON.stringify(exceptionDetails.exception));
          return result.value;
        },
        // Waits until `expression` is truthy in the page and returns its value.
        async waitFor(expression, seconds) {
          const deadline = Date.now() + seconds * 1000;
          for (;;) {
            const value = await this.evaluate(expression).catch(() => undefined);
            if (value) return value;
            if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
            await new Promise(resolve => setTimeout(resolve, 100));
          }
        },
        close: () => send('Target.closeTarget', { targetId }),
      };
    },
    async close() {
      await send('Browser.close').catch(() => {});
      socket.close();
      await new Promise(resolve => { if (child.exitCode !== null) resolve(); else child.on('exit', resolve); });
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
