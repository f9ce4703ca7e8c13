#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/clock.h"

namespace corvane::log {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Sink& sink() {
  static Sink s;
  return s;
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

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;  // Nowhere left to report a failing standard error.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void writeLine(std::string_view message) {
  std::string line = clock::formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard guard(lock());
  if (sink()) {
    sink()(line);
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
  std::lock_guard guard(lock());
  sink() = std::move(s);
}

}  // namespace corvane::log
