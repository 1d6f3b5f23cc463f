// Colour on standard error: the terminal's set-foreground and reset sequences,
// only when standard error is a terminal, NO_COLOR is unset and TERM names a
// terminfo entry that has both.
#pragma once

#include <optional>
#include <string>

namespace kelmo::color {

struct Sequences {
  std::string set_red;  // setaf 1
  std::string reset;    // sgr0
};

/// The sequences for standard error, or nullopt when it takes no colour.
std::optional<Sequences> stderr_sequences();

}  // namespace kelmo::color
