/*
 * Looks up the two sequences in terminfo and gives up with nullopt at the first check that fails.
 */
#include "platform/color.h"

#include <cstdlib>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace kelmo::color {

std::optional<Sequences> stderr_sequences() {
  if (!isatty(STDERR_FILENO) || std::getenv("NO_COLOR") != nullptr) return std::nullopt;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return std::nullopt;
  int status = 0;
  // Given a status pointer, setupterm returns an error instead of printing a message and ending
  // the program.
  if (setupterm(term, STDERR_FILENO, &status) != OK) return std::nullopt;
  char setaf_name[] = "setaf";
  char sgr0_name[] = "sgr0";
  const char* setaf = tigetstr(setaf_name);
  const char* sgr0 = tigetstr(sgr0_name);
  // tigetstr returns null for an absent string and -1 for a name that is no string capability.
  if (setaf == nullptr || setaf == reinterpret_cast<char*>(-1) || sgr0 == nullptr ||
      sgr0 == reinterpret_cast<char*>(-1)) {
    return std::nullopt;
  }
  const char* red = tiparm(setaf, 1);
  if (red == nullptr) return std::nullopt;
  Sequences out{red, sgr0};
  return out;
}

}  // namespace kelmo::color
