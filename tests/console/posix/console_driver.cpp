// A test-only program that runs console operations through the real backend.
//
// Each argument is one operation on the process's console (process_console(),
// as the programs use it), done in order:
//
//   print:TEXT        print_text(TEXT, false)
//   println:TEXT      print_text(TEXT, true)
//   hex:HEX           print_text of the bytes given in hexadecimal ("61620D0A")
//   hexln:HEX         the same with line_end true
//   fill:N:C          print_text of N times the character C
//   fillhex:N:HH      print_text of N times the byte HH
//   nl                print_newline()
//   clear             clear_screen()
//   pos:R,C,V         position_cursor(R, C, V); reports "pos R,C,V = STATUS"
//   pause:MS          pause_ms(MS)
//   wait              wait_key()
//   beep              beep()
//   sleep:MS          sleeps without the console (nothing looks at keys)
//   mark:TEXT         reports TEXT
//   keys              reports "keys N": how many key presses the console has
//                     recorded so far (its PendingKeyQueue)
//   oldest            reports "oldest C": the character of the oldest key
//                     press the queue holds ("oldest none" when it is empty)
//
// Reports go to standard error, one line each, written at once: "start" before
// the first operation, "pos ..." for each placement, "did OP" after every
// operation, the marks, and "end" before exit(0). An operation it does not
// know ends it with status 2.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "core.h"

namespace {

// The process's console, as the programs use it.
console::Console& console() { return console::process_console(); }

void report(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

bool run(std::string_view op) {
  const auto colon = op.find(':');
  const std::string_view name = op.substr(0, colon);
  const std::string_view arg = colon == std::string_view::npos ? std::string_view{} : op.substr(colon + 1);
  if (name == "print") {
    console().print_text(arg, false);
  } else if (name == "println") {
    console().print_text(arg, true);
  } else if (name == "hex" || name == "hexln") {
    console().print_text(from_hex(arg), name == "hexln");
  } else if (name == "fill" || name == "fillhex") {
    const auto second = arg.find(':');
    const int count = std::atoi(std::string(arg.substr(0, second)).c_str());
    const std::string_view what = arg.substr(second + 1);
    const char c = name == "fill" ? what.at(0) : from_hex(what).at(0);
    console().print_text(std::string(static_cast<size_t>(count), c), false);
  } else if (name == "nl") {
    console().print_newline();
  } else if (name == "clear") {
    console().clear_screen();
  } else if (name == "pos") {
    int r = 0, c = 0, v = 0;
    if (std::sscanf(std::string(arg).c_str(), "%d,%d,%d", &r, &c, &v) != 3) return false;
    const int status = console().position_cursor(r, c, v);
    report("pos " + std::string(arg) + " = " + std::to_string(status));
  } else if (name == "pause") {
    console().pause_ms(std::atoi(std::string(arg).c_str()));
  } else if (name == "wait") {
    console().wait_key();
  } else if (name == "beep") {
    console().beep();
  } else if (name == "sleep") {
    usleep(static_cast<useconds_t>(std::atoi(std::string(arg).c_str())) * 1000);
  } else if (name == "keys") {
    report("keys " + std::to_string(console().state().keys.size()));
  } else if (name == "oldest") {
    const auto& keys = console().state().keys;
    report(keys.size() == 0 ? std::string("oldest none")
                            : std::string("oldest ").append(1, static_cast<char>(keys.at(0).character)));
  } else if (name == "mark") {
    report(arg);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  report("start");
  for (int i = 1; i < argc; ++i) {
    if (!run(argv[i])) {
      report(std::string("unknown operation ") + argv[i]);
      return 2;
    }
    report(std::string("did ") + argv[i]);
  }
  report("end");
  std::exit(0);
}
