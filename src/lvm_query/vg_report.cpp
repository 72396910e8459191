#include "lvm_query.h"

#include <cstdlib>

GVariant *build_vg_report(const char *)
{
    // Volume-group reports are not built yet: every group counts as one that
    // cannot be opened.
    exit(2);
}
