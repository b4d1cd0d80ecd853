// The reference of the updater's benchmark: a C++ process that only starts and
// exits.
int main() {}
