// The page's side of the history feed: one promise per command, and the connection
// state as events ("status": detail { state, retryAt }). The socket itself lives in
// feed-worker.js.
import { queryTime } from './walltime.js';

// A live poll is small, and so is a range: at most 2000 buckets.
const POLL_TIMEOUT = 15_000;

export class FeedError extends Error {
  constructor(reason) {
    super(reason);
    this.reason = reason; // "closed", "timeout" or "unreadable reply: ..."
  }
}

export class Feed extends EventTarget {
  constructor(url) {
    super();
    this.state = 'connecting';
    this.retryAt = 0;
    this.pending = new Map();
    this.nextId = 1;
    this.worker = new Worker(new URL('./feed-worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.postMessage({ type: 'connect', url: String(url) });
  }

  get open() {
    return this.state === 'open';
  }

  later(wallSeconds, timeout = POLL_TIMEOUT) {
    return this.request(`later than ${queryTime(wallSeconds)}`, timeout);
  }

  earlier(wallSeconds) {
    return this.request(`earlier than ${queryTime(wallSeconds)}`, POLL_TIMEOUT);
  }

  // The buckets of [from, to) in at most `points` of them (see ranges.js).
  range(from, to, points) {
    return this.request(`range ${queryTime(from)} ${queryTime(to)} ${points}`, POLL_TIMEOUT, 'range');
  }

  request(command, timeout, kind = 'samples') {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ type: 'send', id, command, timeout, kind });
    });
  }

  receive(msg) {
    if (msg.type === 'status') {
      this.state = msg.state;
      this.retryAt = msg.retryAt ?? 0;
      this.dispatchEvent(new CustomEvent('status', { detail: msg }));
      return;
    }
    const waiter = this.pending.get(msg.id);
    if (!waiter) return;
    this.pending.delete(msg.id);
    if (msg.type === 'reply') waiter.resolve(msg.page);
    else waiter.reject(new FeedError(msg.reason));
  }
}
