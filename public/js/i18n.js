// Page texts in English and Chinese, chosen from the browser's preferred languages. The login
// page loads this module too, so it imports nothing.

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
    live: 'Live updates',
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
    noSamples: (seconds) =>
      `No samples stored yet. The first one arrives within ${seconds} seconds of Corvane starting.`,
    range: 'Range',
    ranges: {
      3600: '1 h',
      21600: '6 h',
      86400: '24 h',
      604800: '7 d',
      2592000: '30 d',
      7776000: '90 d',
      31536000: '1 y',
    },
    jump: 'Go to a date',
    playersLink: 'Players',
    playersTitle: 'Players',
    backToStatus: '← Server status',
    peakConcurrent: 'Peak online at once',
    activePlayers: 'Players seen',
    newPlayers: 'New players',
    topPlaytime: 'Most playtime',
    player: 'Player',
    playtime: 'Playtime',
    sessionsHeading: 'Sessions',
    sessionsOf: (name) => `Sessions of ${name}`,
    playerSummary: (first, last, playtime, n) =>
      `First seen ${first}, last seen ${last}; ${playtime} in ${n.toLocaleString('en')} sessions in this range.`,
    nobodyInRange: 'Nobody played in this range.',
    peakHours: (weeks) => `When people play: average players online by hour of the week (last ${weeks} weeks)`,
    weekdays: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'],
    offlineSince: (time, length) => `since ${time} (${length})`,
    offlineOver: (length) => `for over ${length}`,
    hoverNames: (time, names) => `${time}: ${names.length ? names.join(', ') : 'nobody online'}`,
    partial: 'loading…',
    none: 'none',
    unmonitored: 'No data',
    tpsLow: 'TPS low',
    tpsHigh: 'TPS high',
    mspt: 'MSPT',
    msptMax: 'MSPT slowest',
    msptUnit: 'ms',
    tpsBand: 'TPS low–high',
    playersPeak: 'Peak',
    playersAverage: 'Average',
    earlier: '← Earlier',
    later: 'Later →',
    now: 'Now',
    pan: 'Move through the history',
    chartHelp:
      'Drag the chart, or use the Left and Right arrow keys, to move through the history; End returns to now. Hover a point to see who was online.',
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
    msptChart: 'Milliseconds per tick (MSPT; above 50 the server lags)',
    playersChart: 'Players over time',
    offlineBand: 'Server offline',
    noSamplesGap: 'No data: nothing was monitored',
    clockNote: 'Times are the monitored host\u2019s clock.',
    clockZone: (zone) => `Times are the host's clock, ${zone}`,
    units: { s: ' s', m: ' min', h: ' h', d: ' d' },
    namesHidden: 'This server does not show player names.',
    hoverCount: (time, n) => `${time}: ${n.toLocaleString('en')} online`,
    logout: 'Log out',
    loginTitle: 'Log in',
    loginName: 'Name',
    loginPassword: 'Password',
    loginFailed: 'Wrong name or password.',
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
    live: '实时更新',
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
    noSamples: (seconds) => `尚无采样数据。Corvane 启动后 ${seconds} 秒内会记录第一条。`,
    range: '时间范围',
    ranges: {
      3600: '1 小时',
      21600: '6 小时',
      86400: '24 小时',
      604800: '7 天',
      2592000: '30 天',
      7776000: '90 天',
      31536000: '1 年',
    },
    jump: '跳到日期',
    playersLink: '玩家',
    playersTitle: '玩家',
    backToStatus: '← 服务器状态',
    peakConcurrent: '同时在线峰值',
    activePlayers: '出现过的玩家',
    newPlayers: '新玩家',
    topPlaytime: '游戏时长排行',
    player: '玩家',
    playtime: '游戏时长',
    sessionsHeading: '次数',
    sessionsOf: (name) => `${name} 的游戏记录`,
    playerSummary: (first, last, playtime, n) =>
      `首次出现 ${first}，最近出现 ${last}；此范围内共 ${n.toLocaleString('zh')} 次，${playtime}。`,
    nobodyInRange: '此范围内无人游戏。',
    peakHours: (weeks) => `玩家活跃时段：一周中每小时的平均在线人数（最近 ${weeks} 周）`,
    weekdays: ['周一', '周二', '周三', '周四', '周五', '周六', '周日'],
    offlineSince: (time, length) => `自 ${time} 起（${length}）`,
    offlineOver: (length) => `已超过 ${length}`,
    hoverNames: (time, names) => `${time}：${names.length ? names.join('、') : '无人在线'}`,
    partial: '加载中…',
    none: '无',
    unmonitored: '无数据',
    tpsLow: 'TPS 最低',
    tpsHigh: 'TPS 最高',
    mspt: 'MSPT',
    msptMax: 'MSPT 最慢',
    msptUnit: 'ms',
    tpsBand: 'TPS 最低–最高',
    playersPeak: '峰值',
    playersAverage: '平均',
    earlier: '← 更早',
    later: '更晚 →',
    now: '现在',
    pan: '浏览历史',
    chartHelp: '拖动图表，或使用左右方向键浏览历史；按 End 回到现在。悬停在数据点上可查看当时在线的玩家。',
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
    msptChart: '每 tick 毫秒数（MSPT，高于 50 即卡顿）',
    playersChart: '玩家数变化',
    offlineBand: '服务器离线',
    noSamplesGap: '无数据：未监控',
    clockNote: '时间为被监控主机的本地时钟。',
    clockZone: (zone) => `时间为主机的本地时钟，${zone}`,
    units: { s: ' 秒', m: ' 分钟', h: ' 小时', d: ' 天' },
    namesHidden: '此服务器不公开玩家名称。',
    hoverCount: (time, n) => `${time}：${n.toLocaleString('zh')} 人在线`,
    logout: '退出登录',
    loginTitle: '登录',
    loginName: '名称',
    loginPassword: '密码',
    loginFailed: '名称或密码错误。',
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

// A page's fixed texts come from its markup alone: data-text names an element's text (the
// <title> too), data-label its aria-label, and a range button's data-range its label; a view's
// own texts (`more`) beside the shared ones.
export function applyTexts(more = {}) {
  const text = (key) => more[key] ?? t[key];
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  for (const el of document.querySelectorAll('[data-text]')) el.textContent = text(el.dataset.text);
  for (const el of document.querySelectorAll('[data-label]')) el.setAttribute('aria-label', text(el.dataset.label));
  for (const button of document.querySelectorAll('[data-range]')) button.textContent = t.ranges[button.dataset.range];
}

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
