// The logger: one process-wide state, set up by the first logger_init and read
// only afterwards, so the filter needs no lock.
#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/ascii.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kelmo::log {
namespace {

struct LevelWord {
  std::string_view word;
  Level level;
};

constexpr LevelWord kLevelWords[] = {
    {"off", Level::Off},     {"0", Level::Off},   {"fatal", Level::Fatal}, {"1", Level::Fatal},
    {"error", Level::Error}, {"2", Level::Error}, {"warn", Level::Warn},   {"3", Level::Warn},
    {"info", Level::Info},   {"4", Level::Info},  {"debug", Level::Debug}, {"5", Level::Debug},
    {"all", Level::All},     {"6", Level::All},   {"*", Level::All},       {"", Level::All},
};

// Indexed by the numeric value of Level, so the order must follow that enum.
constexpr std::string_view kLevelNames[] = {"Off", "Fatal", "Error", "Warn", "Info", "Debug", "All"};

struct Logger {
  std::atomic<bool> initialised{false};
  std::atomic<bool> enabled{false};
  Setting setting;
};

// The local static is built on first use, so a call during static initialisation finds it ready.
Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) { return kLevelNames[static_cast<int>(level)]; }

std::optional<Level> level_from_word(std::string_view lower_word) {
  for (const LevelWord& entry : kLevelWords) {
    if (entry.word == lower_word) return entry.level;
  }
  return std::nullopt;
}

// Reads "level/module,module": "debug/net,store" sets Debug for net and store. Without a slash, or
// with an unknown level word, the default Setting comes back unchanged.
Setting parse_setting(std::string_view text, std::string_view base_name) {
  Setting setting;
  std::string_view s = text::trim(text);
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return setting;
  std::optional<Level> level = level_from_word(ascii::to_lower(s.substr(0, slash)));
  if (!level) return setting;
  setting.max_level = *level;
  std::string_view modules = s.substr(slash + 1);
  // "warn/" names no module and so selects the program's own base name.
  if (modules.empty()) modules = base_name;
  bool star = false;
  for (std::string_view part : ascii::split(modules, ',')) {
    std::string_view piece = text::trim(part);
    while (!piece.empty() && piece.front() == ':') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ':') piece.remove_suffix(1);
    if (piece == "*") star = true;
    // Empty and repeated pieces are skipped. For "warn/," nothing is left, and the setting is
    // enabled but passes no target.
    if (!piece.empty() && std::find(setting.modules.begin(), setting.modules.end(), piece) == setting.modules.end()) {
      setting.modules.emplace_back(piece);
    }
  }
  // A star covers every target, so the other names are dropped.
  if (star) setting.modules = {"*"};
  setting.enabled = true;
  return setting;
}

bool setting_passes(const Setting& setting, std::string_view target, Level level) {
  if (!setting.enabled || level > setting.max_level) return false;
  for (const std::string& entry : setting.modules) {
    if (entry == "*" || entry == target) return true;
  }
  for (const std::string& entry : setting.modules) {
    // The ':' test stops "net" from matching "network" while "net::tcp" still passes. The size
    // test keeps the index in range.
    if (target.size() > entry.size() && target.starts_with(entry) && target[entry.size()] == ':') return true;
  }
  return false;
}

void logger_init(std::string_view name, const std::vector<std::string>& args) {
  Logger& state = logger();
  if (state.initialised.load()) return;
  // "app::main" gives "app"; a name without a colon is used whole.
  std::string_view base = name.substr(0, name.find(':'));
  const char* env = std::getenv("LOG");
  std::optional<std::string_view> source;
  // A valid LOG wins even if parse_setting can make nothing of it, and the arguments are then not
  // searched.
  if (env != nullptr && utf8::is_valid(env)) {
    source = env;
  } else {
    // Writing i + 1 < size() avoids wrapping on an empty list and ignores a flag in last place,
    // which has no value after it.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-log" || args[i] == "--log") {
        source = args[i + 1];
        break;
      }
    }
  }
  if (source) {
    state.setting = parse_setting(*source, base);
  } else {
    state.setting.enabled = true;
    state.setting.max_level = Level::Info;
    state.setting.modules = {"*"};
  }
  state.initialised.store(true);
  state.enabled.store(state.setting.enabled);
}

bool log_enabled() { return logger().enabled.load(std::memory_order_relaxed); }

// The enabled flag is tested inside setting_passes, so this is correct without calling log_enabled
// first.
bool log_filter(std::string_view target, Level level) { return setting_passes(logger().setting, target, level); }

// Gives, for example, "[Warn!]#net:12:5 message" with no newline at the end.
std::string log_render(Level level, std::string_view target, unsigned line, unsigned column,
                       std::string_view message) {
  std::string out;
  // The 24 spare bytes cover 7 of punctuation, a level name of up to 5 and 12 digits. Longer
  // numbers only cost a reallocation.
  out.reserve(target.size() + message.size() + 24);
  out += "[";
  out += level_name(level);
  out += "!]#";
  out += target;
  out += ":";
  out += std::to_string(line);
  out += ":";
  out += std::to_string(column);
  out += " ";
  out += message;
  return out;
}

void write_line(std::string_view line) { stdio::err(line); }

}  // namespace kelmo::log
