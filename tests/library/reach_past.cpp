// A program that includes a header private to the library: the build must
// refuse it (see the test Library.RefusesAProgramReachingPastItsHeaders).
#include "model/pool.h"

int main() { return 0; }
