// SPDX-License-Identifier: GPL-2.0-or-later
// The fault table's rows that need real LVM (the table and its fixture:
// support/fault_table.h): LVM run by a user other than root and short of
// room for its device cache, and the caller's environment.
#include "fault_table.h"

#include "lvm_report/failure.h"

#include <gtest/gtest.h>

using namespace test_support;
using lvm_report::Failure;
using lvm_report::failure_line;

namespace {

const Fault FAULTS[] = {
    // Run by a user other than root, LVM opens none of the group's devices,
    // says only that it runs so, and prints an empty list: no answer.  show
    // fails as LVM does, and LVM says why.
    {.what = "list_as_nobody", .args = {"list"}, .status = exits(2),
     .out = literally(""), .tool_err = failure_line(Failure::EmptyListWithoutRoot),
     .caller = Caller::Nobody},
    {.what = "show_as_nobody", .args = {"show", "@VG@"}, .status = exits(2),
     .out = literally(""), .tool_err = "", .caller = Caller::Nobody},
    // LVM without the room for its device cache reads no device: show fails
    // as LVM does.
    {.what = "show_in_small_address_space", .args = {"show", "@VG@"},
     .status = exits(2), .out = literally(""), .tool_err = "", .caller = Caller::NoRoomForLvmCache},

    // The caller's environment, with real LVM: none of it may send LVM's
    // report or messages elsewhere or change the answer.
    {.what = "caller_sets_lvm_out_fd", .args = {"show", "@VG@"},
     .env = {{"LVM_OUT_FD", "2"}}, .status = exits(0), .out = as_plain_run({"show", "@VG@"})},
    {.what = "caller_sets_lvm_report_fd", .args = {"-b", "show", "@VG@"},
     .env = {{"LVM_REPORT_FD", "2"}}, .status = exits(0), .out = as_plain_run({"-b", "show", "@VG@"})},
    {.what = "caller_sets_lvm_err_fd_to_stdout", .args = {"show", "@VG@"},
     .env = {{"LVM_ERR_FD", "1"}}, .status = exits(0), .out = as_plain_run({"show", "@VG@"})},
    {.what = "list_caller_sets_lvm_report_fd", .args = {"list"},
     .env = {{"LVM_REPORT_FD", "2"}}, .status = exits(0), .out = as_plain_run({"list"})},
    {.what = "german_locale", .args = {"show", "@VG@"},
     .env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, .status = exits(0),
     .out = as_plain_run({"show", "@VG@"})},
    // The caller's LVM_SYSTEM_DIR (the sandbox's) wins over -f's directory.
    {.what = "no_locking_under_callers_system_dir", .args = {"-f", "show", "@VG@"},
     .status = exits(0), .out = as_plain_run({"show", "@VG@"})},
};

class Faults : public FaultTable {
protected:
    Faults() : FaultTable(Lvm::Real) {}
};

TEST_P(Faults, EndAsTheyMust)
{
    end_as_they_must();
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(FAULTS),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
