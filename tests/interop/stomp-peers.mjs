// Published STOMP and SockJS clients from npm against kestrix-server's /api/ws/trading.
// Started by the interop runner with KX_SERVER_BASE (http://127.0.0.1:PORT) and
// KX_HOLD_SECONDS; prints one JSON line per event and "restart-wanted" when the runner
// should restart the server on the same port (it answers "restarted" on stdin).
// Exits 0 when every check held, 1 with the reason otherwise.

import { Client } from '@stomp/stompjs';
import SockJS from 'sockjs-client';
import readline from 'node:readline';
import { randomUUID } from 'node:crypto';

const base = process.env.KX_SERVER_BASE;
const holdMs = Number(process.env.KX_HOLD_SECONDS ?? 30) * 1000;
const market = 'KRW-BTC';
const chartTopic = `/sub/charts/${market}/1m`;

const report = (event, data = {}) => console.log(JSON.stringify({ event, ...data }));
const fail = (why) => {
    report('failed', { why });
    process.exit(1);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, test, timeoutMs) {
    const end = Date.now() + timeoutMs;
    while (!test()) {
        if (Date.now() > end) fail(`timed out waiting for ${what}`);
        await sleep(50);
    }
}
function check(cond, why) {
    if (!cond) fail(why);
}

// One client as the desktop uses it: SockJS transport, 10 s heart-beats both ways,
// subscriptions made again on every CONNECTED.
function peer(name, { headers = {}, onConnect = () => {}, onError } = {}) {
    const state = {
        connects: 0,
        closes: 0,
        heartbeatsIn: 0,
        heartbeatsOut: 0,
        heartbeatLost: 0,
        errors: [],
        connected: null,
    };
    const client = new Client({
        webSocketFactory: () => new SockJS(`${base}/api/ws/trading`),
        connectHeaders: headers,
        heartbeatIncoming: 10000,
        heartbeatOutgoing: 10000,
        reconnectDelay: 1000,
        debug: (line) => {
            if (line === '>>> PING') state.heartbeatsOut++;
        },
    });
    client.onHeartbeatReceived = () => state.heartbeatsIn++;
    client.onHeartbeatLost = () => state.heartbeatLost++;
    client.onConnect = (frame) => {
        state.connects++;
        state.connected = frame;
        report('connected', { peer: name, n: state.connects, headers: frame.headers });
        onConnect(client);
    };
    client.onWebSocketClose = () => state.closes++;
    client.onStompError = (frame) => {
        state.errors.push(frame);
        if (onError) onError(frame);
    };
    client.activate();
    return { client, state };
}

async function watchCandles() {
    const r = await fetch(`${base}/api/candles/watch?market=${encodeURIComponent(market)}&type=1m`, {
        method: 'POST',
    });
    check(r.status === 204, `watch request answered ${r.status}`);
}

const candles = []; // {receivedAt, connect, headers, body}
let candleConnects = 0;
const chart = peer('chart', {
    onConnect: (client) => {
        candleConnects++;
        const connect = candleConnects;
        // Two subscriptions to one destination: each gets its own copy.
        for (const id of ['c-1', 'c-2'])
            client.subscribe(
                chartTopic,
                (m) => candles.push({ receivedAt: Date.now(), connect, headers: m.headers, body: m.body }),
                { id },
            );
    },
});

const ownDevice = randomUUID();
const quiet = peer('quiet', {
    headers: { 'x-device-id': ownDevice },
    onConnect: (client) => {
        client.watchForReceipt('own-device', () => report('receipt', { peer: 'quiet' }));
        client.subscribe(`/sub/signals/device/${ownDevice}`, () => {}, { id: 'own', receipt: 'own-device' });
    },
});

await watchCandles();
await until('both peers connected', () => chart.state.connects === 1 && quiet.state.connects === 1, 15000);
const connected = chart.state.connected;
check(connected.headers.version === '1.2', `CONNECTED version ${connected.headers.version}`);
check(connected.headers['heart-beat'] === '10000,10000', `CONNECTED heart-beat ${connected.headers['heart-beat']}`);

// Someone else's signal topic: an ERROR frame for that session only.
const intruder = peer('intruder', {
    headers: { 'x-device-id': randomUUID() },
    onConnect: (client) =>
        client.subscribe(`/sub/signals/device/${ownDevice}`, () => {}, { id: 'theirs' }),
});
await until('the refusal', () => intruder.state.errors.length > 0, 10000);
check(intruder.state.errors[0].headers.message === 'access denied',
      `refusal message ${intruder.state.errors[0].headers.message}`);
await intruder.client.deactivate();

// Live candles, each on both subscriptions, with the headers a subscriber relies on.
await until('live candles', () => candles.filter((c) => c.headers.subscription === 'c-2').length >= 3, 20000);
for (const c of candles.slice(0, 6)) {
    check(c.headers.destination === chartTopic, `destination ${c.headers.destination}`);
    check(c.headers['content-type'].startsWith('application/json'), `content-type ${c.headers['content-type']}`);
    check(c.headers['message-id'], 'no message-id');
    const bar = JSON.parse(c.body);
    for (const f of ['time', 'open', 'high', 'low', 'close', 'volume'])
        check(typeof bar[f] === 'number' && Number.isFinite(bar[f]), `candle field ${f}: ${c.body}`);
    check(bar.time % 60 === 0, `candle time ${bar.time} is not a minute start`);
    check(bar.low <= Math.min(bar.open, bar.close) && bar.high >= Math.max(bar.open, bar.close), `candle ${c.body}`);
    check(!('signal' in bar), 'a signal field on a chart topic');
}
const ids = new Set(candles.map((c) => c.headers['message-id']));
check(ids.size === candles.length, 'message ids repeat');
report('candles', { count: candles.length });

// Heart-beats: the quiet session, which gets no messages at all, stays up for the hold.
const before = { ...quiet.state };
await sleep(holdMs);
check(quiet.state.closes === before.closes && quiet.state.connects === 1, 'the quiet session dropped');
check(quiet.state.heartbeatLost === 0, 'the client missed the server heart-beats');
const beatsIn = quiet.state.heartbeatsIn - before.heartbeatsIn;
const beatsOut = quiet.state.heartbeatsOut - before.heartbeatsOut;
const expected = Math.floor(holdMs / 10000) - 1;
check(beatsIn >= expected && beatsOut >= expected, `heart-beats in ${beatsIn}, out ${beatsOut} over ${holdMs} ms`);
report('held', { ms: holdMs, heartbeatsIn: beatsIn, heartbeatsOut: beatsOut });

// A server restart: both peers come back and the chart peer gets candles again.
const lines = readline.createInterface({ input: process.stdin });
const restarted = new Promise((resolve) => lines.on('line', (l) => l === 'restarted' && resolve()));
console.log('restart-wanted');
await restarted;
const back = Date.now();
await watchCandles();
await until('reconnection', () => chart.state.connects === 2 && quiet.state.connects === 2, 20000);
const reconnectMs = Date.now() - back;
await until('candles after the restart', () => candles.some((c) => c.connect === 2), 20000);
report('reconnected', { reconnectMs, firstCandleMs: candles.find((c) => c.connect === 2).receivedAt - back });

lines.close();
await Promise.all([chart.client.deactivate(), quiet.client.deactivate()]);
report('passed');
process.exit(0);
