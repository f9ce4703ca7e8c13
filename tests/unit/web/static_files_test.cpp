#include "web/static_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/http_test_server.h"

namespace corvane::web {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::RawResponse;

// Every file and folder of the fixture carries this modification time.
constexpr time_t kModified = 1704164645;  // 2024-01-02 03:04:05 UTC
const std::string kLastModified = "Tue, 02 Jan 2024 03:04:05 GMT";
const std::string kEarlier = "Tue, 02 Jan 2024 03:04:04 GMT";
const std::string kHundred = [] {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "0123456789";
  return text;
}();
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s;

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A served folder beside a file outside it:
//   root/ index.html site.css .env README image blob hundred.txt empty.txt odd|name
//         link -> ../outside.txt
//         docs/index.html   list/{b.txt, "a dir"/, "c:d"/, .hidden, <x>&'".txt}
fs::path makeTempFolder() {
  char pattern[] = "/tmp/corvane-static-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
}

// A served folder beside a file outside it:
//   root/ index.html site.css .env README image blob hundred.txt empty.txt odd|name
//         link -> ../outside.txt
//         docs/index.html   list/{b.txt, "a dir"/, "c:d"/, .hidden, <x>&'".txt}
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base_.empty());
    fs::create_directories(root_ / "docs");
    fs::create_directories(root_ / "list" / "a dir");
    fs::create_directories(root_ / "list" / "c:d");
    writeFile(root_ / "index.html", "<h1>home</h1>\n");
    writeFile(root_ / "site.css", "body{}\n");
    writeFile(root_ / ".env", "KEY=1\n");
    writeFile(root_ / "README", "plain text\n");
    writeFile(root_ / "image", kPng + "rest");
    writeFile(root_ / "blob", "\x00\x01\x02junk"s);
    writeFile(root_ / "hundred.txt", kHundred);
    writeFile(root_ / "empty.txt", "");
    writeFile(root_ / "odd|name", "odd\n");
    writeFile(root_ / "docs" / "index.html", "<p>docs</p>\n");
    writeFile(root_ / "list" / "b.txt", "b");
    writeFile(root_ / "list" / ".hidden", "h");
    writeFile(root_ / "list" / "<x>&'\".txt", "x");
    writeFile(base_ / "outside.txt", "outside\n");
    fs::create_symlink("../outside.txt", root_ / "link");
    for (const auto& entry : fs::recursive_directory_iterator(base_)) touch(entry.path());
    touch(root_);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  static void touch(const fs::path& path) {
    const timespec times[2] = {{kModified, 0}, {kModified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  // Sends `requestLine` ("GET /x") with `headers` (each ending in CRLF) and reads the answer.
  RawResponse send(const std::string& requestLine, const std::string& headers = "") {
    const std::string request = requestLine + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
    auto response = test::exchange(server_.port(), request, requestLine.starts_with("HEAD "));
    EXPECT_TRUE(response.ok()) << requestLine << ": " << (response ? "" : response.error().text());
    return response ? response.value() : RawResponse{};
  }

  const fs::path base_ = makeTempFolder();
  const fs::path root_ = base_ / "root";
  test::HttpTestServer server_{indexHandlerFor(root_.string())};
};

using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;
const std::optional<std::string> kAbsent;

struct Exchange {
  std::string requestLine;
  std::string headers;  // extra request header lines, each ending in CRLF
  int status;
  std::optional<std::string> body;  // not checked when nothing
  Expected expected;                // a header's value, or kAbsent when it must not be there
};

const char* const kHtml = "text/html; charset=utf-8";
const char* const kText = "text/plain; charset=utf-8";

std::string error(const std::string& text) { return text + "\n"; }

TEST_F(StaticFilesTest, AnswersEachRequestAsItsRulesSay) {
  const std::string listing =
      "<!doctype html>\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<pre>\n"
      "<a href=\".hidden\">.hidden</a>\n"
      "<a href=\"%3Cx%3E%26%27%22.txt\">&lt;x&gt;&amp;&#39;&#34;.txt</a>\n"
      "<a href=\"a%20dir/\">a dir/</a>\n"
      "<a href=\"b.txt\">b.txt</a>\n"
      "<a href=\"c%3Ad/\">c:d/</a>\n"
      "</pre>\n";
  const std::string ims = "If-Modified-Since: " + kLastModified + "\r\n";
  const Exchange exchanges[] = {
      // The root's index page, folders, redirects.
      {"GET /",
       "",
       200,
       "<h1>home</h1>\n",
       {{"Content-Type", kHtml},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", kLastModified},
        {"Content-Length", "14"}}},
      {"GET /index.html", "", 301, "", {{"Location", "./"}}},
      {"GET /index.html?x=1&y", "", 301, "", {{"Location", "./?x=1&y"}}},
      {"GET /docs", "", 301, "", {{"Location", "docs/"}}},
      {"GET /docs?x=1", "", 301, "", {{"Location", "docs/?x=1"}}},
      {"GET /docs/", "", 200, "<p>docs</p>\n", {{"Content-Type", kHtml}}},
      {"GET /docs/index.html", "", 301, "", {{"Location", "./"}}},
      {"GET /list/c:d", "", 301, "", {{"Location", "c%3Ad/"}}},
      {"GET /list/", "", 200, listing, {{"Content-Type", kHtml}, {"Last-Modified", kLastModified}}},
      {"GET /list/", ims, 304, "", {{"Content-Type", kAbsent}}},
      {"GET /list/", "If-Modified-Since: " + kEarlier + "\r\n", 200, listing, {}},
      // Files and their types.
      {"GET /site.css", "", 200, "body{}\n", {{"Content-Type", "text/css; charset=utf-8"}}},
      {"GET /site.css/", "", 200, "body{}\n", {}},
      {"GET /README", "", 200, "plain text\n", {{"Content-Type", kText}}},
      {"GET /image", "", 200, kPng + "rest", {{"Content-Type", "image/png"}}},
      {"GET /blob", "", 200, std::nullopt, {{"Content-Type", "application/octet-stream"}}},
      {"GET /hundred.txt", "", 200, kHundred, {{"Content-Type", kText}}},
      {"GET /.env", "", 200, "KEY=1\n", {}},
      {"GET /link", "", 200, "outside\n", {}},
      {"GET /odd|name", "", 200, "odd\n", {}},
      {"GET /odd%7Cname", "", 200, "odd\n", {}},
      {"GET /empty.txt", "", 200, "", {{"Content-Length", "0"}}},
      {"HEAD /hundred.txt", "", 200, "", {{"Content-Length", "100"}, {"Content-Type", kText}}},
      {"POST /hundred.txt", "", 200, kHundred, {}},
      // Refusals.
      {"GET /site.css/x", "", 404, error("404 page not found"), {}},
      {"GET /missing", "", 404, error("404 page not found"), {}},
      {"GET /%2e%2e/config.yml", "", 400, error("invalid URL path"), {}},
      {"GET /docs/%2E%2E%2Fx", "", 400, error("invalid URL path"), {}},
      {"GET /x%5C..%5Cy", "", 400, error("invalid URL path"), {}},
      {"GET /x\\..\\y", "", 400, error("invalid URL path"), {}},
      {"GET /a%zzb", "", 400, error("invalid URL path"), {}},
      {"GET /a%00b", "", 500, error("500 Internal Server Error"), {}},
      {"GET /" + std::string(300, 'a'), "", 500, error("500 Internal Server Error"), {}},
      {"GET /" +
           [] {
             std::string deep;
             for (int i = 0; i < 2100; ++i) deep += "a/";
             return deep;
           }(),
       "",
       500,
       error("500 Internal Server Error"),
       {}},
      // Ranges.
      {"GET /hundred.txt",
       "Range: bytes=0-0\r\n",
       206,
       "0",
       {{"Content-Range", "bytes 0-0/100"}, {"Content-Length", "1"}, {"Accept-Ranges", "bytes"}}},
      {"GET /hundred.txt",
       "Range: bytes=-3\r\n",
       206,
       "789",
       {{"Content-Range", "bytes 97-99/100"}}},
      {"GET /hundred.txt",
       "Range: bytes=95-500\r\n",
       206,
       "56789",
       {{"Content-Range", "bytes 95-99/100"}}},
      {"GET /hundred.txt",
       "Range: bytes=500-\r\n",
       416,
       error("invalid range: failed to overlap"),
       {{"Content-Range", "bytes */100"}}},
      {"GET /hundred.txt",
       "Range: bytes=5-1\r\n",
       416,
       error("invalid range"),
       {{"Content-Range", kAbsent}}},
      {"GET /hundred.txt", "Range: bytes=0-60,50-99\r\n", 200, kHundred, {}},
      {"GET /empty.txt", "Range: bytes=0-\r\n", 200, "", {}},
      {"HEAD /hundred.txt",
       "Range: bytes=10-19\r\n",
       206,
       "",
       {{"Content-Length", "10"}, {"Content-Range", "bytes 10-19/100"}}},
      {"POST /hundred.txt", "Range: bytes=0-1\r\n", 206, "01", {}},
      // Conditional requests.
      {"GET /hundred.txt",
       ims,
       304,
       "",
       {{"Last-Modified", kLastModified},
        {"Content-Type", kAbsent},
        {"Content-Length", kAbsent},
        {"Accept-Ranges", kAbsent}}},
      {"HEAD /hundred.txt", ims, 304, "", {}},
      {"GET /hundred.txt", "If-Modified-Since: " + kEarlier + "\r\n", 200, kHundred, {}},
      {"GET /hundred.txt", "If-Modified-Since: yesterday\r\n", 200, kHundred, {}},
      {"POST /hundred.txt", ims, 200, kHundred, {}},
      {"GET /hundred.txt", "If-None-Match: *\r\n", 304, "", {}},
      {"POST /hundred.txt", "If-None-Match: *\r\n", 412, "", {{"Last-Modified", kLastModified}}},
      {"GET /hundred.txt", "If-None-Match: \"a\"\r\n" + ims, 200, kHundred, {}},
      {"GET /hundred.txt", "If-Match: \"a\"\r\n", 412, "", {}},
      {"GET /hundred.txt",
       "If-Match: *\r\nIf-Unmodified-Since: " + kEarlier + "\r\n",
       200,
       kHundred,
       {}},
      {"GET /hundred.txt", "If-Unmodified-Since: " + kEarlier + "\r\n", 412, "", {}},
      {"GET /hundred.txt", "If-Unmodified-Since: " + kLastModified + "\r\n", 200, kHundred, {}},
      {"GET /hundred.txt", "If-Range: " + kLastModified + "\r\nRange: bytes=0-0\r\n", 206, "0", {}},
      {"GET /hundred.txt", "If-Range: " + kEarlier + "\r\nRange: bytes=0-0\r\n", 200, kHundred, {}},
      {"GET /hundred.txt", "If-Range: \"a\"\r\nRange: bytes=0-0\r\n", 200, kHundred, {}},
      {"POST /hundred.txt", "If-Range: " + kEarlier + "\r\nRange: bytes=0-0\r\n", 206, "0", {}},
  };
  for (const Exchange& x : exchanges) {
    SCOPED_TRACE(x.requestLine.substr(0, 80) + " | " + x.headers);
    const RawResponse response = send(x.requestLine, x.headers);
    EXPECT_EQ(response.status, x.status);
    if (x.body) {
      EXPECT_EQ(response.body, *x.body);
    }
    for (const auto& [name, value] : x.expected) EXPECT_EQ(response.header(name), value) << name;
    if (x.status >= 400 && x.status != 412) {
      EXPECT_EQ(response.header("Content-Type"), kText);
      EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
      for (const char* name : {"Last-Modified", "Cache-Control", "Content-Encoding", "Etag"}) {
        EXPECT_EQ(response.header(name), kAbsent) << name;
      }
    }
  }
}

TEST_F(StaticFilesTest, SeveralRangesComeAsMultipartByteranges) {
  const RawResponse response = send("GET /hundred.txt", "Range: bytes=10-12, 0-1\r\n");
  ASSERT_EQ(response.status, 206);
  const std::string type = response.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_THAT(type, ::testing::StartsWith(prefix));
  const std::string boundary = type.substr(prefix.size());
  EXPECT_THAT(boundary, ::testing::MatchesRegex("[0-9a-f]{60}"));
  const std::string part = "Content-Type: text/plain; charset=utf-8\r\nContent-Range: bytes ";
  EXPECT_EQ(response.body, "--" + boundary + "\r\n" + part + "10-12/100\r\n\r\n012\r\n--" +
                               boundary + "\r\n" + part + "0-1/100\r\n\r\n01\r\n--" + boundary +
                               "--\r\n");
  EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));

  // A fresh boundary for every answer.
  const RawResponse again = send("GET /hundred.txt", "Range: bytes=10-12, 0-1\r\n");
  EXPECT_NE(again.header("Content-Type"), response.header("Content-Type"));
}

TEST_F(StaticFilesTest, AFileChangedOnDiskIsServedChanged) {
  EXPECT_EQ(send("GET /README").body, "plain text\n");
  writeFile(root_ / "README", "new text, longer than before\n");
  touch(root_ / "README");
  EXPECT_EQ(send("GET /README").body, "new text, longer than before\n");
  // The same length and modification time: only the file's change time tells.
  writeFile(root_ / "README", "other bytes of the same size\n");
  touch(root_ / "README");
  EXPECT_EQ(send("GET /README").body, "other bytes of the same size\n");
  // Another file renamed over it.
  writeFile(root_ / "next", "renamed over\n");
  fs::rename(root_ / "next", root_ / "README");
  EXPECT_EQ(send("GET /README").body, "renamed over\n");
  fs::remove(root_ / "index.html");
  // Without its index page the root is not listed: "/" names the page itself.
  const RawResponse gone = send("GET /");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}

TEST_F(StaticFilesTest, AFileWithoutPermissionIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  EXPECT_EQ(send("GET /README").status, 200);  // served before, so perhaps held in memory
  fs::permissions(root_ / "README", fs::perms::none);
  const RawResponse response = send("GET /README");
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, "403 Forbidden\n");
}

// The peak resident memory of this process, in KiB.
long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(StaticFilesTest, ALargeFileStreamsInBoundedMemory) {
  constexpr off_t kSize = off_t{1} << 30;
  {
    // Sparse: no disk space taken, and reading it costs no disk time.
    const int fd = ::open((root_ / "large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  // Start the peak count afresh where the kernel allows it, so earlier work does not hide growth.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peakKib();
  ASSERT_GT(before, 0);

  const std::string command =
      "curl --silent --max-time 60 --output /dev/null "
      "--write-out '%{http_code} %{size_download}' "
      "http://127.0.0.1:" +
      std::to_string(server_.port()) + "/large.bin";
  FILE* curl = ::popen(command.c_str(), "r");
  ASSERT_NE(curl, nullptr);
  char result[64] = {};
  const size_t length = std::fread(result, 1, sizeof result - 1, curl);
  ASSERT_EQ(::pclose(curl), 0);
  EXPECT_EQ(std::string(result, length), "200 " + std::to_string(kSize));

  EXPECT_LT(peakKib() - before, 32 * 1024) << "the peak grew while the file was sent";
}

// Asks for `path` on `client` and reads only the answer's header, so that the server is left
// in the middle of sending a body far larger than the socket buffers.
void stallDownload(test::RawClient& client, const std::string& path) {
  ASSERT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n").ok());
  const auto header = client.readResponse(/*toHead=*/true);
  ASSERT_TRUE(header.ok()) << header.error().text();
  EXPECT_EQ(header.value().status, 200);
}

TEST_F(StaticFilesTest, AFileThatShrinksWhileSentEndsTheConnection) {
  std::ofstream(root_ / "large.bin").close();
  fs::resize_file(root_ / "large.bin", off_t{64} << 20);  // sparse: no disk space or time
  test::RawClient client(server_.port());
  stallDownload(client, "/large.bin");
  fs::resize_file(root_ / "large.bin", 0);
  // The promised length can no longer be kept, so the server closes rather than wait.
  EXPECT_TRUE(client.waitClosed());
}

TEST_F(StaticFilesTest, AClientThatResetsMidFileEndsOnlyItsConnection) {
  std::ofstream(root_ / "large.bin").close();
  fs::resize_file(root_ / "large.bin", off_t{64} << 20);
  for (int round = 0; round < 3; ++round) {
    test::RawClient client(server_.port());
    stallDownload(client, "/large.bin");
    // Closing with the body unread resets the connection. The server's next send of the file
    // fails with EPIPE, and the SIGPIPE that comes with it would end this process.
    client.close();
  }
  EXPECT_EQ(send("GET /hundred.txt").body, kHundred);
}

}  // namespace
}  // namespace corvane::web
