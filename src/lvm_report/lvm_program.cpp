#include "run_lvm.h"

namespace lvm_report {

// Fixed when the tool is built, so that no PATH can choose what runs as root.
const char *lvm_program_path()
{
    return KESTRO_LVM_PROGRAM;
}

}  // namespace lvm_report
