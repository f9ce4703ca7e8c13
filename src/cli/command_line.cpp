#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/subcommands.h"
#include "cli/version.h"
#include "config/config.h"

namespace corvane::cli {
namespace {

// The options that take a value, and where the value goes.
struct ValueOption {
  std::string_view name;
  std::optional<std::string> Invocation::*slot;
};
constexpr ValueOption kValueOptions[] = {
    {"--config", &Invocation::configPath},
    {"--workdir", &Invocation::workdir},
};

constexpr size_t kSummaryColumn = 24;  // where the usage's explanations begin

const Subcommand* findSubcommand(std::string_view word, std::span<const Subcommand> table) {
  const auto row = std::find_if(table.begin(), table.end(),
                                [word](const Subcommand& s) { return s.name == word; });
  return row == table.end() ? nullptr : &*row;
}

// A subcommand, as a word or as an option.
const Subcommand* subcommandNamed(std::string_view argument, std::span<const Subcommand> table) {
  return findSubcommand(argument.starts_with("--") ? argument.substr(2) : argument, table);
}

std::optional<Invocation::Kind> helpOrVersion(std::string_view argument) {
  if (argument == "--help" || argument == "-h") return Invocation::Kind::Help;
  if (argument == "--version" || argument == "-V") return Invocation::Kind::Version;
  return std::nullopt;
}

Parsed refuse(std::string reason) { return Parsed{std::nullopt, std::move(reason)}; }

// Takes the value of `option`, from the argument at `i` ("--config=PATH") or the one after it,
// which `i` then moves to; why not, when it is missing, empty or given twice.
std::optional<std::string> takeValue(const ValueOption& option,
                                     std::span<const std::string_view> arguments, size_t& i,
                                     Invocation& invocation) {
  const std::string_view argument = arguments[i];
  const std::string name(option.name);
  std::optional<std::string>& slot = invocation.*(option.slot);
  if (slot) return name + " is given twice";
  std::string_view value;
  if (name.size() < argument.size()) {
    value = argument.substr(name.size() + 1);
  } else if (i + 1 < arguments.size()) {
    value = arguments[++i];
  } else {
    return name + " needs a value";
  }
  if (value.empty()) return name + " needs a value that is not empty";
  slot = std::string(value);
  return std::nullopt;
}

// Why a subcommand cannot take `n` operands, or nothing when it can.
std::optional<std::string> operandsRefusal(const Subcommand& s, size_t n) {
  if (n >= s.minOperands && n <= s.maxOperands) return std::nullopt;
  const std::string expected = s.operands.empty() ? "no operand" : std::string(s.operands);
  return std::string(s.name) + " takes " + expected + ", not " +
         (n == 0 ? std::string("none") : std::to_string(n));
}

void write(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// --workdir is entered first, so that a relative --config names a file from where Corvane was
// started, made absolute before the move.
std::optional<std::string> enterPlaces(const Invocation& invocation) {
  std::optional<std::string> config = invocation.configPath;
  std::error_code ec;
  if (config) {
    const std::filesystem::path absolute = std::filesystem::absolute(*config, ec);
    if (!ec) config = absolute.string();
  }
  if (invocation.workdir && ::chdir(invocation.workdir->c_str()) != 0) {
    return "--workdir " + *invocation.workdir + ": " + std::system_category().message(errno);
  }
  if (config) config::setFilePath(*config);
  return std::nullopt;
}

}  // namespace

Parsed parse(std::span<const std::string_view> arguments, std::span<const Subcommand> table) {
  Invocation invocation;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (const std::optional<Invocation::Kind> asked = helpOrVersion(argument)) {
      // The help wins over the version, wherever each stands.
      if (invocation.kind != Invocation::Kind::Help) invocation.kind = *asked;
      continue;
    }
    const std::string_view name = argument.substr(0, argument.find('='));
    const auto option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                     [name](const ValueOption& o) { return o.name == name; });
    if (option != std::end(kValueOptions)) {
      if (std::optional<std::string> wrong = takeValue(*option, arguments, i, invocation)) {
        return refuse(std::move(*wrong));
      }
      continue;
    }
    // A subcommand, as a word or as an option; the words after it are its operands.
    if (const Subcommand* subcommand =
            invocation.subcommand ? nullptr : subcommandNamed(argument, table)) {
      invocation.subcommand = subcommand;
      continue;
    }
    if (argument.starts_with("-")) return refuse("unknown option " + std::string(argument));
    if (!invocation.subcommand) return refuse("unknown command " + std::string(argument));
    invocation.operands.emplace_back(argument);
  }
  if (invocation.kind != Invocation::Kind::Monitor) return Parsed{invocation, {}};
  if (const Subcommand* s = invocation.subcommand) {
    if (std::optional<std::string> wrong = operandsRefusal(*s, invocation.operands.size())) {
      return refuse(std::move(*wrong));
    }
    invocation.kind = Invocation::Kind::Subcommand;
  }
  return Parsed{invocation, {}};
}

std::string usage(std::span<const Subcommand> table) {
  std::string text =
      "Usage: corvane [--config PATH] [--workdir DIR]\n"
      "       corvane [--config PATH] [--workdir DIR] COMMAND [OPERANDS]\n"
      "       corvane --help | --version\n"
      "\n"
      "With no command, Corvane monitors the game server that its configuration names, from its\n"
      "working directory (config.yml, data/, public/), until it is stopped.\n"
      "\n"
      "Options:\n"
      "  --config PATH         read PATH instead of config.yml in the working directory\n"
      "  --workdir DIR         work in DIR (data/, public/) instead of the current directory\n"
      "  --help                print this help and exit\n"
      "  --version             print the version, the build's git description and the\n"
      "                        libraries' versions, and exit\n"
      "\n"
      "Commands (each may also be written --COMMAND):\n";
  for (const Subcommand& s : table) {
    std::string form = "  " + std::string(s.name);
    if (!s.operands.empty()) form += " " + std::string(s.operands);
    // A form too long for the column puts its explanation on the next line.
    if (form.size() >= kSummaryColumn) form += "\n";
    form.resize(form.ends_with('\n') ? form.size() + kSummaryColumn : kSummaryColumn, ' ');
    text += form + std::string(s.summary) + "\n";
  }
  text +=
      "\n"
      "Exit status: 0 when a command succeeds; 1 for a fatal stop (the configuration, the\n"
      "history file) or a command that failed; 2 for a wrong command line or a listener that\n"
      "fails.\n";
  return text;
}

std::optional<int> runCommandLine(int argc, const char* const* argv) {
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const std::span<const Subcommand> table = subcommands();
  const Parsed parsed = parse(arguments, table);
  if (!parsed.invocation) {
    write(stderr, "corvane: " + parsed.refusal + "\n\n" + usage(table));
    return 2;
  }
  const Invocation& invocation = *parsed.invocation;
  switch (invocation.kind) {
    case Invocation::Kind::Help:
      write(stdout, usage(table));
      return 0;
    case Invocation::Kind::Version:
      write(stdout, versionText());
      return 0;
    case Invocation::Kind::Monitor:
    case Invocation::Kind::Subcommand:
      break;
  }
  if (const std::optional<std::string> refusal = enterPlaces(invocation)) {
    write(stderr, "corvane: " + *refusal + "\n\n" + usage(table));
    return 2;
  }
  if (invocation.kind == Invocation::Kind::Subcommand) return invocation.subcommand->run(invocation);
  return std::nullopt;
}

}  // namespace corvane::cli
