#pragma once
// The text of an errno value, the one strerror gives, read in a way that is safe on any thread.

#include <string>
#include <system_error>

namespace corvane {

inline std::string errnoText(int error) { return std::generic_category().message(error); }

}  // namespace corvane
