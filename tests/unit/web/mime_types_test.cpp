#include "web/mime_types.h"

#include <gtest/gtest.h>

namespace corvane::web {
namespace {

TEST(MimeTypesTest, BuiltInTableIgnoresCase) {
  EXPECT_EQ(contentTypeByExtension(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension(".HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension(".Mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension(".avif"), "image/avif");
  EXPECT_EQ(contentTypeByExtension(".no-such-extension"), std::nullopt);
}

TEST(MimeTypesTest, HostListFillsTheRest) {
  // From the host's /etc/mime.types (Debian's media-types package).
  EXPECT_EQ(contentTypeByExtension(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension(".ZIP"), "application/zip");
}

TEST(MimeTypesTest, ReadsAMimeTypesText) {
  const MimeTable table = parseMimeTypes(
      "# comment line\n"
      "application/x-one\tone ONE2\n"
      "text/x-two two # trailing comment\n"
      "text/x-three;charset=latin1 three\n"
      "application/x-again one\n"
      "type/without-extensions\n"
      "\n");
  EXPECT_EQ(table, (MimeTable{{".one", "application/x-one"},
                              {".one2", "application/x-one"},
                              {".two", "text/x-two; charset=utf-8"},
                              {".three", "text/x-three;charset=latin1"}}));
}

}  // namespace
}  // namespace corvane::web
