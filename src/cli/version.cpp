#include "cli/version.h"

#include <curl/curlver.h>
#include <openssl/opensslv.h>
#include <sqlite3.h>

#include <boost/version.hpp>

#include "git_description.h"  // generated at each build: CORVANE_GIT_DESCRIPTION

namespace corvane::cli {

std::string versionText() {
  const std::string boost = std::to_string(BOOST_VERSION / 100000) + "." +
                            std::to_string(BOOST_VERSION / 100 % 1000) + "." +
                            std::to_string(BOOST_VERSION % 100);
  return std::string("corvane " CORVANE_VERSION " (git " CORVANE_GIT_DESCRIPTION ")\n") +
         "SQLite " + sqlite3_libversion() + "\n" +  // the library loaded, not the headers
         "yaml-cpp " CORVANE_YAML_CPP_VERSION "\n"
         "RE2 " CORVANE_RE2_LIBRARY "\n"
         "Boost " + boost + "\n" +
         // Both are loaded when a channel first sends: the versions built against.
         "libcurl " LIBCURL_VERSION " (loaded when an alert is sent)\n"
         "OpenSSL " OPENSSL_FULL_VERSION_STR " (loaded when an alert is sent)\n";
}

}  // namespace corvane::cli
