// SPDX-License-Identifier: MIT
//
// ide_read FILE: the preference file as FBIde reads it, through wxWidgets'
// wxFileConfig on a stream of the file, the way the IDE opens it:
//
//   wxFileConfig ini(stream); ini.SetPath("/compiler"); ini.Read("command")
//
// Prints, one per line, "command" and "runprototype" as read so, then every
// entry of the file as "<path>=<value>" (paths like /compiler/command, groups
// and entries in the order wxFileConfig keeps them). Values are printed in
// UTF-8 with \\, \n, \r, \t and \xNN for a backslash and the control
// characters, so that each stays on its line. Exit status 0, 2 when the file
// cannot be opened.
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <cstdio>
#include <string>

#include "printed.h"
#include "wx_reading.h"

namespace {

void print(const std::string& name, const wxString& value) {
  std::printf("%s=%s\n", name.c_str(), ide_reader::printed(wx_reading::utf8(value)).c_str());
}

// Every entry of the current group, then of each group below it.
void print_group(wxFileConfig& ini) {
  const wxString path = ini.GetPath();
  const std::string prefix = (path == "/" ? std::string() : std::string(path.utf8_str())) + "/";
  wxString name;
  long index = 0;
  for (bool more = ini.GetFirstEntry(name, index); more; more = ini.GetNextEntry(name, index)) {
    print(prefix + std::string(name.utf8_str()), ini.Read(name));
  }
  wxArrayString groups;
  for (bool more = ini.GetFirstGroup(name, index); more; more = ini.GetNextGroup(name, index))
    groups.Add(name);
  for (const wxString& group : groups) {
    ini.SetPath(group);
    print_group(ini);
    ini.SetPath("..");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ide_read FILE\n");
    return 2;
  }
  wxInitializer initializer;
  wxLog::EnableLogging(false);  // a file that cannot be opened is reported below
  wxFileInputStream stream(wxString::FromUTF8(argv[1]));
  if (!stream.IsOk()) {
    std::fprintf(stderr, "ide_read: cannot open %s\n", argv[1]);
    return 2;
  }
  wxFileConfig ini(stream);
  ini.SetPath("/compiler");
  print("command", ini.Read("command"));
  print("runprototype", ini.Read("runprototype"));
  ini.SetPath("/");
  print_group(ini);
  return 0;
}
