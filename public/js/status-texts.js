// The texts of the status views (the server's state, the 90-day strip and the incidents list) and
// of the Players page's newer parts, in the page's language.
import { lang } from './i18n.js';

const TEXTS = {
  en: {
    lagging: 'Lagging',
    noTpsSource: 'This server offers no TPS reading, so there is no TPS chart and no low-TPS alert.',
    stripHeading: 'Last 90 days',
    stripDay: (date, uptime, count) =>
      `${date}: ${uptime} up, ${count === 1 ? '1 incident' : `${count.toLocaleString('en')} incidents`}`,
    stripNoData: (date) => `${date}: no data`,
    stripStart: '90 days ago',
    stripEnd: 'Today',
    stripFailed: (reason) => `Could not load the last 90 days (${reason}).`,
    incidentsHeading: 'Incidents in this window',
    noIncidents: 'No outages or lag in this window.',
    incidentsFailed: (reason) => `Could not load the incidents (${reason}).`,
    moreIncidents: (n) => `and ${n.toLocaleString('en')} more (choose a shorter range to see them)`,
    kinds: { offline: 'Offline', low_tps: 'Low TPS', lag: 'Lag' },
    ongoing: 'ongoing',
    worstTps: (value) => `lowest TPS ${value}`,
    whoWasOn: (names) => (names.length ? `online: ${names.join(', ')}` : 'nobody online'),
    howManyOn: (n) => (n ? `online: ${n.toLocaleString('en')}` : 'nobody online'),
    alerts: {
      sent: 'alert sent',
      maintenance: 'alert held back: maintenance window',
      mute: 'alert held back: muted',
      tuning: 'no alert: shorter than the alert delay',
      tuningOpen: 'alert not due yet',
      off: 'alert rule off',
      unknown: 'alert not recorded',
    },
    offlineFor: (length) => `offline ${length}`,
    playersTitleOf: (name) => `Players · ${name}`,
    sessionsShown: (n, total) =>
      `The timeline shows the newest ${n.toLocaleString('en')} of ${total.toLocaleString('en')} sessions.`,
    daysShown: (played, days, sessions) =>
      `Drawn per day: played on ${played.toLocaleString('en')} of ${days.toLocaleString('en')} days, in ${sessions.toLocaleString('en')} sessions.`,
    dayPlayed: (day, length, sessions) => `${day}: ${length} in ${sessions.toLocaleString('en')} sessions`,
    heatLegend: (most) => `Colour: average players online, from 0 to ${most}`,
    searchPlayer: 'Find a player by name',
  },
  zh: {
    lagging: '卡顿',
    noTpsSource: '此服务器不提供 TPS 读数，因此没有 TPS 图表，也没有低 TPS 告警。',
    stripHeading: '最近 90 天',
    stripDay: (date, uptime, count) => `${date}：在线 ${uptime}，${count.toLocaleString('zh')} 次事件`,
    stripNoData: (date) => `${date}：无数据`,
    stripStart: '90 天前',
    stripEnd: '今天',
    stripFailed: (reason) => `无法加载最近 90 天（${reason}）。`,
    incidentsHeading: '此时间段内的事件',
    noIncidents: '此时间段内没有离线或卡顿。',
    incidentsFailed: (reason) => `无法加载事件（${reason}）。`,
    moreIncidents: (n) => `另有 ${n.toLocaleString('zh')} 条（选择更短的范围可查看）`,
    kinds: { offline: '离线', low_tps: 'TPS 过低', lag: '卡顿' },
    ongoing: '仍在持续',
    worstTps: (value) => `最低 TPS ${value}`,
    whoWasOn: (names) => (names.length ? `在线：${names.join('、')}` : '无人在线'),
    howManyOn: (n) => (n ? `在线：${n.toLocaleString('zh')} 人` : '无人在线'),
    alerts: {
      sent: '已告警',
      maintenance: '告警已暂缓：维护时段',
      mute: '告警已暂缓：已静音',
      tuning: '未告警：短于告警延迟',
      tuningOpen: '尚未到告警时间',
      off: '告警规则已关闭',
      unknown: '告警情况未记录',
    },
    offlineFor: (length) => `离线 ${length}`,
    playersTitleOf: (name) => `玩家 · ${name}`,
    sessionsShown: (n, total) => `时间线显示最近的 ${n.toLocaleString('zh')} 次，共 ${total.toLocaleString('zh')} 次。`,
    daysShown: (played, days, sessions) =>
      `按天绘制：${days.toLocaleString('zh')} 天中有 ${played.toLocaleString('zh')} 天在线，共 ${sessions.toLocaleString('zh')} 次。`,
    dayPlayed: (day, length, sessions) => `${day}：${length}，${sessions.toLocaleString('zh')} 次`,
    heatLegend: (most) => `颜色：平均在线人数，从 0 到 ${most}`,
    searchPlayer: '按名字查找玩家',
  },
};

export const st = TEXTS[lang] ?? TEXTS.en;
