// The JSON query API: the server's description and one sample with its player names.
import { queryTime } from './walltime.js';

async function query(params) {
  const url = new URL('api/', document.baseURI);
  url.search = new URLSearchParams(params).toString();
  const response = await fetch(url, { cache: 'no-store' });
  const body = await response.text();
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${body.trim().slice(0, 200)}`);
  let reply;
  try {
    reply = JSON.parse(body);
  } catch {
    throw new Error(body.trim() ? 'the reply is not JSON' : 'empty reply');
  }
  if (reply?.code !== 200 || typeof reply.data !== 'object') throw new Error('unexpected reply');
  return reply.data;
}

const text = (value) => (typeof value === 'string' ? value : '');

export async function serverInfo() {
  const data = (await query({ type: 'server_info' })) ?? {};
  return {
    name: text(data.server_name),
    address: text(data.server_address),
    website: text(data.server_website),
    description: text(data.server_description),
  };
}

// The names in the sample stored at `wallSeconds`: the API answers with the first
// sample after the time it is given, and samples are whole seconds apart.
export async function playerNames(wallSeconds) {
  const data = await query({ type: 'detailed_info', time: queryTime(wallSeconds - 1) });
  const list = text(data?.player_list);
  return list ? list.split(',') : [];
}

// Only web addresses become links; anything else (a "javascript:" text included) is
// shown as plain text.
export function websiteUrl(value) {
  for (const candidate of value.includes('://') ? [value] : [value, `https://${value}`]) {
    try {
      const url = new URL(candidate);
      if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname) return url.href;
    } catch { /* not a URL */ }
  }
  return null;
}
