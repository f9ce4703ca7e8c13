#pragma once
// The static pages: every request the router gives to "/" is answered from a folder of files,
// read at the moment of the request and streamed piece by piece.

#include <string>

#include "web/handler.h"

namespace corvane::web {

// Answers from the folder `public` of the working directory. The path "/" means
// public/index.html; every other path names the file or folder below `public`.
void IndexHandler(ResponseWriter& writer, const Request& request);

// IndexHandler answering from `root` instead of `public`.
Handler indexHandlerFor(std::string root);

}  // namespace corvane::web
