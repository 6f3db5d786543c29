#include "rw_plg/rw_plg.h"
// stub
void strip_comment(std::string&) {}
int read_data_line(std::FILE*, std::string&) { return 0; }
object_t* read_plg_stream(std::FILE*) { return nullptr; }
object_t* read_plg(const char*) { return nullptr; }
