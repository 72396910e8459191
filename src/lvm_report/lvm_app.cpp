// SPDX-License-Identifier: GPL-2.0-or-later
// The old library's calls (lvm_app.h) over the layer's model: the only file
// of the layer that knows the library's shapes (its handle, dm_list, lv_t,
// lvm_property_value).
#include "lvm_report/lvm_app.h"

#include "lvm_report/device_mapper/device_mapper.h"
#include "lvm_report/failure.h"
#include "lvm_report/lvm_app_all_groups.h"
#include "lvm_report/lvm_app_from_report.h"
#include "lvm_report/model/group.h"
#include "lvm_report/process/group_report_run.h"
#include "lvm_report/process/lvm_commands.h"
#include "lvm_report/process/lvm_messages.h"
#include "lvm_report/process/run_lvm.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void dm_list_init(dm_list *head)
{
    head->n = head->p = head;
}

void dm_list_add(dm_list *head, dm_list *item)
{
    item->n = head;
    item->p = head->p;
    head->p->n = item;
    head->p = item;
}

// A list of strings that owns them.  Deques keep addresses stable as items
// are added, so the links stay good.
struct StrList {
    dm_list head;
    std::deque<std::string> strings;
    std::deque<lvm_str_list> items;

    StrList() { dm_list_init(&head); }
    StrList(const StrList &) = delete;
    StrList &operator=(const StrList &) = delete;

    void add(std::string s)
    {
        strings.push_back(std::move(s));
        items.push_back(lvm_str_list{{}, strings.back().c_str()});
        dm_list_add(&head, &items.back().list);
    }
};

}  // namespace

struct logical_volume {
    const lvm_report::LogicalVolume *model;
};

struct physical_volume {
    const lvm_report::PhysicalVolume *model;
};

// An open group: the model, and the library's lists over it.  Lists link
// items by address: every vector is at its final size before they are linked.
struct volume_group {
    lvm_t libh;
    lvm_report::Group group;
    std::vector<logical_volume> lvs;
    std::vector<physical_volume> pvs;
    std::vector<lvm_lv_list> lv_items;
    std::vector<lvm_pv_list> pv_items;
    dm_list lv_head;
    dm_list pv_head;
};

struct lvm {
    std::optional<std::string> system_dir;
    std::deque<StrList> name_lists;
    std::vector<std::unique_ptr<volume_group>> groups;
};

using namespace lvm_report;

lvm_t lvm_init(const char *system_dir)
{
    if (access(lvm_program_path(), X_OK) != 0) {
        print_failure(Failure::CannotStartLvm,
                      std::string(lvm_program_path()) + ": " + std::strerror(errno));
        return nullptr;
    }
    // The configuration asked for must be there, unless the caller's own
    // directory wins: LVM would otherwise run on its built-in defaults,
    // taking and waiting for the locks that -f promises to leave alone.
    if (system_dir && !callers_system_dir()) {
        const std::string conf = std::string(system_dir) + "/lvm.conf";
        if (access(conf.c_str(), R_OK) != 0) {
            print_failure(Failure::NoLockingConfigMissing, conf + ": " + std::strerror(errno));
            return nullptr;
        }
    }
    lvm_t libh = new lvm;
    if (system_dir)
        libh->system_dir = system_dir;
    return libh;
}

void lvm_quit(lvm_t libh)
{
    delete libh;
}

namespace {

// Run by a user other than root (LVM's own test for its "Running as a
// non-root user" warning: the real or effective user), LVM passes over every
// device that user may not open, and says nothing of it: no group then does
// not say that the machine has none.
bool run_without_root()
{
    return getuid() != 0 || geteuid() != 0;
}

// How often list reads the groups while LVM says it lost one meanwhile.
constexpr int LIST_READS = 5;

// A group LVM lost while it read them, and that the answer does not hold
// under another name: a lockless read meets a group renamed (or its PV given
// a new UUID) between its scan of the devices and its reading of the group,
// and passes over it.  The name the scan met it under, or nothing.
std::optional<std::string> unlisted_lost_group(const GroupTrouble &trouble, const std::vector<std::string> &names)
{
    auto listed = [&names](const std::string &name) { return std::ranges::find(names, name) != names.end(); };
    for (const std::string &lost : trouble.lost) {
        bool found = listed(lost);
        for (const auto &[one, other] : trouble.renamed)
            found = found || (one == lost && listed(other)) || (other == lost && listed(one));
        if (!found)
            return lost;
    }
    return std::nullopt;
}

}  // namespace

dm_list *lvm_list_vg_names(lvm_t libh)
{
    const std::vector<std::string> command = vg_names_command();
    for (int read = 1;; ++read) {
        std::optional<LvmRun> run = run_lvm(command, libh->system_dir);
        if (!run)
            return nullptr;
        Unreadable unreadable;
        std::optional<Report> report = read_report(std::move(run->output), VG_NAMES_REPORT, &unreadable);
        // The names LVM reported stand even when it exits non-zero because
        // some other group could not be read.  A failed run that named no
        // group is no answer: it may never have looked (a broken lvm.conf, a
        // lock wait interrupted), and LVM has said why.
        if (!report || (run->exit_status != 0 && (*report)[0].rows() == 0)) {
            if (run->exit_status == 0)
                print_failure(Failure::UnreadableReport, command.front() + ", " + unreadable.where);
            return nullptr;
        }
        const ReportTable &vgs = (*report)[0];
        std::vector<std::string> names;
        names.reserve(vgs.rows());
        for (std::size_t row = 0; row < vgs.rows(); ++row)
            names.emplace_back(vgs.cell(row, 0));
        const GroupTrouble trouble = group_trouble(run->messages);
        // A short answer is never given: read again, and fail in the end.
        if (std::optional<std::string> lost = unlisted_lost_group(trouble, names)) {
            if (read < LIST_READS)
                continue;
            print_failure(Failure::GroupLostInEveryRead, *lost + " (" + std::to_string(LIST_READS) + " reads)");
            return nullptr;
        }
        // A group whose metadata LVM could not read is not in its report;
        // the name its scan of the devices found is listed, after the others.
        for (const std::string &name : trouble.unread)
            if (std::ranges::find(names, name) == names.end())
                names.push_back(name);
        if (names.empty() && run_without_root()) {
            print_failure(Failure::EmptyListWithoutRoot);
            return nullptr;
        }
        StrList &list = libh->name_lists.emplace_back();
        for (std::string &name : names)
            list.add(std::move(name));
        return &list.head;
    }
}

namespace {

// The fullreport of the group `vgname`, or of every group where it is null,
// as read; nothing where LVM gave none (then standard error says why).  LVM
// failing on the one group asked for is no report; failing on some of every
// group is, where it reported others (`trouble` gets what LVM said).
std::optional<Report> report_of_groups(lvm_t libh, const char *vgname, GroupTrouble *trouble = nullptr,
                                       int *lvm_status = nullptr)
{
    // A group LVM could not report (missing, foreign, shared, a duplicate
    // name) has its reason on standard error already.
    const std::vector<std::string> command = vg_report_command(vgname);
    std::optional<LvmRun> run = run_group_report(command, vgname, libh->system_dir);
    if (!run || (vgname && run->exit_status != 0))
        return std::nullopt;
    // The line says which command's output and where its reading stopped,
    // or what the report that was read lacks.
    const int exit_status = run->exit_status;
    if (trouble)
        *trouble = group_trouble(run->messages);
    if (lvm_status)
        *lvm_status = exit_status;
    Unreadable unreadable;
    std::optional<Report> report = read_report(std::move(run->output), VG_REPORT, &unreadable,
                                               vgname ? Objects::AtLeastOne : Objects::AnyNumber);
    if (!report) {
        if (exit_status == 0)
            print_failure(Failure::UnreadableReport, command.front() + ", " + unreadable.where);
        return std::nullopt;
    }
    if (exit_status != 0 && std::ranges::all_of(report->objects, [](const auto &object) {
            return object[VG_SECTION].rows() == 0;
        }))
        return std::nullopt;
    return report;
}

vg_t add_open_group(lvm_t libh, Group group)
{
    auto vg = std::make_unique<volume_group>();
    vg->libh = libh;
    vg->group = std::move(group);
    vg->lvs.reserve(vg->group.lvs.size());
    for (const LogicalVolume &lv : vg->group.lvs)
        vg->lvs.push_back({&lv});
    vg->pvs.reserve(vg->group.pvs.size());
    for (const PhysicalVolume &pv : vg->group.pvs)
        vg->pvs.push_back({&pv});
    dm_list_init(&vg->lv_head);
    vg->lv_items.resize(vg->lvs.size());
    for (std::size_t i = 0; i < vg->lvs.size(); ++i) {
        vg->lv_items[i].lv = &vg->lvs[i];
        dm_list_add(&vg->lv_head, &vg->lv_items[i].list);
    }
    dm_list_init(&vg->pv_head);
    vg->pv_items.resize(vg->pvs.size());
    for (std::size_t i = 0; i < vg->pvs.size(); ++i) {
        vg->pv_items[i].pv = &vg->pvs[i];
        dm_list_add(&vg->pv_head, &vg->pv_items[i].list);
    }
    return libh->groups.emplace_back(std::move(vg)).get();
}

// A group read from LVM's report, with the kernel's figures and its LVs'
// properties, open.
vg_t open_group(lvm_t libh, Group group)
{
    read_kernel_percents(group);
    set_lv_properties(group);
    return add_open_group(libh, std::move(group));
}

}  // namespace

vg_t lvm_vg_open(lvm_t libh, const char *vgname, const char *mode, uint32_t flags)
{
    // Only reading is offered.  The name is checked as given, before LVM sees
    // it: LVM itself would strip "/dev/", read "@" as a tag and "vg/lv" as an
    // LV, none of which names a group.
    if (!libh || std::strcmp(mode, "r") != 0 || flags != 0)
        return nullptr;
    if (!is_valid_vg_name(vgname)) {
        gchar *printable = g_strescape(vgname, nullptr);
        print_failure(Failure::InvalidVgName, std::string("\"") + printable + "\"");
        g_free(printable);
        return nullptr;
    }
    std::optional<Report> report = report_of_groups(libh, vgname);
    if (!report)
        return nullptr;
    std::string why;
    std::optional<Group> group = group_from_report(std::move(report), vgname, &why);
    if (!group) {
        print_failure(Failure::UnreadableReport, vg_report_command(vgname).front() + ": " + why);
        return nullptr;
    }
    return open_group(libh, std::move(*group));
}

std::optional<std::vector<vg_t>> lvm_report::lvm_vg_open_all(lvm_t libh, bool *left_out)
{
    *left_out = false;
    GroupTrouble trouble;
    int lvm_status = 0;
    std::optional<Report> report = report_of_groups(libh, nullptr, &trouble, &lvm_status);
    if (!report)
        return std::nullopt;
    std::vector<ReadGroup> groups = groups_from_report(std::move(*report));
    if (groups.empty() && run_without_root()) {
        print_failure(Failure::EmptyListWithoutRoot);
        return std::nullopt;
    }
    std::vector<vg_t> open;
    open.reserve(groups.size());
    for (ReadGroup &read : groups) {
        if (read.group) {
            open.push_back(open_group(libh, std::move(*read.group)));
        } else {
            print_failure(Failure::GroupLeftOut, (read.name.empty() ? "?" : read.name) + ": " + read.why);
            *left_out = true;
        }
    }
    // A group whose metadata LVM could not read is not in its report; LVM
    // names it.  One copy of a group's metadata may fail where another
    // served: that group is there.
    std::vector<std::string_view> told;
    for (const std::string &name : trouble.unread) {
        auto reported = [&name](const ReadGroup &read) { return read.name == name; };
        if (std::ranges::none_of(groups, reported) && std::ranges::find(told, name) == told.end()) {
            told.push_back(name);
            print_failure(Failure::GroupLeftOut, name + ": LVM could not read its metadata");
            *left_out = true;
        }
    }
    // LVM failed on some group, and its messages named none the answer lacks.
    if (lvm_status != 0 && !*left_out) {
        print_failure(Failure::GroupLeftOut, "one LVM did not name: it ended with status " + std::to_string(lvm_status));
        *left_out = true;
    }
    return open;
}

lvm_t lvm_report::handle_without_lvm()
{
    return new lvm;
}

vg_t lvm_report::open_vg_from_report(lvm_t libh, std::string_view json, const char *vgname)
{
    std::optional<Group> group = group_from_json(json, vgname);
    if (!group)
        return nullptr;
    set_lv_properties(*group);
    return add_open_group(libh, std::move(*group));
}

std::vector<vg_t> lvm_report::open_all_from_report(lvm_t libh, std::string_view json)
{
    std::vector<vg_t> open;
    std::optional<Report> report = read_report(json, VG_REPORT);
    if (!report)
        return open;
    for (ReadGroup &read : groups_from_report(std::move(*report))) {
        if (read.group) {
            set_lv_properties(*read.group);
            open.push_back(add_open_group(libh, std::move(*read.group)));
        }
    }
    return open;
}

int lvm_vg_close(vg_t vg)
{
    auto &groups = vg->libh->groups;
    groups.erase(std::find_if(groups.begin(), groups.end(),
                              [vg](const auto &owned) { return owned.get() == vg; }));
    return 0;
}

const char *lvm_vg_get_name(const vg_t vg) { return vg->group.name.data(); }
const char *lvm_vg_get_uuid(const vg_t vg) { return vg->group.uuid.data(); }
uint64_t lvm_vg_get_size(const vg_t vg) { return vg->group.size; }
uint64_t lvm_vg_get_free_size(const vg_t vg) { return vg->group.free; }
uint64_t lvm_vg_get_extent_size(const vg_t vg) { return vg->group.extent_size; }
dm_list *lvm_vg_list_lvs(vg_t vg) { return &vg->lv_head; }
dm_list *lvm_vg_list_pvs(vg_t vg) { return &vg->pv_head; }

const char *lvm_lv_get_name(const lv_t lv) { return lv->model->report.name.data(); }
const char *lvm_lv_get_uuid(const lv_t lv) { return lv->model->report.uuid.data(); }
uint64_t lvm_lv_get_size(const lv_t lv) { return lv->model->size; }

const char *lvm_pv_get_name(const pv_t pv) { return pv->model->name.data(); }
const char *lvm_pv_get_uuid(const pv_t pv) { return pv->model->uuid.data(); }
uint64_t lvm_pv_get_size(const pv_t pv) { return pv->model->size; }
uint64_t lvm_pv_get_free(const pv_t pv) { return pv->model->free; }

namespace {

lvm_property_value property_value(std::optional<std::string_view> string)
{
    lvm_property_value v{};
    if (string) {
        v.is_valid = v.is_string = true;
        v.value.string = string->data();
    }
    return v;
}

lvm_property_value property_value(std::optional<uint64_t> integer)
{
    lvm_property_value v{};
    if (integer) {
        v.is_valid = v.is_integer = true;
        v.value.integer = *integer;
    }
    return v;
}

lvm_property_value property_value(std::optional<Percent> percent)
{
    return property_value(percent ? std::optional(percent->millionths) : std::nullopt);
}

// Each property under its name, the value the rules set.
struct PropertyEntry {
    const char *name;
    lvm_property_value (*value)(const LvProperties &);
};

#define LVM_PROPERTY_ENTRY(name, type) \
    {::lv_property_name::name, [](const LvProperties &properties) { return property_value(properties.name); }},
constexpr PropertyEntry PROPERTY_ENTRIES[] = {LVM_LV_PROPERTIES(LVM_PROPERTY_ENTRY)};
#undef LVM_PROPERTY_ENTRY

}  // namespace

// The queries ask by the names of their list (LV_REPORT_PROPERTIES), which
// are the entries' own (lv_property_names.h): those are found by their
// address, sparing a text comparison for each name of each LV; any other
// name by its text.
lvm_property_value lvm_lv_get_property(const lv_t lv, const char *name)
{
    for (const PropertyEntry &entry : PROPERTY_ENTRIES)
        if (entry.name == name)
            return entry.value(lv->model->properties);
    for (const PropertyEntry &entry : PROPERTY_ENTRIES)
        if (std::strcmp(entry.name, name) == 0)
            return entry.value(lv->model->properties);
    return {};
}
