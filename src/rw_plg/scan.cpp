#include "rw_plg/scan.h"

scan_status scan_float(const char* p, float& value, const char*& end) {  // stub
  value = 0.0F;
  end = p;
  return scan_status::no_number;
}
