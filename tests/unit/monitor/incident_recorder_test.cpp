#include "monitor/incident_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixed_zone.h"

namespace corvane::monitor {
namespace {

constexpr int64_t kStart = 1766322000;  // where every timeline begins, runs 10 s apart

// An incident as "kind start-end seconds worst players[names] alert", times in seconds after
// the timeline's start ("-" for none).
std::string describe(const store::Incident& i) {
  std::ostringstream out;
  const auto opt = [&out](const auto& value, int64_t base) {
    if (value) {
      out << *value - base;
    } else {
      out << '-';
    }
  };
  out << i.kind << ' ' << i.start - kStart << '-';
  opt(i.end, kStart);
  out << ' ';
  opt(i.seconds, 0);
  out << ' ';
  opt(i.worstTps, 0);
  out << ' ' << i.players << '[' << i.playerList << "] " << i.alert;
  return out.str();
}

// A token's alert mark, taken off it: "!" sent the alert, "~w" and "~m" held it back.
struct AlertMark {
  Alert sent = Alert::None;
  Alert held = Alert::None;
  bool mute = false;
};

AlertMark takeAlertMark(std::string& token, Alert own) {
  AlertMark mark;
  if (token.ends_with("!")) {
    mark.sent = own;
    token.pop_back();
  } else if (token.ends_with("~w") || token.ends_with("~m")) {
    mark.held = own;
    mark.mute = token.ends_with("~m");
    token.resize(token.size() - 2);
  }
  return mark;
}

// The live status a token (its alert mark taken off) stands for at `now`; `lastAnswer` carries
// the last answer from run to run.
LiveStatus statusOf(std::string token, bool offline, clock::TimePoint now,
                    std::optional<clock::TimePoint>& lastAnswer) {
  LiveStatus status;
  status.isOnline = token != "off";
  status.answered = status.isOnline && token != "up";
  if (const size_t at = token.find('@'); at != std::string::npos) {
    std::stringstream names(token.substr(at + 1));
    for (std::string name; std::getline(names, name, ',');) status.playerList.push_back(name);
    token.resize(at);
  } else if (status.answered) {
    status.playerList = {""};  // an empty server's list
  }
  status.onlinePlayer =
      static_cast<int64_t>(std::count_if(status.playerList.begin(), status.playerList.end(),
                                         [](const std::string& n) { return !n.empty(); }));
  if (token == "-") {
    status.tpsState = TpsState::Unknown;
  } else if (!offline && status.answered) {
    status.tps = std::stod(token);
    status.tpsState = TpsState::Reading;
  }
  if (status.answered && token != "silent") lastAnswer = now;
  status.lastAnswer = lastAnswer;
  return status;
}

// A timeline of runs, each a token: a TPS reading ("20"), "-" online without a TPS source,
// "off" offline, "silent" online but quiet too long, "up" online and not yet answered; "@a,b" adds
// who is online; a suffix "!" says this run sent the alert of its condition, "~w" and "~m" that a
// maintenance window or a mute held it back. Gives the incidents as stored, then those still open
// (marked "open").
std::vector<std::string> record(const std::vector<std::string>& runs,
                                const config::EnabledTypeConfig& rules) {
  IncidentRecorder recorder(rules);
  std::map<int64_t, store::Incident> stored;
  int64_t nextId = 1;
  std::optional<clock::TimePoint> lastAnswer;
  for (size_t i = 0; i < runs.size(); ++i) {
    std::string token = runs[i];
    const clock::TimePoint now =
        std::chrono::system_clock::from_time_t(kStart) + std::chrono::seconds(10 * i);
    const bool offline = token.starts_with("off") || token.starts_with("silent");
    const AlertMark mark = takeAlertMark(token, offline ? Alert::Offline : Alert::LowTps);
    const LiveStatus status = statusOf(token, offline, now, lastAnswer);
    recorder.observe({.now = now,
                      .status = status,
                      .offline = offline,
                      .sent = {mark.sent},
                      .held = {mark.held},
                      .heldByMute = mark.mute});
    recorder.flush([&](store::Incident& incident) {
      if (incident.id == 0) incident.id = nextId++;
      stored[incident.id] = incident;
      return Status();
    });
  }
  std::vector<std::string> out;
  for (const auto& [id, incident] : stored) {
    if (incident.end) out.push_back(describe(incident));
  }
  for (const store::Incident& incident : recorder.open()) out.push_back(describe(incident) + " open");
  return out;
}

config::EnabledTypeConfig bothRules() {
  config::EnabledTypeConfig rules;
  rules.Offline = true;
  rules.LowTps.Enabled = true;
  rules.LowTps.Threshold = 15;
  rules.LowTps.RecoverAt = 17;
  return rules;
}

TEST(IncidentRecorder, EpisodesOverTimelinesOfRuns) {
  test::FixedZone zone("UTC0");
  config::EnabledTypeConfig rulesOff;
  rulesOff.Offline = false;
  rulesOff.LowTps.Enabled = false;
  struct Case {
    const char* name;
    std::vector<std::string> runs;
    std::vector<std::string> incidents;
    config::EnabledTypeConfig rules = bothRules();
  };
  const Case cases[] = {
      {"an outage runs from the last answer to the first answer after it, with who was on",
       {"20@a,b", "off!", "off", "20@a"},
       {"offline 0-30 30 - 2[a,b] sent"}},
      {"an outage whose alert was not yet due",
       {"20", "off", "20"},
       {"offline 0-20 20 - 0[] tuning"}},
      {"a server that logs in but does not answer is still down",
       {"20", "off", "up", "20"},
       {"offline 0-30 30 - 0[] tuning"}},
      {"a silent server is down from its last answer",
       {"20@a", "silent", "silent", "20@a"},
       {"offline 0-30 30 - 1[a] tuning"}},
      {"a dip keeps its worst reading and who was on at its start, and ends at recoverAt",
       {"20@a", "14@a,b", "12@a,b,c!", "16@a", "17@a"},
       {"low_tps 10-40 30 12 2[a,b] sent"}},
      {"an outage ends a dip, and each is an incident of its own",
       {"14", "off", "20"},
       {"low_tps 0-10 10 14 0[] tuning", "offline 0-20 20 - 0[] tuning"}},
      {"held back by a maintenance window",
       {"20", "off~w", "20"},
       {"offline 0-20 20 - 0[] maintenance"}},
      {"held back by a mute", {"20", "14~m", "20"}, {"low_tps 10-20 10 14 0[] mute"}},
      {"an alert held back and sent once the quiet time is over",
       {"20", "off~w", "off~m", "off!", "20"},
       {"offline 0-40 40 - 0[] sent"}},
      {"with the rules off, outages still count, and dips below 15 TPS",
       {"20", "off", "20", "14", "15"},
       {"offline 0-20 20 - 0[] off", "low_tps 30-40 10 14 0[] off"},
       rulesOff},
      {"a server without a TPS source has no dips", {"-", "-", "-"}, {}},
      {"an episode still going is open", {"20", "off", "off"}, {"offline 0-- - - 0[] tuning open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record(c.runs, c.rules), c.incidents);
  }
}

// A store that fails keeps the incidents for the next flush; what did not change is not stored
// again.
TEST(IncidentRecorder, StoresEachChangeOnceAndRetriesAFailedOne) {
  test::FixedZone zone("UTC0");
  IncidentRecorder recorder(bothRules());
  LiveStatus status;
  const auto at = [](int s) {
    return std::chrono::system_clock::from_time_t(kStart) + std::chrono::seconds(s);
  };
  std::vector<std::string> saves;
  bool failing = false;
  const auto save = [&](store::Incident& incident) -> Status {
    if (failing) return Error("database is locked");
    saves.push_back(describe(incident));
    return Status();
  };
  recorder.observe({.now = at(0), .status = status, .offline = true});
  recorder.flush(save);
  recorder.observe({.now = at(10), .status = status, .offline = true});
  recorder.flush(save);
  EXPECT_EQ(saves, std::vector<std::string>{"offline 0-- - - 0[] tuning"});
  status.isOnline = status.answered = true;
  status.lastAnswer = at(20);
  failing = true;
  recorder.observe({.now = at(20), .status = status, .offline = false});
  recorder.flush(save);
  failing = false;
  recorder.flush(save);
  EXPECT_EQ(saves, (std::vector<std::string>{"offline 0-- - - 0[] tuning",
                                             "offline 0-20 20 - 0[] tuning"}));
  EXPECT_TRUE(recorder.open().empty());
}

}  // namespace
}  // namespace corvane::monitor
