// slide_until_step K: slidedemo's run on the platform's console, cut short
// when the pause after step K (1 to 20) begins: the process then ends with
// exit status 0, as slidedemo does at its end, and the terminal shows the
// state after step K. Every pause begins with one look for keys, so the K-th
// look is the cut. Standard input must be the terminal (otherwise nothing is
// looked at and the run goes on to its end).
#include <cstdlib>
#include <string_view>

#include "core.h"
#include "platform.h"
#include "slide.h"

namespace {

using namespace console;

// Passes every call on to the platform's backend, counting the looks.
class CutAtLook final : public Backend {
 public:
  CutAtLook(Backend& real, int cut_at) : real_(real), cut_at_(cut_at) {}

  void open() override { real_.open(); }
  bool output_is_console() override { return real_.output_is_console(); }
  bool input_is_console() override { return real_.input_is_console(); }
  void read_screen() override { real_.read_screen(); }
  ScreenInfo screen_info() const override { return real_.screen_info(); }
  void clear_rows(int rows) override { real_.clear_rows(rows); }
  void place_glyphs(CellPosition at, std::string_view glyphs) override { real_.place_glyphs(at, glyphs); }
  void scroll_up(int rows, int bottom) override { real_.scroll_up(rows, bottom); }
  void set_cursor_visible(bool visible) override { real_.set_cursor_visible(visible); }
  void move_cursor(CellPosition to) override { real_.move_cursor(to); }
  void flush() override { real_.flush(); }
  void write_bytes(std::string_view bytes) override { real_.write_bytes(bytes); }
  void sleep_ms(int ms) override { real_.sleep_ms(ms); }
  void tone(int frequency_hz, int duration_ms) override { real_.tone(frequency_hz, duration_ms); }
  void read_input(KeySink& sink) override {
    if (++looks_ == cut_at_) std::exit(0);
    real_.read_input(sink);
  }
  void watch_close(CloseListener& listener) override { real_.watch_close(listener); }
  KeyRecord close_key() override { return real_.close_key(); }

 private:
  Backend& real_;
  int cut_at_;
  int looks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int step = argc > 1 ? std::atoi(argv[1]) : 0;
  // Never destroyed, like the process-wide console: the exit-time clean-up
  // and the close handler may still reach them.
  auto* backend = new CutAtLook(platform_backend(), step);
  auto* console = new Console(*backend);
  demo::run_slide(*console);
  std::exit(0);
}
