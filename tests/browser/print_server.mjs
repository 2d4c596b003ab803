// The print server under test: started from its binary on a loopback port,
// and asked for printer attributes with a hand-made IPP request.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Starts the server and waits (at most 5 s) until it accepts connections.
// `prefix` runs it through another program (e.g. setpriv for another user);
// `env` is added to this process's environment.
export async function startServer(binary, { port, args = [], prefix = [], env = {}, spoolDir } = {}) {
  const spool = spoolDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'qp-browser-spool-'));
  const argv = [
    ...prefix,
    binary,
    '-n',
    'localhost',
    '-p',
    String(port),
    '-d',
    spool,
    ...args,
    'Test Printer',
  ];
  const child = spawn(argv[0], argv.slice(1), {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, ...env },
  });
  let log = '';
  child.stderr.on('data', (data) => {
    log += data;
  });
  let exited = null;
  child.once('exit', (code, signal) => {
    exited = { code, signal };
  });

  const deadline = Date.now() + 5000;
  while (!(await canConnect(port))) {
    if (exited || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`server did not start (${JSON.stringify(exited)}):\n${log}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }

  return {
    port,
    log: () => log,
    async stop() {
      if (!exited) {
        const done = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await done;
      }
      if (!spoolDir) fs.rmSync(spool, { recursive: true, force: true });
    },
  };
}

function attribute(tag, name, value) {
  const nameBytes = Buffer.from(name, 'utf8');
  const valueBytes = Buffer.from(value, 'utf8');
  const head = Buffer.alloc(3);
  head.writeUInt8(tag, 0);
  head.writeUInt16BE(nameBytes.length, 1);
  const length = Buffer.alloc(2);
  length.writeUInt16BE(valueBytes.length, 0);
  return Buffer.concat([head, nameBytes, length, valueBytes]);
}

// An IPP/2.0 request: `operation` with the operation attributes after
// charset, language and printer-uri, each [tag, name, value or values].
export function encodeRequest(operation, printerUri, attributes = []) {
  const header = Buffer.alloc(9);
  header.writeUInt16BE(0x0200, 0);
  header.writeUInt16BE(operation, 2);
  header.writeUInt32BE(1, 4);
  header.writeUInt8(0x01, 8);
  const parts = [
    header,
    attribute(0x47, 'attributes-charset', 'utf-8'),
    attribute(0x48, 'attributes-natural-language', 'en'),
    attribute(0x45, 'printer-uri', printerUri),
  ];
  for (const [tag, name, value] of attributes) {
    const values = Array.isArray(value) ? value : [value];
    values.forEach((v, i) => parts.push(attribute(tag, i === 0 ? name : '', v)));
  }
  parts.push(Buffer.from([0x03]));
  return Buffer.concat(parts);
}

// The response's status and its attributes as name -> list of values.
// Integers and enums become numbers, out-of-band values null, everything
// else text; collections are skipped.
export function decodeResponse(body) {
  const result = { status: body.readUInt16BE(2), attributes: {} };
  let offset = 8;
  let current = null;
  let depth = 0;
  while (offset < body.length) {
    const tag = body.readUInt8(offset++);
    if (tag === 0x03) break;
    if (tag < 0x10) continue;
    const nameLength = body.readUInt16BE(offset);
    const name = body.toString('utf8', offset + 2, offset + 2 + nameLength);
    offset += 2 + nameLength;
    const valueLength = body.readUInt16BE(offset);
    const value = body.subarray(offset + 2, offset + 2 + valueLength);
    offset += 2 + valueLength;

    if (tag === 0x34) depth++;
    if (tag === 0x37) depth--;
    if (depth > 0 || tag === 0x37) continue;
    if (nameLength > 0) {
      current = name;
      result.attributes[current] = [];
    }
    if (!current) continue;
    let decoded;
    if (tag >= 0x10 && tag <= 0x1f) decoded = null;
    else if (tag === 0x21 || tag === 0x23) decoded = value.readInt32BE(0);
    else decoded = value.toString('utf8');
    result.attributes[current].push(decoded);
  }
  return result;
}

// Posts an encoded IPP request (and document bytes after it) and gives the
// decoded response.
export function ippRequest(port, body, { authorization } = {}) {
  const headers = { 'Content-Type': 'application/ipp', 'Content-Length': body.length };
  if (authorization) headers.Authorization = authorization;
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, path: '/ipp/print', method: 'POST', headers },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => {
          if (response.statusCode !== 200) reject(new Error(`HTTP ${response.statusCode}`));
          else resolve(decodeResponse(Buffer.concat(chunks)));
        });
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

// Sends Get-Printer-Attributes asking for `names` and gives the attributes.
export async function ippGetPrinterAttributes(port, names, options = {}) {
  const body = encodeRequest(0x000b, `ipp://localhost:${port}/ipp/print`, [
    [0x44, 'requested-attributes', names],
  ]);
  const decoded = await ippRequest(port, body, options);
  if (decoded.status !== 0) throw new Error(`IPP status ${decoded.status}`);
  return decoded.attributes;
}

// Print-Job with `document` (a Buffer) of type `format`.
export async function ippPrintJob(port, { user, jobName, format, document }, options = {}) {
  const body = encodeRequest(0x0002, `ipp://localhost:${port}/ipp/print`, [
    [0x42, 'requesting-user-name', user],
    [0x42, 'job-name', jobName],
    [0x49, 'document-format', format],
  ]);
  const decoded = await ippRequest(port, Buffer.concat([body, document]), options);
  if (decoded.status !== 0) throw new Error(`IPP status ${decoded.status}`);
  return decoded.attributes;
}
