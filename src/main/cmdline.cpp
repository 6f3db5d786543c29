#include "main/cmdline.h"
// stub
int command_line(int, char**, run_args&) { return 0; }
