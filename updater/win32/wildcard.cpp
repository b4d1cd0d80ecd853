// Arguments with wildcards: the start-up code of mingw-w64 passes this flag to
// MSVCRT's __getmainargs, which then expands an argument holding "*" or "?"
// into the names of the files it matches (an argument that matches nothing
// stays as it was). Linked into tarnwick only.
extern "C" {
int _dowildcard = -1;
}
