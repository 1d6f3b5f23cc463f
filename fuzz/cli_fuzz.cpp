// Feeds arbitrary command lines (words split at NUL bytes) to the parser and
// builds the error block of whatever it rejects.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  kelmo::Config config;
  bool list = false;
  kelmo::cli::Parser parser = kelmo::build_parser(config, list);
  kelmo::cli::ParseOutcome outcome = parser.parse(words);
  if (outcome.kind == kelmo::cli::ParseOutcome::Kind::Error) {
    std::string block = parser.error_block(outcome.text, outcome.command);
    if (block.empty()) __builtin_trap();
  }
  if (outcome.kind == kelmo::cli::ParseOutcome::Kind::Ok) {
    std::string text = config.debug_fmt();
    if (text.empty()) __builtin_trap();
  }
  return 0;
}
