// Connects the official pusher-js client to a fresh halvarn-devserver, authorises a private
// chat channel through the service with a bearer token and waits for "message.sent".
// Usage: node interop.js PATH_TO_HALVARN_DEVSERVER
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const Pusher = require('pusher-js');

const binary = process.argv[2];
const adminSecret = 'pusherjs-admin-' + process.pid;
const deadline = setTimeout(() => finish(1, 'timed out waiting for the event'), 30000);

const server = spawn(binary, ['--port', '0', '--admin-secret', adminSecret, '--pbkdf2-iterations', '1000'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
let pusher = null;
let finished = false;

function finish(code, message) {
  if (finished) return;  // stopping the server makes pending calls fail; the first verdict stands
  finished = true;
  clearTimeout(deadline);
  if (message) (code === 0 ? console.log : console.error)(message);
  if (pusher) pusher.disconnect();
  server.kill('SIGTERM');
  process.exitCode = code;
  setTimeout(() => process.exit(code), 200);
}

server.on('error', (e) => finish(1, 'cannot start the server: ' + e.message));
server.on('exit', (code) => { if (process.exitCode === undefined) finish(1, 'server exited early: ' + code); });

async function call(api, method, path, body, headers) {
  const res = await fetch(api + path, {
    method,
    headers: { 'Content-Type': 'application/json', Accept: 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path} -> ${res.status} ${JSON.stringify(json)}`);
  return json;
}

readline.createInterface({ input: server.stdout }).once('line', async (line) => {
  try {
    const api = /api=(\S+)/.exec(line)[1];
    const user = await call(api, 'POST', '/_admin/users', {
      email: 'pusher@test.halvarn', name: 'Пушер', password: 'pusher-password', access: true, issue_token: true,
    }, { 'X-Admin-Secret': adminSecret });
    const auth = { Authorization: 'Bearer ' + user.token };
    const room = (await call(api, 'POST', '/communication/rooms', {
      name: 'Интероп', topic: null, encryption_mode: 'server', max_members: 100, members_can_invite: false,
    }, auth)).data;
    const config = await call(api, 'GET', '/communication/realtime', undefined, auth);
    if (config.enabled !== true) throw new Error('realtime disabled');

    pusher = new Pusher(config.key, {
      cluster: 'local',
      wsHost: config.host,
      wsPort: config.port,
      forceTLS: config.scheme === 'wss',
      enabledTransports: ['ws'],
      disableStats: true,
      channelAuthorization: { endpoint: api + '/communication/broadcast/auth', transport: 'ajax', headers: auth },
    });
    const channelName = 'private-chat.room.' + room.public_id;
    const channel = pusher.subscribe(channelName);
    const text = 'привет из pusher-js';
    channel.bind('pusher:subscription_error', (status) => finish(1, 'subscription refused: ' + JSON.stringify(status)));
    channel.bind('pusher:subscription_succeeded', async () => {
      try {
        await call(api, 'POST', `/communication/rooms/${room.public_id}/messages`, { body: text }, auth);
      } catch (e) {
        finish(1, e.message);
      }
    });
    channel.bind('message.sent', (data) => {
      if (data && data.body === text && data.room_public_id === room.public_id) {
        finish(0, `pusher-js ${require('pusher-js/package.json').version} received message.sent on ${channelName}`);
      } else {
        finish(1, 'unexpected event data: ' + JSON.stringify(data));
      }
    });
  } catch (e) {
    finish(1, e.stack || String(e));
  }
});
