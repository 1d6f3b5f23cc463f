#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "platform/log.h"
#include "platform/stdio.h"

// Running out of memory is told in the message of the step that ran out;
// the last resort here is for a step with no message of its own.
int main(int argc, char** argv) try {
  kelmo::stdio::ignore_sigpipe();
  std::vector<std::string> words(argv + 1, argv + argc);
  // The module name "kelmo" has no ':', so it stays whole.
  kelmo::log::logger_init("kelmo", words);
  // The one place the run ends: every text of it is written by now, and how it
  // ended becomes the process's exit code.
  return static_cast<int>(kelmo::parse_args(words));
} catch (const std::bad_alloc&) {
  kelmo::stdio::err("memory allocation fails: Cannot allocate memory (os error 12)\n");
  return 1;
}
