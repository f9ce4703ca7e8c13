#pragma once
// What `corvane --version` prints.

#include <string>

namespace corvane::cli {

// "corvane 0.1.0 (git v0.1.0-3-gabc1234)" and one line per library with its version.
std::string versionText();

}  // namespace corvane::cli
