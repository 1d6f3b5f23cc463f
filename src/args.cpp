/*
 * Turns the process words into a filled Config, runs the chosen command and reduces the outcome to
 * an exit code. build_parser ties each option to a field of the caller's Config, so parsing writes
 * straight into it; parse_args then moves that Config into run_command. A failure comes back as a
 * RunError that carries both its message and the way to show it, which report_failure acts on,
 * while a success goes through end_run. Both the parser and the parsed command name are still
 * needed after the run, to build the error block.
 */
#include "args.h"

#include <memory>

#include <fmt/format.h>

#include "coll/file_.h"
#include "coll/ip.h"
#include "coll/path.h"
#include "coll/ping.h"
#include "coll/unzip.h"
#include "coll/url.h"
#include "platform/log.h"
#include "platform/stdio.h"
#include "platform/text.h"

// The version is the build's project version, given by the build only.
#ifndef KELMO_VERSION
#error "KELMO_VERSION comes from the project version in CMakeLists.txt"
#endif
#ifndef KELMO_AUTHOR
// Unlike the version, the author, email and repository have fallbacks, so a build that sets none
// of them still compiles.
#define KELMO_AUTHOR "kelmo developers"
#endif
#ifndef KELMO_EMAIL
#define KELMO_EMAIL "kelmo@example.org"
#endif
#ifndef KELMO_REPOSITORY
#define KELMO_REPOSITORY "https://example.org/kelmo"
#endif

namespace kelmo {
namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "kelmo::args";

// The charset words of the table, "utf8, utf16be, ...", in the help pattern.
std::string charset_help() {
  // Built from kCharSets, so a charset added to that table shows up in the help of each charset
  // option without a change here.
  std::string list;
  for (const CharSetName& entry : kCharSets) {
    if (!list.empty()) list += ", ";
    list += entry.word;
  }
  return fmt::format("Sets the charset Kelmo using({})", list);
}

cli::CliCmd command(std::string name, std::string short_word, std::string sort_key, std::string description) {
  cli::CliCmd cmd;
  cmd.name = std::move(name);
  cmd.short_word = std::move(short_word);
  cmd.sort_key = std::move(sort_key);
  cmd.description = std::move(description);
  return cmd;
}

// Keeps the address of the field, not a copy, so the vector must stay where it is until parsing is
// over.
cli::CliArgs positional(std::string name, std::string help, std::vector<std::string>& field) {
  return cli::CliArgs{std::move(name), std::move(help), &field};
}

std::unique_ptr<cli::OptionValue> charset_value(CharSet& field) { return std::make_unique<CharSetValue>(field); }

// A command's result, its failure to be shown as `how`.
std::expected<void, RunError> shown(RunError::Shown how, std::expected<void, std::string> result) {
  if (result) return {};
  return std::unexpected(RunError{how, std::move(result.error())});
}

constexpr RunError::Shown kInErrorBlock = RunError::Shown::InErrorBlock;
constexpr RunError::Shown kAlone = RunError::Shown::Alone;

// For states that the command table should rule out; report_failure turns them into exit code 101.
std::unexpected<RunError> internal_error(std::string_view message) {
  return std::unexpected(RunError{RunError::Shown::Internal, std::string(message)});
}

}  // namespace

cli::Parser build_parser(Config& config, bool& list_flag) {
  const std::string charset_text = charset_help();
  cli::CliApp app("kelmo");
  app.version = KELMO_VERSION;
  app.authors.push_back({KELMO_AUTHOR, KELMO_EMAIL});
  app.addresses.push_back({"Repository", KELMO_REPOSITORY});
  app.description = "Useful tools collection";
  // The bare program has no action of its own, which is why run_command treats a missing command
  // name as an internal error.
  app.main.runnable = false;

  cli::CliCmd zip = command("zip", "z", "1", "Unzip with charset setting");
  // Bound to a separate bool because the zip settings hold a ZipTask, not a flag; parse_args
  // translates it after the parse.
  zip.opt("list", 'l', "list", "Only list files from ZipArchives", cli::flag_value(list_flag))
      .opt("charset", 'c', "charset", charset_text, charset_value(config.zip.charset))
      .opt("outdir", 'o', "outdir", "Sets Output directory", cli::text_value(config.zip.outdir));
  zip.args = positional("ZipArchive", "ZipArchive need to unzip", config.zip.zips);

  cli::CliCmd path = command("path", "P", "2", "Paths decoding with charset setting");
  // Short letters belong to their command: -c is the charset here but the packet count in ping,
  // and -l means list, link or only-line.
  path.opt("charset", 'c', "charset", charset_text, charset_value(config.path.charset))
      .opt("depth", 'd', "depth", "decode paths recursively depth", cli::u32_value(config.path.depth))
      .opt("store", 's', "store", "store result by rename", cli::flag_value(config.path.store))
      .opt("link", 'l', "link", "follow symbolic links", cli::flag_value(config.path.link));
  path.args = positional("Path", "Path need to decode", config.path.strs);

  cli::CliCmd file = command("file", "f", "3", "Files encoding/decoding with charset setting");
  // The two charset options differ only in case: -c for reading, -C for writing.
  file.opt("charset", 'c', "charset", charset_text, charset_value(config.file.charset))
      .opt("charset_out", 'C', "charset-out", "charset output(encode) using", charset_value(config.file.charset_out))
      .opt("store", 's', "store", "store result by rewrite", cli::flag_value(config.file.store));
  file.args = positional("File", "File need to encode/decode", config.file.strs);

  cli::CliCmd ping = command("ping", "p", "4", "ping domains/ips");
  // The IPv6 switch has no long form, so -6 is its only spelling.
  ping.opt("count", 'c', "count", "stop after sending count ECHO_REQUEST packets", cli::u64_value(config.ping.count))
      .opt("_6", '6', std::nullopt, "use IPV6", cli::flag_value(config.ping._6))
      .opt("only-line", 'l', "only-line", "print result only-line", cli::flag_value(config.ping.only_line));
  ping.args = positional("Host/IP", "Host or IP need to ping", config.ping.hosts);

  // Takes neither options nor positional words, so its args stay unset.
  cli::CliCmd ip = command("ip", "i", "5", "Get ip address");

  cli::CliCmd url = command("url", "u", "6", "Urls decoding/encoding");
  url.opt("encode", 'e', "encode", "encode(default is decode)", cli::flag_value(config.url.is_encode))
      .opt("plus", 'p', "plus", "replaces ' ' with '+'", cli::flag_value(config.url.is_plus));
  url.args = positional("Url", "Url need to decode/encode", config.url.strs);

  // Moving the commands doesn't disturb their bindings, which refer to the caller's config and not
  // to these locals.
  app.cmds.push_back(std::move(zip));
  app.cmds.push_back(std::move(path));
  app.cmds.push_back(std::move(file));
  app.cmds.push_back(std::move(ping));
  app.cmds.push_back(std::move(ip));
  app.cmds.push_back(std::move(url));
  return cli::Parser(std::move(app));
}

ExitCode parse_args(const std::vector<std::string>& words) {
  // Declared before the parser, and so destroyed after it: the parser refers to both config and
  // list_flag.
  Config config;
  bool list_flag = false;
  cli::Parser parser = build_parser(config, list_flag);
  cli::ParseOutcome parsed = cli::cli_parse(parser, words);
  switch (parsed.kind) {
    case cli::ParseOutcome::Kind::Ok: break;
    case cli::ParseOutcome::Kind::Help:
    case cli::ParseOutcome::Kind::Version: return ExitCode::Success;
    case cli::ParseOutcome::Kind::Error: return ExitCode::Failure;
  }
  const std::optional<std::string>& name = parsed.command;
  // Has to come after the parse, which sets the flag, and before config is moved away on the next
  // call.
  if (list_flag) config.zip.task = ZipTask::LIST;
  std::expected<void, RunError> result = run_command(std::move(config), name);
  if (!result) return report_failure(parser, result.error(), name);
  // The name is set here, since run_command fails without one.
  return end_run(*name);
}

ExitCode end_run(std::string_view command) {
  // Called for each successful command, ping and ip included, so a lost write is still told. Only
  // the code differs: a lost write gives 1 after zip but 0 after ping.
  const bool lost = stdio::end_out();
  // ping and ip keep exit code 0 whatever became of their output.
  return lost && command != "ping" && command != "ip" ? ExitCode::Failure : ExitCode::Success;
}

ExitCode report_failure(const cli::Parser& parser, const RunError& error, const std::optional<std::string>& command) {
  // Standard output is ended before the error block is written, but after a message that stands
  // alone. The internal case returns at once with 101, while the other two share the Failure at
  // the end.
  switch (error.shown) {
    case RunError::Shown::InErrorBlock:
      (void)stdio::end_out();  // the error block ends the run, with 1 either way
      cli::cli_report_error(parser, error.message, command);
      break;
    case RunError::Shown::Alone:
      stdio::err(error.message + "\n");
      (void)stdio::end_out();  // the run ends here, with 1 either way
      break;
    case RunError::Shown::Internal: stdio::err(error.message + "\n"); return ExitCode::InternalError;
  }
  return ExitCode::Failure;
}

// Takes the Config by value so that the chosen command's part can be moved into its run.
std::expected<void, RunError> run_command(Config config, const std::optional<std::string>& name) {
  log::log_debug(kTarget, 126, 8, [&] {
    return fmt::format("Config: {}: {}\n", text::debug_optional(name), config.debug_fmt());
  });
  // Tested after the log line, which can therefore show a missing name as well.
  if (!name) return internal_error("internal error: entered unreachable code");
  const std::string& cmd = *name;
  // The check borrows the settings and must come first, as the run takes them over. Its failure is
  // shown with the command's help, whereas one during the run stands alone.
  if (cmd == "path") {
    if (auto checked = coll::paths_check(config.path); !checked) return shown(kInErrorBlock, std::move(checked));
    return shown(kAlone, coll::paths_run(std::move(config.path)));
  }
  // A missing file is caught by files_check before any file is recoded and lands in the error
  // block. One that fails to open later, inside files_run, gives a line of its own.
  if (cmd == "file") {
    if (auto checked = coll::files_check(config.file); !checked) return shown(kInErrorBlock, std::move(checked));
    return shown(kAlone, coll::files_run(std::move(config.file)));
  }
  // Here, as for ping, failures of both the check and the run go into the error block.
  if (cmd == "zip") {
    if (auto checked = coll::zips_check(config.zip); !checked) return shown(kInErrorBlock, std::move(checked));
    return shown(kInErrorBlock, coll::zips_run(std::move(config.zip)));
  }
  if (cmd == "ping") {
    if (auto checked = coll::pings_check(config.ping); !checked) return shown(kInErrorBlock, std::move(checked));
    return shown(kInErrorBlock, coll::pings_run(std::move(config.ping)));
  }
  // ip and url have no separate check, so whatever they reject comes from the run itself.
  if (cmd == "ip") return shown(kInErrorBlock, coll::get_ip());
  if (cmd == "url") return shown(kInErrorBlock, coll::urls_run(config.url));
  // Reached by a name that matches no branch above, so a command added to build_parser needs its
  // branch here too.
  return internal_error("internal error: entered unreachable code");
}

}  // namespace kelmo
