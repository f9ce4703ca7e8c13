#include "world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace gamesim {
namespace {

const char* const kNames[] = {
    "amber_fox",  "BlockSmith", "cobble_cat", "DeepMiner", "elytra_eli",  "FernGrove",
    "glowberry",  "HopperHal",  "iron_ivy",   "JungleJo",  "kelp_king",   "LapisLou",
    "moss_mara",  "NetherNed",  "oak_otto",   "PrismPia",  "quartz_quin", "RedstoneRo",
    "shulker_sy", "TuffTessa",  "umber_ula",  "VineVic",   "warden_wes",  "XPXander",
};

constexpr size_t kStepsIn1m = 12, kStepsIn5m = 60, kStepsIn15m = 180;

}  // namespace

World::World(uint64_t seed, int maxPlayers) : rng_(seed), maxPlayers_(maxPlayers) {
  online_.push_back(kNames[0]);
  online_.push_back(kNames[1]);
  recentTps_.push_back(20);
}

void World::advanceTo(int64_t step) {
  while (step_ < step) this->step();
}

void World::step() {
  ++step_;
  // Now and then a player joins or leaves.
  const uint64_t roll = rng_() % 100;
  if (roll < 15 && static_cast<int>(online_.size()) < maxPlayers_) {
    std::vector<std::string> away;
    for (const char* name : kNames) {
      if (std::find(online_.begin(), online_.end(), name) == online_.end()) away.push_back(name);
    }
    if (!away.empty()) online_.push_back(away[rng_() % away.size()]);
  } else if (roll < 27 && !online_.empty()) {
    online_.erase(online_.begin() + static_cast<std::ptrdiff_t>(rng_() % online_.size()));
  }
  // Now and then the tick rate dips for a while, deeper with more players.
  double tps = 20;
  if (dipStepsLeft_ > 0) {
    --dipStepsLeft_;
    tps = dipTps_;
  } else if (rng_() % 1000 < 15) {  // about one dip in every five simulated minutes
    dipStepsLeft_ = 3 + static_cast<int>(rng_() % 10);
    dipTps_ =
        8 + static_cast<double>(rng_() % 1100) / 100 - 0.1 * static_cast<double>(online_.size());
    dipTps_ = std::clamp(dipTps_, 1.0, 19.99);
    tps = dipTps_;
  } else {
    tps = 20 - static_cast<double>(rng_() % 8) / 100;
  }
  recentTps_.push_front(tps);
  if (recentTps_.size() > kStepsIn15m) recentTps_.pop_back();
}

std::array<double, 3> World::tpsAverages() const {
  if (forcedTps_) {
    const double forced = std::atof(forcedTps_->c_str());
    return {forced, forced, forced};
  }
  std::array<double, 3> averages{};
  const size_t spans[] = {kStepsIn1m, kStepsIn5m, kStepsIn15m};
  for (size_t i = 0; i < 3; ++i) {
    const size_t n = std::min(spans[i], recentTps_.size());
    const double mean = std::accumulate(recentTps_.begin(),
                                        recentTps_.begin() + static_cast<std::ptrdiff_t>(n), 0.0) /
                        static_cast<double>(n);
    averages[i] = std::round(mean * 100) / 100;
  }
  return averages;
}

double World::lastTps() const {
  return forcedTps_ ? std::atof(forcedTps_->c_str()) : recentTps_.front();
}

double World::msAt(double tps) const {
  if (tps <= 0) return 60000;  // a server that stands still: one tick in a minute at most
  if (tps < 20) return 1000 / tps;
  return 6 + 0.75 * static_cast<double>(online_.size());
}

double World::msPerTick() const { return msAt(tpsAverages()[0]); }

std::array<World::TickWindow, 3> World::tickWindows() const {
  const size_t steps[] = {1, 2, kStepsIn1m};  // 5 s, 10 s, 1 min
  std::array<TickWindow, 3> windows{};
  for (size_t i = 0; i < windows.size(); ++i) {
    const size_t n = std::min(steps[i], recentTps_.size());
    const double tps =
        forcedTps_ ? lastTps()
                   : std::accumulate(recentTps_.begin(),
                                     recentTps_.begin() + static_cast<std::ptrdiff_t>(n), 0.0) /
                         static_cast<double>(n);
    const double avg = msAt(tps);
    windows[i] = {avg, avg * 0.8, avg * 1.6};  // a tick now and then takes longer
  }
  return windows;
}

void World::forceTps(std::optional<std::string> number) { forcedTps_ = std::move(number); }

bool isTpsNumber(const std::string& text) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

}  // namespace gamesim
