// The check of a profile write read back from disk: did WritePrivateProfileStringA
// store value under key in section and leave everything else as the reader
// (ini_text.h) sees it?
//
// Wine's profile write loads the file into its own tree and writes the whole
// tree out again, so its output is not the bytes of the old file with one edit.
// What it changes without changing what the reader reads, and so what the
// check ignores:
//  - blank lines are left out;
//  - the white space at the start and end of each line, around the "=" of a
//    key line and between a key's name and its "=" is left out;
//  - every line ends with CR LF (a file without LF keeps its CR-only lines
//    as one line, which the reader still splits at each CR);
//  - whatever follows the last "]" of a section line is left out;
//  - a section line with an empty name ("[]", "[ ]") is left out: the
//    reader finds neither it nor the keys under it (keys that then join the
//    section before are another matter: see below);
//  - a name or value is cut at a NUL byte (which changes nothing the reader
//    reads as long as no white space stands before the NUL: see below);
//  - the new key goes at the end of its section (the reader looks the key up
//    by name, wherever it is).
// The reader is ini_text.h's, whose rules are the profile functions' own, so
// the check sees the file as GetPrivateProfileStringA does. Not ignored, so a
// write that does them is refused: a changed, lost or added section, key or
// value in the reader's eyes. That includes the keys under a section line
// with an empty name that join the section before once the line is left out;
// a name or value with white space before a NUL, which the profile write
// writes back without the NUL, so that the white space goes when the line is
// read again ("font \0= x" is a key "font " that no read finds,
// written back as "font =x", which is read as font; "v= a \0" is the value
// "a ", written back as "v=a ", which is read as "a"); and bytes that the
// conversion through the ANSI code page does not carry back unchanged: the
// write would have changed a setting the user did not ask to change.
#pragma once

#include <string_view>

namespace updater::win32 {

// True when written (the file after the profile write) reads, section by
// section and key by key, as the edit of ini_edit on original would: the same
// sections, the same keys in them, the same values, and value under key (the
// value as the profile write stores it in that file, stored_bytes); and FBIde
// reads written as it reads that edit, which it reads as written
// (ide_edit_verdict and ide_reads_alike, ide_check.h).
bool written_as_expected(std::string_view original, std::string_view written, std::string_view section,
                         std::string_view key, std::string_view value);

}  // namespace updater::win32
