#include "world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Two decimals, trailing zeros dropped down to one: 20.0, 19.98, 12.5.
std::string tpsNumber(double tps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", tps);
  std::string s = text;
  if (s.back() == '0') s.pop_back();
  return s;
}

// Green for a healthy rate, yellow for a slow one, red for a struggling one.
const char* colour(double tps) {
  if (tps >= 18) return "\u00a7a";
  if (tps >= 15) return "\u00a7e";
  return "\u00a7c";
}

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

std::string World::listText() const {
  std::string text = "There are " + std::to_string(online_.size()) + " of a max of " +
                     std::to_string(maxPlayers_) + " players online: ";
  for (size_t i = 0; i < online_.size(); ++i) {
    if (i > 0) text += ", ";
    text += online_[i];
  }
  return text;
}

std::string World::tpsText() const {
  std::string text = "\u00a76TPS from last 1m, 5m, 15m: ";
  const size_t spans[] = {kStepsIn1m, kStepsIn5m, kStepsIn15m};
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) text += ", ";
    if (forcedTps_) {
      text += colour(std::atof(forcedTps_->c_str())) + *forcedTps_;
      continue;
    }
    const size_t n = std::min(spans[i], recentTps_.size());
    const double mean = std::accumulate(recentTps_.begin(),
                                        recentTps_.begin() + static_cast<std::ptrdiff_t>(n), 0.0) /
                        static_cast<double>(n);
    const double rounded = std::round(mean * 100) / 100;
    text += colour(rounded) + tpsNumber(rounded);
  }
  return text;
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
