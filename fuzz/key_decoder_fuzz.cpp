// Fuzz target for the terminal's key decoder (console/posix/keys.h), the one
// parser that takes bytes from outside the program as they come. The input
// holds how many position reports are awaited, where the bytes are split into
// reads, where the input pauses (a flush), and the bytes. Each input checks:
//  1. the events do not depend on how the same bytes were split into reads;
//  2. after a flush nothing is held, and the next byte starts afresh: what
//     follows gives the events a new decoder gives it (awaiting as many
//     reports as are still awaited);
//  3. a position report is taken only while one is awaited: never more
//     reports than were awaited, none when none was;
//  4. every report's row and column are at least 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keys.h"

namespace {

using console::KeyRecord;
using console::posix::KeyDecoder;
using console::posix::KeyEvents;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "key_decoder_fuzz: %s\n", what);
    std::abort();
  }
}

struct Log final : KeyEvents {
  std::vector<std::string> events;
  int reports = 0;
  void on_key(const KeyRecord& k) override {
    char text[48];
    std::snprintf(text, sizeof text, "key %x %x %x %x", k.virtual_key, k.scan_code, k.character,
                  k.control_keys);
    events.emplace_back(text);
  }
  void on_position_report(int row, int column) override {
    check(row >= 0 && column >= 0, "a report with a negative row or column");
    ++reports;
    events.push_back("report " + std::to_string(row) + "," + std::to_string(column));
  }
};

KeyDecoder awaiting(int reports) {
  KeyDecoder decoder;
  for (int i = 0; i < reports; ++i) decoder.expect_position_report();
  return decoder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int awaited = input.ConsumeIntegralInRange(0, 3);
  const std::size_t pause_at = input.ConsumeIntegral<std::uint16_t>();
  std::vector<std::size_t> cuts;
  for (int i = input.ConsumeIntegralInRange(0, 8); i > 0; --i)
    cuts.push_back(input.ConsumeIntegral<std::uint16_t>());
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  const std::string before = bytes.substr(0, pause_at < bytes.size() ? pause_at : bytes.size());
  const std::string after = bytes.substr(before.size());

  // In one read, then a pause, then the rest in one read.
  KeyDecoder whole = awaiting(awaited);
  Log whole_log;
  whole.feed(before, whole_log);
  whole.flush(whole_log);
  check(!whole.pending(), "something is held after a flush");
  const int still_awaited = whole.reports_expected();
  const std::size_t events_before = whole_log.events.size();
  whole.feed(after, whole_log);
  whole.flush(whole_log);

  // 1. The same bytes in reads cut at other places.
  KeyDecoder split = awaiting(awaited);
  Log split_log;
  auto feed_in_pieces = [&](const std::string& text) {
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      const std::size_t end = text.empty() ? 0 : at + cut % (text.size() - at + 1);
      split.feed(text.substr(at, end - at), split_log);
      at = end;
    }
    split.feed(text.substr(at), split_log);
  };
  feed_in_pieces(before);
  split.flush(split_log);
  feed_in_pieces(after);
  split.flush(split_log);
  check(split_log.events == whole_log.events, "the events depend on how the bytes were split into reads");

  // 2. After the flush the rest decodes as on a new decoder.
  KeyDecoder fresh = awaiting(still_awaited);
  Log fresh_log;
  fresh.feed(after, fresh_log);
  fresh.flush(fresh_log);
  const std::vector<std::string> rest(whole_log.events.begin() + static_cast<std::ptrdiff_t>(events_before),
                                      whole_log.events.end());
  check(rest == fresh_log.events, "the bytes after a flush do not start afresh");

  // 3. Reports only while awaited.
  check(whole_log.reports <= awaited, "more reports taken than were awaited");
  check(whole.reports_expected() == awaited - whole_log.reports, "the awaited reports are miscounted");
  if (awaited == 0) check(whole_log.reports == 0, "a report taken while none was awaited");
  return 0;
}
