#pragma once
// The command line: the options every form shares, and the subcommands, read against one table
// (subcommands.h). With no argument at all Corvane monitors, from the working directory.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli {

struct Invocation;

// One subcommand: `corvane NAME OPERANDS...`, also written `corvane --NAME ...`.
struct Subcommand {
  std::string_view name;      // "test-alert"
  std::string_view operands;  // as the usage shows them ("DURATION", "[NAME]"); empty for none
  std::string_view summary;   // one line for the usage
  size_t minOperands = 0;
  size_t maxOperands = 0;
  int (*run)(const Invocation&) = nullptr;  // gives the exit status
};

// What one command line asks for.
struct Invocation {
  enum class Kind { Monitor, Subcommand, Help, Version };
  Kind kind = Kind::Monitor;
  const Subcommand* subcommand = nullptr;  // for Kind::Subcommand
  std::vector<std::string> operands;       // the subcommand's
  std::optional<std::string> configPath;   // --config PATH
  std::optional<std::string> workdir;      // --workdir DIR
};

// Reads the arguments after the program's name. Options may come before or after the
// subcommand, as "--config PATH" or "--config=PATH". A refusal is one line that says what is
// wrong ("unknown option --x", "--config needs a value").
struct Parsed {
  std::optional<Invocation> invocation;
  std::string refusal;
};
Parsed parse(std::span<const std::string_view> arguments, std::span<const Subcommand> table);

// The help text, every form and every row of the table.
std::string usage(std::span<const Subcommand> table);

// Runs what the command line asks for: the help, the version, a subcommand (its status) or a
// refusal (the reason and the usage on standard error, status 2). Nothing when Corvane is to
// monitor: by then --workdir has been entered and --config handed to the configuration loader.
std::optional<int> runCommandLine(int argc, const char* const* argv);

}  // namespace corvane::cli
