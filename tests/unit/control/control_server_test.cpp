#include "control/control_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "control_fixture.h"

namespace corvane::control {
namespace {

using ControlServerTest = ControlFixture;

ControlServer::Handler echo() {
  return [](std::string_view request) { return "ok\n[" + std::string(request) + "]\n"; };
}

TEST_F(ControlServerTest, AnswersEachRequestLineOnceForTheOwnerOnly) {
  {
    Result<std::unique_ptr<ControlServer>> server = ControlServer::start(path(), echo());
    ASSERT_TRUE(server.ok()) << server.error().text();
    struct stat info {};
    ASSERT_EQ(::lstat(path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ask("status\n"), "ok\n[status]\n");
    EXPECT_EQ(ask("mute 60\nunmute\n"), "ok\n[mute 60]\n");  // one request a connection
    EXPECT_EQ(ask(std::string(300, 'x')), "");               // too long: no answer
    EXPECT_EQ(ask("status"), "");                            // closed before its line ended
  }
  // Gone with the server.
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ControlServerTest, APeerOfAnotherUserIsRefused) {
  const uid_t owner = ::geteuid() + 1;
  Result<std::unique_ptr<ControlServer>> server = ControlServer::start(path(), echo(), owner);
  ASSERT_TRUE(server.ok()) << server.error().text();
  EXPECT_EQ(ask("unmute\n"), refusal(owner));
  EXPECT_EQ(refusal(owner),
            "error\nrefused: this socket answers only the user that runs corvane "
            "(uid " +
                std::to_string(owner) + ")\n");
  EXPECT_EQ(lines(),
            std::vector<std::string>{"[WARN] Refused a connection to " + path() + " of uid " +
                                     std::to_string(::geteuid()) + ": only uid " +
                                     std::to_string(owner) + " is answered\n"});
}

TEST_F(ControlServerTest, WhatTheSocketPathHoldsAtTheStart) {
  // Left by a process that has ended: replaced.
  leaveStaleSocket();
  {
    Result<std::unique_ptr<ControlServer>> server = ControlServer::start(path(), echo());
    ASSERT_TRUE(server.ok()) << server.error().text();
    // Answered by a running process: left to it.
    const Result<std::unique_ptr<ControlServer>> second = ControlServer::start(path(), echo());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "another process answers on " + path());
    EXPECT_EQ(ask("status\n"), "ok\n[status]\n");
  }
  // Some other file: never removed.
  std::ofstream(path()) << "notes";
  const Result<std::unique_ptr<ControlServer>> server = ControlServer::start(path(), echo());
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.error().text(), path() + " exists and is no socket");
  EXPECT_TRUE(std::filesystem::is_regular_file(path()));

  const Result<std::unique_ptr<ControlServer>> tooLong =
      ControlServer::start(dir_ + "/" + std::string(120, 'a'), echo());
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().text(), "the socket path " + dir_ + "/" + std::string(120, 'a') +
                                        " is too long for a Unix socket");
}

}  // namespace
}  // namespace corvane::control
