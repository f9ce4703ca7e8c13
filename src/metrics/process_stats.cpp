#include "metrics/process_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::metrics {
namespace {

// Reads in a loop up to the end of the file, since one read may return only a part. A read error
// discards what was gathered, so the caller never parses a cut-off line.
std::optional<std::string> readSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return content;
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Runs of blanks yield no empty fields: " S 1  7\n" gives "S", "1" and "7". The views point into
// the given text, which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \n", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \n", start), text.size());
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// Seconds since the Unix epoch at which the system booted. The clocks are read rather than
// /proc/stat, which a service unit's ProcSubset=pid hides.
double bootTime() {
  timespec real{}, boot{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  // The nanosecond difference may be negative, and the sum still comes out right: 10.2 s less 4.7
  // s is 6 - 0.5 = 5.5.
  return static_cast<double>(real.tv_sec - boot.tv_sec) +
         static_cast<double>(real.tv_nsec - boot.tv_nsec) / 1e9;
}

// The descriptors open. Linux 6.2 and later give their count as the size of /proc/self/fd, which
// costs the same however many are open; earlier kernels give 0 there, and the folder is listed.
std::optional<double> openDescriptors() {
  struct stat folder {};
  if (::stat("/proc/self/fd", &folder) == 0 && folder.st_size > 0) {
    return static_cast<double>(folder.st_size);
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): readdir is safe on a stream no other thread reads.
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace

std::optional<ProcessStats> readProcessStats() {
  const std::optional<std::string> stat = readSmallFile("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold blanks; the fields after it are plain numbers.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> f = fields(std::string_view(*stat).substr(close + 1));
  // After the name: state is field 3 of proc(5), so field k is f[k - 3].
  if (f.size() < 22) return std::nullopt;
  const auto utime = number(f[14 - 3]), stime = number(f[15 - 3]);
  const auto start = number(f[22 - 3]), vsize = number(f[23 - 3]), rss = number(f[24 - 3]);
  const std::optional<double> fds = openDescriptors();
  if (!utime || !stime || !start || !vsize || !rss || !fds) return std::nullopt;

  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  ProcessStats s;
  // Both times are in clock ticks: at 100 a second, 250 and 50 give 3 seconds.
  s.cpuSeconds = (*utime + *stime) / ticks;
  // The resident size is given in pages, the virtual size already in bytes.
  s.residentBytes = *rss * static_cast<double>(::sysconf(_SC_PAGESIZE));
  s.virtualBytes = *vsize;
  // The start is counted in ticks from boot: 5000 at 100 a second is 50 seconds after it.
  s.startTimeSeconds = bootTime() + *start / ticks;
  s.openFds = *fds;
  s.maxFds = static_cast<double>(limit.rlim_cur);
  return s;
}

}  // namespace corvane::metrics
