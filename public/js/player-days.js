// One player's timeline day by day, for ranges too long to draw session by session: every day
// of the range, those without play included, from the server's per-day totals.

const DAY = 86400;

// Above this range the Players page draws the timeline per day.
export const DAILY_ABOVE = 7 * DAY;

// Every day that [from, to) touches, oldest first, as { day, playtime, sessions } with `days`
// (the reply's days with play, day = its midnight in wall-clock seconds) filled in.
export function timelineDays(days, from, to) {
  const byDay = new Map(days.map((d) => [d.day, d]));
  const out = [];
  for (let day = from - (((from % DAY) + DAY) % DAY); day < to; day += DAY) {
    out.push(byDay.get(day) ?? { day, playtime: 0, sessions: 0 });
  }
  return out;
}
