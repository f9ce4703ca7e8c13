// Holds the WebSocket to the history feed off the page's main thread, where its replies
// (a list of samples, or a range's buckets) are read into columns in transferable
// arrays, so the page never parses a reply itself.
//
// The feed answers commands in order but gives no answer at all to one it cannot
// serve, so only one command is in flight at a time; one that goes unanswered for too
// long ends the connection, which is the only way to be sure of what a later message
// answers.
import { parseSampleTime } from './walltime.js';
import { emptyColumns } from './samples.js';
import { rangeColumns } from './ranges.js';

const MAX_BACKOFF = 30_000;

// The connection's state. It is 'connecting' from connect() until the socket opens, then
// 'open' until it closes, then 'closed' until the retry, after 1 s, doubling per failed
// attempt up to MAX_BACKOFF; every change is posted to the page as a "status" message.
// Commands wait in `queue`; `current` is the one sent and not yet answered, whose `timer`
// ends the connection when it goes unanswered too long.
const link = { url: '', socket: null, current: null, queue: [], attempt: 0, timer: 0 };

self.onmessage = ({ data }) => {
  if (data.type === 'connect') {
    link.url = data.url;
    connect();
  } else if (data.type === 'send') {
    if (link.socket?.readyState !== WebSocket.OPEN) {
      fail(data, 'closed');
      return;
    }
    link.queue.push(data);
    pump();
  }
};

function connect() {
  self.postMessage({ type: 'status', state: 'connecting' });
  const socket = new WebSocket(link.url);
  link.socket = socket;
  socket.onopen = () => {
    link.attempt = 0;
    self.postMessage({ type: 'status', state: 'open' });
    pump();
  };
  socket.onmessage = (event) => answer(event.data);
  socket.onclose = dropped;
}

function dropped() {
  const { current, queue } = link;
  link.socket = null;
  clearTimeout(link.timer);
  if (current) fail(current, current.reason ?? 'closed');
  for (const request of queue) fail(request, 'closed');
  link.current = null;
  link.queue = [];
  const delay = Math.min(MAX_BACKOFF, 1000 * 2 ** link.attempt);
  link.attempt++;
  self.postMessage({ type: 'status', state: 'closed', retryAt: Date.now() + delay });
  setTimeout(connect, delay);
}

function pump() {
  const { socket } = link;
  if (link.current || !link.queue.length || socket?.readyState !== WebSocket.OPEN) return;
  const request = link.queue.shift();
  link.current = request;
  socket.send(request.command);
  link.timer = setTimeout(() => {
    request.reason = 'timeout';
    socket.close();
  }, request.timeout);
}

function answer(text) {
  const request = link.current;
  if (!request) return; // the feed never speaks unasked; nothing to match this to
  clearTimeout(link.timer);
  link.current = null;
  try {
    if (typeof text !== 'string') throw new Error('binary message');
    const reply = JSON.parse(text);
    // A range comes as its buckets' columns, a list of samples as the samples' columns.
    const page = request.kind === 'range' ? rangeColumns(reply) : toColumns(reply);
    const columns = request.kind === 'range' ? page.cols : page;
    self.postMessage(
      { type: 'reply', id: request.id, page },
      Object.values(columns).map((a) => a.buffer),
    );
  } catch (err) {
    fail(request, `unreadable reply: ${err.message}`);
  }
  pump();
}

function fail(request, reason) {
  self.postMessage({ type: 'error', id: request.id, reason });
}

function toColumns(reply) {
  if (reply === null || typeof reply !== 'object' || reply.code !== 200) throw new Error('no code 200');
  const rows = reply.data ?? [];
  if (!Array.isArray(rows)) throw new Error('"data" is not a list');
  const cols = emptyColumns(rows.length);
  rows.forEach((row, i) => {
    const t = parseSampleTime(row?.time);
    const counts = [row?.online_player, row?.max_player];
    // A TPS of null is a sample of a server that offers none: NaN in the column.
    const tpsKnown = Number.isFinite(row?.tps);
    if (
      Number.isNaN(t) ||
      typeof row.is_online !== 'boolean' ||
      !counts.every(Number.isFinite) ||
      !(tpsKnown || row.tps === null)
    ) {
      throw new Error(`sample ${i + 1} is malformed`);
    }
    cols.t[i] = t;
    cols.online[i] = row.is_online ? 1 : 0;
    cols.tps[i] = tpsKnown ? row.tps : NaN;
    [cols.players[i], cols.max[i]] = counts;
  });
  return cols;
}
