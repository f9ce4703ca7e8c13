#pragma once
// The simulated game world: players who join and leave, and a tick rate that now and then dips.
// It moves in steps of 5 simulated seconds, and the same seed always gives the same sequence.
// How a server words what the world shows depends on its kind (kinds.h).

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace gamesim {

// A number text as the "tps" answer may carry it: digits, optionally a point and more digits.
bool isTpsNumber(const std::string& text);

class World {
 public:
  World(uint64_t seed, int maxPlayers);

  // Moves the world on to the given step (steps already passed are not repeated).
  void advanceTo(int64_t step);

  [[nodiscard]] const std::vector<std::string>& online() const { return online_; }
  [[nodiscard]] int maxPlayers() const { return maxPlayers_; }

  // The TPS over the last 1, 5 and 15 minutes, to two decimals; the forced number when one is set.
  [[nodiscard]] std::array<double, 3> tpsAverages() const;
  // The TPS of the last step (5 simulated seconds); the forced number when one is set.
  [[nodiscard]] double lastTps() const;
  // The forced number text for all three averages, as given.
  [[nodiscard]] const std::optional<std::string>& forcedTps() const { return forcedTps_; }
  // The mean milliseconds per tick over the last minute: what a tick of the last minute's rate
  // takes, or, at the full rate, the time the work of the players on it takes.
  [[nodiscard]] double msPerTick() const;
  // The tick times of the last 5 s, 10 s and minute as Paper's "mspt" gives them: avg, min, max.
  struct TickWindow {
    double avg, min, max;
  };
  [[nodiscard]] std::array<TickWindow, 3> tickWindows() const;

  // A fixed number text for all three TPS averages, or none to go back to the simulated ones.
  void forceTps(std::optional<std::string> number);

  // Puts these players online in place of those there are.
  void setOnline(std::vector<std::string> names) { online_ = std::move(names); }

 private:
  void step();
  // What a tick takes at `tps`: a tick of that rate, or at the full rate the players' work.
  [[nodiscard]] double msAt(double tps) const;

  std::mt19937_64 rng_;
  int maxPlayers_;
  int64_t step_ = 0;
  std::vector<std::string> online_;
  std::deque<double> recentTps_;  // one value per step, newest first
  int dipStepsLeft_ = 0;
  double dipTps_ = 20;
  std::optional<std::string> forcedTps_;
};

}  // namespace gamesim
