// The process entry: the start sequence and the route table.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "config/config.h"
#include "web/http_server.h"
#include "web/reply.h"
#include "web/router.h"

namespace {

using namespace corvane;

// Stands in for a route whose handler is not built yet.
void notImplemented(web::ResponseWriter& writer, const web::Request&) {
  web::replyError(writer, web::http::status::not_implemented, "Not Implemented");
}

// The listener failed: the one end of the process besides a fatal stop. Written straight to
// standard error in one piece, without the logger's prefix.
[[noreturn]] void panic(const Error& error, const std::string& address,
                        const config::WebConfig& web) {
  const std::string text = "panic: " + error.text() + "\n\n" + "listener address: " + address +
                           "\n" + "web.host: \"" + web.Host + "\"\n" +
                           "web.port: " + std::to_string(web.Port) + "\n";
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::_Exit(2);
}

}  // namespace

int main() {
  const config::ConfigData GlobalConfig = config::Load();

  web::Router router;
  router.handle("/ws", notImplemented);
  router.handle("/api/", notImplemented);
  router.handle("/", notImplemented);

  const std::string address = GlobalConfig.Web.Host + ":" + std::to_string(GlobalConfig.Web.Port);
  log::print("[INFO] Starting server on " + address + "...");
  const Status failed = web::ListenAndServe(address, router);
  panic(failed ? *failed : Error("http: serving ended"), address, GlobalConfig.Web);
}
