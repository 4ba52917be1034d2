// The comparison for the tool relay: a small Node bridge that, on a
// "compile" message from the page, runs the same stand-in tool, sends each
// output line base64-encoded as one text message, then "Compile Failed!"
// (the stand-in leaves no HEX file), as the code connection does.
//
//   node relay_bridge.js WORKDIR PORT
'use strict';
const { spawn } = require('child_process');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const [workdir, port] = process.argv.slice(2);
const b64 = (text) => Buffer.from(text, 'latin1').toString('base64');

const server = new WebSocketServer({ host: '127.0.0.1', port: Number(port) }, () => console.log('ready'));
server.on('connection', (ws) => {
  ws.on('message', (data) => {
    if (JSON.parse(data.toString()).cmd !== 'compile') return;
    const tool = spawn('arduino/arduino-builder', [], { cwd: workdir, stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = readline.createInterface({ input: tool.stdout, crlfDelay: Infinity });
    lines.on('line', (line) => ws.send(b64(line)));
    lines.on('close', () => ws.send(b64('Compile Failed!')));
  });
});
