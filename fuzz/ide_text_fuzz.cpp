// Fuzz target for the model of FBIde's reading (updater/preference/include/ide_text.h),
// against the reader itself: wxWidgets' wxFileConfig, linked in
// (tests/ide_reader/wx_reading.h). The input holds a value, a choice byte and
// the file. Each input checks, in the C locale and, where the model says no
// other locale reads the file otherwise, in C.UTF-8:
//  1. every entry the model is sure of is an entry of wxFileConfig with the
//     same group, key and value, and wxFileConfig holds no other;
//  2. what the model reads for [compiler] command and runprototype is what
//     Read("/compiler/...") gives, where the model is sure;
//  3. where ide_verdict says a write of the value under one of the two keys
//     (the edit of ini_plan_edit) is read as written, wxFileConfig reads the
//     value's meaning from the new file, and every other entry as before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ide_text.h"
#include "wx_reading.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ide_text_fuzz: %s\n", what);
    std::abort();
  }
}

bool dependent(const std::vector<updater::IdeEntry>& entries) {
  for (const auto& e : entries)
    if (e.locale_dependent) return true;
  return false;
}

// 1. and 2.
void check_reading(const std::string& file, const std::vector<updater::IdeEntry>& model, const char* locale) {
  const wx_reading::Reading wx = wx_reading::read(file, locale);
  std::size_t keys = 0;
  for (const auto& e : model) {
    if (e.key.find('/') != std::string::npos) continue;
    ++keys;
    if (!e.sure) continue;
    const auto at = wx.entries.find({wx_reading::folded(e.group), wx_reading::folded(e.key)});
    check(at != wx.entries.end(), "an entry of the model is not wxFileConfig's");
    check(at->second.group == e.group && at->second.key == e.key, "an entry's names differ");
    check(at->second.value == e.value, "an entry's value differs");
  }
  check(wx.entries.size() == keys, "wxFileConfig holds another number of entries");
  for (const char* key : {"command", "runprototype"}) {
    const updater::IdeRead read = updater::ide_read(file, "compiler", key);
    const bool has = key[0] == 'c' ? wx.has_command : wx.has_runprototype;
    const std::string& value = key[0] == 'c' ? wx.command : wx.runprototype;
    if (read.status == updater::IdeRead::Status::found) {
      check(has && value == read.value, "ide_read found another value");
    } else if (read.status == updater::IdeRead::Status::missing) {
      check(!has, "ide_read found nothing, wxFileConfig a value");
    }
  }
}

// 3.
void check_verdict(const std::string& file, const std::string& key, const std::string& value,
                   const std::string& value_text, const char* locale) {
  const auto edit = updater::ini_plan_edit(file, "compiler", key, value);
  if (!edit) return;
  if (updater::ide_verdict(file, *edit, "compiler", key, value, value_text) !=
      updater::IdeVerdict::as_written)
    return;
  const std::string edited =
      file.substr(0, edit->offset) + edit->text + file.substr(edit->offset + edit->length);
  const wx_reading::Reading before = wx_reading::read(file, locale), after = wx_reading::read(edited, locale);
  std::string_view meant = value_text;
  while (!meant.empty() &&
         (meant.front() == ' ' || meant.front() == '\t' || meant.front() == '\v' || meant.front() == '\f'))
    meant.remove_prefix(1);
  const bool has = key == "command" ? after.has_command : after.has_runprototype;
  const std::string& read = key == "command" ? after.command : after.runprototype;
  check(has && read == updater::ide_unescape(meant), "as written, but wxFileConfig reads another value");
  auto others_before = before.entries, others_after = after.entries;
  others_before.erase({"/compiler", key});
  others_after.erase({"/compiler", key});
  check(others_before.size() == others_after.size(), "as written, but entries came or went");
  for (const auto& [names, entry] : others_before) {
    const auto at = others_after.find(names);
    check(at != others_after.end() && at->second.value == entry.value,
          "as written, but another entry changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input: the value, a choice byte, the file.
  FuzzedDataProvider in(data, size);
  const std::string value = in.ConsumeRandomLengthString(48);
  const std::uint8_t choice = in.ConsumeIntegral<std::uint8_t>();
  const std::string file = in.ConsumeRemainingBytesAsString();

  if (updater::ide_text(file).encoding == updater::IdeEncoding::unmodelled) return 0;
  const std::vector<updater::IdeEntry> model = updater::ide_entries(file);
  const bool c_only = dependent(model);
  check_reading(file, model, "C");
  if (!c_only) check_reading(file, model, "C.UTF-8");

  // The value's text: UTF-8 as it stands, or each byte one character.
  const std::string text =
      updater::valid_utf8(value) ? value : updater::ide_decode(value, updater::IdeEncoding::latin1);
  const std::string key = choice & 1 ? "runprototype" : "command";
  check_verdict(file, key, value, text, "C");
  check_verdict(file, key, value, text, "C.UTF-8");
  return 0;
}
