// A console backend for tests: a grid of cells in memory, a virtual clock that
// only sleeps advance, keys scheduled on that clock, and a log of every call
// the core makes. Schedules of looks and sleeps are checked exactly, with no
// real time involved.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace console::testing {

// The key press the recording backend reports for a closed console: Alt+F4
// (virtual key 0x73, scan code 0x3E, no character, left Alt held).
inline constexpr KeyRecord CLOSE_KEY{0x73, 0x3E, 0, 0x0002};

class RecordingBackend final : public Backend {
 public:
  RecordingBackend(int width = 80, int rows = 25) : width_(width), rows_(rows) {
    cells_.assign(rows_, std::string(width_, ' '));
  }

  // --- What the test sets up ---
  bool console_output = true;
  bool console_input = true;
  CellPosition cursor;
  bool cursor_visible = true;
  // Keys that arrive at a virtual time (ms since the start); a look sees every
  // key whose time has come.
  void key_at(long at_ms) { scheduled_keys_.push_back(at_ms); }
  // The console is closed at a virtual time.
  void close_at(long at_ms) { close_at_ms_ = at_ms; }

  // --- What the test reads ---
  std::vector<std::string> log;  // "look", "sleep 50", "tone 1000 250", "place 3,1 abc", ...
  std::string written;           // bytes sent as output that is not a console
  long now_ms = 0;
  const std::string& row(int r) const { return cells_.at(r - 1); }
  int width() const { return width_; }
  int rows() const { return rows_; }
  // The log without the screen calls: just the looks, sleeps and tones.
  std::vector<std::string> schedule() const {
    std::vector<std::string> out;
    for (const auto& entry : log)
      if (entry == "look" || entry.starts_with("sleep") || entry.starts_with("tone")) out.push_back(entry);
    return out;
  }

  // --- Backend ---
  void open() override { log.push_back("open"); }
  bool output_is_console() override { return console_output; }
  bool input_is_console() override { return console_input; }
  void read_screen() override {}
  ScreenInfo screen_info() const override { return {width_, rows_, cursor}; }
  void clear_rows(int rows) override {
    log.push_back("clear " + std::to_string(rows));
    for (int r = 0; r < rows && r < rows_; ++r) cells_[r].assign(width_, ' ');
    cursor = {1, 1};
  }
  void place_glyphs(CellPosition at, std::string_view glyphs) override {
    log.push_back("place " + pos(at) + " " + std::string(glyphs));
    cells_.at(at.row - 1).replace(at.column - 1, glyphs.size(), glyphs);
  }
  void scroll_up(int rows, int bottom) override {
    log.push_back("scroll " + std::to_string(rows));
    for (int i = 0; i < rows; ++i) {
      cells_.erase(cells_.begin());
      cells_.insert(cells_.begin() + (bottom - 1), std::string(width_, ' '));
    }
  }
  void set_cursor_visible(bool visible) override {
    log.push_back(visible ? "show" : "hide");
    cursor_visible = visible;
  }
  void move_cursor(CellPosition to) override {
    log.push_back("move " + pos(to));
    cursor = to;
  }
  void flush() override {}
  void write_bytes(std::string_view bytes) override { written.append(bytes); }
  void sleep_ms(int ms) override {
    log.push_back("sleep " + std::to_string(ms));
    now_ms += ms;
  }
  void tone(int frequency_hz, int duration_ms) override {
    log.push_back("tone " + std::to_string(frequency_hz) + " " + std::to_string(duration_ms));
    now_ms += duration_ms;
  }
  void read_input(KeySink& sink) override {
    log.push_back("look");
    auto due = std::partition(scheduled_keys_.begin(), scheduled_keys_.end(),
                              [this](long at) { return at > now_ms; });
    for (auto it = due; it != scheduled_keys_.end(); ++it) sink.record_key(KeyRecord{0x41, 0x1E, 'a', 0});
    scheduled_keys_.erase(due, scheduled_keys_.end());
    if (listener_ && close_at_ms_ >= 0 && close_at_ms_ <= now_ms) {
      close_at_ms_ = -1;
      listener_->on_console_close();
    }
  }
  void watch_close(CloseListener& listener) override {
    log.push_back("watch close");
    listener_ = &listener;
  }
  KeyRecord close_key() override { return CLOSE_KEY; }

 private:
  static std::string pos(CellPosition p) { return std::to_string(p.row) + "," + std::to_string(p.column); }

  int width_;
  int rows_;
  std::vector<std::string> cells_;
  std::vector<long> scheduled_keys_;
  long close_at_ms_ = -1;
  CloseListener* listener_ = nullptr;
};

}  // namespace console::testing
