#pragma once
// The commands of the host's shell that talk to the running process over its control socket:
//   corvane mute <duration>   hold back the offline and low-TPS alerts for that long
//   corvane unmute            end the mute
//   corvane status            the server, the mute, the maintenance windows and the open alert
//   corvane forget <name>     take one player's name out of the stored history and sessions
// The client side runs them from the working directory of the running process; the process side
// answers them.

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "control/control_server.h"
#include "monitor/live_status.h"
#include "monitor/quiet.h"
#include "monitor/sampler.h"
#include "store/history_store.h"

namespace corvane::control {

// Runs `args` (the command and its arguments) against the process answering on `socketPath`,
// printing its answer on `out`, or what went wrong on `err`. Exit status 0 when it was done; 1
// when no process answers (no socket, a socket left by one that has ended, no answer in time) or
// it refused; 2 for words that are no such command or a duration that does not read.
int runControlCommand(const std::vector<std::string_view>& args, std::ostream& out,
                      std::ostream& err, const std::string& socketPath = kControlSocketPath);

// A duration such as "90s", "30m", "2h", "1d" or "1h30m": whole numbers, each with its unit.
// Nothing when it does not read, is 0, or is longer than the longest mute.
std::optional<std::chrono::seconds> parseMuteDuration(std::string_view text);

// What the process's answers read.
struct ControlTargets {
  monitor::Quiet& quiet;
  const monitor::SharedLiveStatus& liveStatus;
  const monitor::Sampler& sampler;
  store::Database* history = nullptr;  // what forget writes to; without it, forget is refused
};

// The process's answer to one request line at `now`: "ok" or "error", a line feed, then the text
// for the shell, each line ending in a line feed. Mutes and unmutes are logged.
std::string answerRequest(std::string_view request, const ControlTargets& targets,
                          clock::TimePoint now);

// The control socket of the running process, answering with answerRequest; `targets` must outlive
// it. A socket that cannot be opened is logged and the process goes on without one.
std::unique_ptr<ControlServer> startControl(const ControlTargets& targets,
                                            const std::string& socketPath = kControlSocketPath);

}  // namespace corvane::control
