// SPDX-License-Identifier: MIT
//
// The bytes of a preference file as FBIde reads them, in this process:
// wxWidgets' wxFileConfig on a stream of the bytes with its default
// conversion, as the IDE opens its file, with the expansion of environment
// variables off (the model of ide_text.h stops before it). For the tests and
// the fuzz target that hold the model to the reader; link wxWidgets' base
// library (tests/ide_reader/CMakeLists.txt).
#pragma once

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <clocale>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "utf8.h"

namespace wx_reading {

// One entry as wxFileConfig holds it: group path ("/" for the root) and key
// as it enumerates them, the value in UTF-8.
struct Entry {
  std::string group;
  std::string key;
  std::string value;
};

// What FBIde reads from bytes: each entry by its group path and key with the
// letters A to Z folded, and the values Read("/compiler/command") and
// Read("/compiler/runprototype") give. Keys that hold "/" are left out (Read
// takes them for paths).
struct Reading {
  std::map<std::pair<std::string, std::string>, Entry> entries;
  std::string command;
  std::string runprototype;
  bool has_command = false;
  bool has_runprototype = false;
};

// text in UTF-8, each character encoded by itself: surrogates and code points
// above U+10FFFF too, which the reader's decoding lets through (the model
// keeps their bytes as they are).
inline std::string utf8(const wxString& text) {
  std::string out;
  for (const wxUniChar ch : text) out += test_support::utf8(static_cast<char32_t>(ch.GetValue()));
  return out;
}

inline std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// wxWidgets set up once for the process, its messages off.
inline void set_up() {
  static const std::unique_ptr<wxInitializer> initializer = [] {
    auto made = std::make_unique<wxInitializer>();
    wxLog::EnableLogging(false);
    wxSetAssertHandler(nullptr);
    return made;
  }();
}

inline void read_group(wxFileConfig& ini, Reading& reading) {
  const wxString path = ini.GetPath();
  const std::string group = path.empty() ? "/" : utf8(path);
  wxString name;
  long index = 0;
  for (bool more = ini.GetFirstEntry(name, index); more; more = ini.GetNextEntry(name, index)) {
    const std::string key = utf8(name);
    if (key.find('/') != std::string::npos) continue;
    wxString value;
    ini.Read(name, &value);
    reading.entries[{folded(group), folded(key)}] = {group, key, utf8(value)};
  }
  wxArrayString groups;
  for (bool more = ini.GetFirstGroup(name, index); more; more = ini.GetNextGroup(name, index))
    groups.Add(name);
  for (const wxString& sub : groups) {
    ini.SetPath(sub);
    read_group(ini, reading);
    ini.SetPath("..");
  }
}

// bytes read in the locale of that name ("C", "C.UTF-8"), the process's
// locale set back after.
inline Reading read(std::string_view bytes, const char* locale = "C") {
  set_up();
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, locale);
  Reading reading;
  {
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxFileConfig ini(stream);
    ini.SetExpandEnvVars(false);
    ini.SetPath("/");
    read_group(ini, reading);
    wxString value;
    reading.has_command = ini.Read("/compiler/command", &value);
    reading.command = utf8(value);
    reading.has_runprototype = ini.Read("/compiler/runprototype", &value);
    reading.runprototype = utf8(value);
  }
  std::setlocale(LC_ALL, before.c_str());
  return reading;
}

}  // namespace wx_reading
