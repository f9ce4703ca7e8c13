// Page texts in English and Chinese, chosen from the browser's preferred languages.

const TEXTS = {
  en: {
    title: 'Server status',
    unnamed: 'Game server',
    skipToCharts: 'Skip to the charts',
    copy: 'Copy',
    copied: 'Copied',
    copyFailed: 'Press Ctrl+C to copy',
    copyAddress: 'Copy the server address',
    website: 'Website',
    infoFailed: (reason) => `Could not load the server's description (${reason}).`,
    live: 'Live',
    connecting: 'Connecting…',
    lost: (s) => `Connection lost, retrying in ${s} s`,
    lostNote: 'Connection to Corvane lost: figures below may be out of date.',
    status: 'Status',
    time: 'Time',
    online: 'Online',
    offline: 'Offline',
    noData: 'No data',
    tps: 'TPS',
    players: 'Players',
    capacity: 'Capacity',
    playersOnline: 'Players online',
    noPlayers: 'Nobody is online.',
    serverOffline: 'The server is not reachable.',
    namesFailed: (reason) => `Player names unavailable (${reason}).`,
    lastSample: 'Last sample',
    ago: (text) => `${text} ago`,
    justNow: 'just now',
    noSamples: 'No samples stored yet. The first one arrives within 10 seconds of Corvane starting.',
    range: 'Range',
    ranges: { 3600: '1 h', 21600: '6 h', 86400: '24 h', 604800: '7 d' },
    earlier: 'Earlier',
    later: 'Later',
    now: 'Now',
    pan: 'Move through the history',
    chartHelp: 'Drag the chart, or use the Left and Right arrow keys, to move through the history; End returns to now.',
    loadingEarlier: 'Loading earlier samples…',
    loadingRange: 'Loading…',
    historyStart: 'Start of the stored history.',
    loadFailed: (reason) => `Could not load samples (${reason}).`,
    reasons: { closed: 'connection lost', timeout: 'no answer in time' },
    uptime: 'Uptime',
    avgTps: 'Average TPS',
    minTps: 'Lowest TPS',
    peakPlayers: 'Peak players',
    samples: (n) => `${n.toLocaleString('en')} samples`,
    tpsChart: 'TPS over time',
    playersChart: 'Players over time',
    offlineBand: 'Server offline',
    noSamplesGap: 'A gap: no samples',
    clockNote: 'Times are the monitored host\u2019s clock.',
    units: { s: ' s', m: ' min', h: ' h', d: ' d' },
  },
  zh: {
    title: '服务器状态',
    unnamed: '游戏服务器',
    skipToCharts: '跳到图表',
    copy: '复制',
    copied: '已复制',
    copyFailed: '请按 Ctrl+C 复制',
    copyAddress: '复制服务器地址',
    website: '网站',
    infoFailed: (reason) => `无法加载服务器介绍（${reason}）。`,
    live: '实时',
    connecting: '正在连接…',
    lost: (s) => `连接已断开，${s} 秒后重试`,
    lostNote: '与 Corvane 的连接已断开：下方数据可能不是最新的。',
    status: '状态',
    time: '时间',
    online: '在线',
    offline: '离线',
    noData: '无数据',
    tps: 'TPS',
    players: '玩家',
    capacity: '上限',
    playersOnline: '在线玩家',
    noPlayers: '当前没有玩家在线。',
    serverOffline: '服务器无法连接。',
    namesFailed: (reason) => `无法获取玩家名单（${reason}）。`,
    lastSample: '最新采样',
    ago: (text) => `${text}前`,
    justNow: '刚刚',
    noSamples: '尚无采样数据。Corvane 启动后 10 秒内会记录第一条。',
    range: '时间范围',
    ranges: { 3600: '1 小时', 21600: '6 小时', 86400: '24 小时', 604800: '7 天' },
    earlier: '更早',
    later: '更晚',
    now: '现在',
    pan: '浏览历史',
    chartHelp: '拖动图表，或使用左右方向键浏览历史；按 End 回到现在。',
    loadingEarlier: '正在加载更早的数据…',
    loadingRange: '正在加载…',
    historyStart: '已到最早的记录。',
    loadFailed: (reason) => `无法加载数据（${reason}）。`,
    reasons: { closed: '连接已断开', timeout: '等待应答超时' },
    uptime: '在线率',
    avgTps: '平均 TPS',
    minTps: '最低 TPS',
    peakPlayers: '玩家峰值',
    samples: (n) => `${n.toLocaleString('zh')} 个采样`,
    tpsChart: 'TPS 变化',
    playersChart: '玩家数变化',
    offlineBand: '服务器离线',
    noSamplesGap: '空白：无采样',
    clockNote: '时间为被监控主机的本地时钟。',
    units: { s: ' 秒', m: ' 分钟', h: ' 小时', d: ' 天' },
  },
};

export function pickLanguage(preferred) {
  for (const tag of preferred) {
    const base = String(tag).toLowerCase().split('-')[0];
    if (base in TEXTS) return base;
  }
  return 'en';
}

export const lang = pickLanguage(navigator.languages?.length ? navigator.languages : [navigator.language ?? 'en']);
export const t = TEXTS[lang];

// "12 s", "5 min", "3 h", "2 d": the largest whole unit, which is all a glance needs.
export function duration(seconds) {
  const u = t.units;
  const s = Math.max(0, Math.floor(seconds));
  const [n, unit] = s < 60 ? [s, u.s] : s < 3600 ? [s / 60, u.m] : s < 86400 ? [s / 3600, u.h] : [s / 86400, u.d];
  return `${Math.floor(n)}${unit}`;
}

export function number(value, digits) {
  return Number.isFinite(value)
    ? value.toLocaleString(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits })
    : '—';
}
