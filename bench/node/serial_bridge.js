// The comparison for the serial path: a small Node bridge that opens the
// same pseudo-terminal with npm serialport and sends each chunk it reads, as
// a text message, to the page connected over npm ws; each message of the page
// is written to the port with a line feed, at once.
//
//   node serial_bridge.js DEVICE PORT
'use strict';
const { SerialPort } = require('serialport');
const { WebSocketServer } = require('ws');

const [device, port] = process.argv.slice(2);
let page = null;
let listening = false;
let open = false;
const ready = () => { if (listening && open) console.log('ready'); };

const server = new WebSocketServer({ host: '127.0.0.1', port: Number(port) }, () => { listening = true; ready(); });
server.on('connection', (ws) => {
  page = ws;
  ws.on('close', () => { if (page === ws) page = null; });
  ws.on('message', (data) => { serial.write(data.toString() + '\n'); });
});

const serial = new SerialPort({ path: device, baudRate: 115200 }, (error) => {
  if (error) { console.error(error.message); process.exit(1); }
  open = true;
  ready();
});
serial.on('data', (chunk) => { if (page) page.send(chunk.toString('latin1')); });
