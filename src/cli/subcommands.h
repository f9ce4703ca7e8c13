#pragma once
// The one table of Corvane's subcommands. A new subcommand is one row here and a function that
// runs it.

#include <span>

#include "cli/command_line.h"

namespace corvane::cli {

std::span<const Subcommand> subcommands();

}  // namespace corvane::cli
