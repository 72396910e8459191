// The LVM command lines this layer runs, and the report columns it reads.
#pragma once

#include "report_reader.h"

#include <string>
#include <vector>

namespace lvm_report {

// `vgs` for the names of all groups, foreign and shared ones included, in
// LVM's own (unsorted) order.
std::vector<std::string> vg_names_command();
extern const std::vector<ReportSection> VG_NAMES_REPORT;

}  // namespace lvm_report
