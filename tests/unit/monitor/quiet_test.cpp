/*
 * Checks when alerts are held back, either by maintenance windows on the local clock or by a mute
 * that lives in a file. Every time handed to Quiet is chosen by the test, so no result depends on
 * when it runs. The mute file in the scratch directory is the state that successive Quiet objects
 * share: building another one on the same path plays the part of a restart.
 */
#include "monitor/quiet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/fixed_zone.h"
#include "support/scratch_test.h"

namespace corvane::monitor {
namespace {

using namespace std::chrono;

// Local times in a zone of the test's own: UTC+8 without daylight saving.
class QuietTest : public test::ScratchTest {
 protected:
  QuietTest() : ScratchTest("corvane-quiet") {}

  [[nodiscard]] std::string muteFile() const { return dir_ + "/mute"; }
  [[nodiscard]] std::string fileText() const {
    std::ifstream in(muteFile());
    // Reads unformatted, so the trailing newline the tests compare is kept.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // Quiet is built on it.
  void writeFile(const std::string& text) const { std::ofstream(muteFile()) << text; }

  // A POSIX zone states what to add to local time to reach UTC, so the minus sign means eight
  // hours ahead.
  test::FixedZone zone_{"CST-8"};
};

// Monday 2024-05-06 at hh:mm local time (UTC+8).
system_clock::time_point monday(int hour, int minute, int days = 0) {
  // sys_days is midnight UTC, hence the 8 taken off: monday(2, 59) is Sunday 18:59 UTC, which is
  // Monday 02:59 local.
  return sys_days(2024y / May / 6) + days * 24h + hours(hour - 8) + minutes(minute);
}

std::vector<config::MaintenanceWindow> windows(std::initializer_list<const char*> texts) {
  std::vector<config::MaintenanceWindow> out;
  for (const char* text : texts) out.push_back(config::parseMaintenanceWindow(text).value());
  return out;
}

TEST_F(QuietTest, MaintenanceWindowsFollowTheLocalClock) {
  // Windows include their start and exclude their end: 03:14:59 is quiet, 03:15 is not.
  const Quiet quiet(windows({"03:00-03:15", "Sun 23:30-24:00", "Mon 00:00-00:30"}), muteFile());
  const struct {
    system_clock::time_point when;
    const char* reason;  // nullptr: none
  } cases[] = {
      {monday(2, 59), nullptr},
      {monday(3, 0), "maintenance window \"03:00-03:15\""},
      {monday(3, 14) + 59s, "maintenance window \"03:00-03:15\""},
      {monday(3, 15), nullptr},
      {monday(3, 5, 3), "maintenance window \"03:00-03:15\""},  // every day
      {monday(23, 45), nullptr},                                // Monday night
      {monday(23, 45, -1), "maintenance window \"Sun 23:30-24:00\""},
      {monday(0, 10), "maintenance window \"Mon 00:00-00:30\""},
      {monday(0, 10, 1), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(clock::storageTimeText(c.when));
    const std::optional<std::string> reason = quiet.reason(c.when);
    // A null reason cannot be compared as text, so it gets its own branch.
    if (c.reason) {
      EXPECT_EQ(reason, c.reason);
    } else {
      EXPECT_EQ(reason, std::nullopt);
    }
  }
}

TEST_F(QuietTest, AMuteIsKeptOverARestartUntilItEnds) {
  const auto now = monday(12, 0);
  {
    // The window covers noon, so the reason checked below could have been either one.
    Quiet quiet(windows({"12:00-13:00"}), muteFile(), now);
    EXPECT_EQ(quiet.mutedUntil(now), std::nullopt);
    ASSERT_TRUE(quiet.mute(now + 2h + 500ms).ok());
    // A mute comes before a window, and ends at its whole second.
    EXPECT_EQ(quiet.reason(now), "muted until 2024-05-06 14:00:00");
    EXPECT_EQ(quiet.mutedUntil(now), now + 2h);
    EXPECT_EQ(quiet.reason(now + 2h), std::nullopt);
  }
  // 14:00 local is 06:00 UTC, stored as 1714975200.
  EXPECT_EQ(fileText(), std::to_string(system_clock::to_time_t(now + 2h)) + "\n");
  struct stat info {};
  ASSERT_EQ(stat(muteFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  lines_.clear();
  // Built without windows, so its reason can come from the file alone.
  Quiet restarted({}, muteFile(), now + 1h);
  EXPECT_EQ(restarted.reason(now + 1h), "muted until 2024-05-06 14:00:00");
  EXPECT_EQ(lines(),
            std::vector<std::string>{"[INFO] Alerts stay muted until 2024-05-06 14:00:00 (" +
                                     muteFile() + ")\n"});
  // The value tells whether a mute was ended: true here, false when repeated below.
  EXPECT_EQ(restarted.unmute(now + 1h).value(), true);
  EXPECT_FALSE(std::filesystem::exists(muteFile()));
  EXPECT_EQ(restarted.reason(now + 1h), std::nullopt);
  EXPECT_EQ(restarted.unmute(now + 1h).value(), false);

  // A mute that ran out while the process was down is forgotten, file and all.
  ASSERT_TRUE(restarted.mute(now + 2h).ok());
  const Quiet later({}, muteFile(), now + 3h);
  EXPECT_EQ(later.mutedUntil(now + 3h), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(muteFile()));
}

TEST_F(QuietTest, AFileThatHoldsNoMuteIsLoggedAndLeftAlone) {
  // Without its x, 1714996800 would be 20:00 local, a valid mute still ahead of noon; the last
  // number overflows 64 bits.
  for (const char* text : {"", "soon\n", "-5\n", "1714996800x", "99999999999999999999\n"}) {
    SCOPED_TRACE(text);
    writeFile(text);
    lines_.clear();
    const Quiet quiet({}, muteFile(), monday(12, 0));
    EXPECT_EQ(quiet.mutedUntil(monday(12, 0)), std::nullopt);
    EXPECT_EQ(lines(), std::vector<std::string>{"[ERROR] " + muteFile() +
                                                " holds no mute (the time it ends, in seconds "
                                                "since 1970), so alerts are not muted\n"});
    EXPECT_EQ(fileText(), text);
  }
}

TEST_F(QuietTest, AMuteThatCannotBeKeptIsNotSet) {
  Quiet quiet({}, dir_ + "/missing/mute", monday(12, 0));
  const Status failed = quiet.mute(monday(14, 0));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "cannot write " + dir_ + "/missing/mute.new: No such file or directory");
  // The failed write leaves no mute in memory either.
  EXPECT_EQ(quiet.mutedUntil(monday(12, 0)), std::nullopt);
}

}  // namespace
}  // namespace corvane::monitor
