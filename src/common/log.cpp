#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/unique_fd.h"

namespace corvane::log {
namespace {

// Where lines go, and its lock: every line is written whole before the next.
struct Output {
  Mutex mutex;
  Sink sink GUARDED_BY(mutex);
};

Output& output() {
  static Output o;
  return o;
}

std::atomic<Level>& level() {
  static std::atomic<Level> l{Level::Debug};
  return l;
}

bool leftOut(std::string_view message) {
  const Level now = level().load(std::memory_order_relaxed);
  if (now == Level::Debug) return false;
  if (message.starts_with("[DEBUG] ")) return true;
  return now == Level::Error && (message.starts_with("[INFO] ") || message.starts_with("[WARN] "));
}

void writeLine(std::string_view message) {
  std::string line = clock::formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  Output& out = output();
  MutexLock guard(out.mutex);
  if (out.sink) {
    out.sink(line);
  } else {
    writeAll(STDERR_FILENO, line);
  }
}

}  // namespace

void setLevel(Level l) { level().store(l, std::memory_order_relaxed); }

void print(std::string_view message) {
  if (!leftOut(message)) writeLine(message);
}

void fatal(std::string_view message) {
  writeLine(message);
  std::_Exit(1);
}

void setSink(Sink s) {
  Output& out = output();
  MutexLock guard(out.mutex);
  out.sink = std::move(s);
}

}  // namespace corvane::log
