// The LV properties answered from a report row, as the old library answered
// them, including states only a machine with device-mapper reaches (active
// pools and volumes, syncing raids, merging snapshots).
#include "lvm_query/lvm_query.h"
#include "lvm_report/layer.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using test_support::PrintTo;

// Apart from `what` and `expected`, the fields go into the JSON as they stand, between quotes and
// without escaping, so a quote or backslash in one would break the report. An empty field becomes
// an empty string in the report, which is a column without a value and not a missing column.
struct Row {
    const char *what;
    // The LV's report row...
    const char *attr, *path, *move_pv, *pool_lv, *origin, *data, *meta, *copy, *metadata_size;
    // ...its segments' types and stripes ("linear:1,linear:1")...
    const char *segments;
    // ...and the properties the old library gave, absent ones left out.
    const char *expected;
};

// A one-LV group with 4 MiB extents; each segment is 2 extents.
std::string report_for(const Row &row)
{
    std::ostringstream json;
    // The group's name must stay "vg", since the tests ask `read_vg_report` for that name, and the
    // UUID "L" must match the one in the segment rows below, which is how segments are joined to
    // their LV. Numbers are written as JSON strings here; `GroupFromReport` covers real JSON
    // numbers.
    json << R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"U","vg_size":"100","vg_free":"0","vg_extent_size":"4194304"}],)"
         << R"("pv":[],"lv":[{"lv_uuid":"L","lv_name":"lv","lv_attr":")" << row.attr
         << R"(","lv_path":")" << row.path << R"(","move_pv":")" << row.move_pv
         << R"(","pool_lv":")" << row.pool_lv << R"(","origin":")" << row.origin
         << R"(","data_percent":")" << row.data << R"(","metadata_percent":")" << row.meta
         << R"(","copy_percent":")" << row.copy << R"(","lv_metadata_size":")" << row.metadata_size
         << R"(","seg_count":")";
    // Pairs of segment type and stripe count: "linear:1,linear:1" gives {"linear", "1"} twice. The
    // counts stay text because they are only copied into the report.
    std::vector<std::pair<std::string, std::string>> segments;
    std::istringstream list(row.segments);
    // Each item needs its colon. Without one, `find` gives npos, npos + 1 wraps to 0, and the
    // whole item would be taken for the stripe count as well as the type. An empty list runs the
    // loop no times and leaves an LV without segments.
    for (std::string segment; std::getline(list, segment, ',');)
        segments.emplace_back(segment.substr(0, segment.find(':')), segment.substr(segment.find(':') + 1));
    // `seg_count` is the last LV column because it comes from the split list. This piece also
    // closes the LV row and its section and opens the segment section.
    json << segments.size() << R"("}],"seg":[)";
    for (std::size_t i = 0; i < segments.size(); ++i)
        json << (i ? "," : "") << R"({"lv_uuid":"L","seg_size_pe":"2","stripes":")"
             << segments[i].second << R"(","segtype":")" << segments[i].first << R"("})";
    // Closes, in order, the segment section, the report object, the "report" array and the
    // outermost object.
    json << "]}]}";
    return json.str();
}

// Joins the LV's properties into one line of name=value pairs, in the order of
// `LV_REPORT_PROPERTIES`. The `expected` strings must follow that order too, because they are
// compared as whole text; a property added to that table, or moved in it, can change every row.
std::string properties_of(lv_t lv)
{
    std::string out;
    for (const char *name : LV_REPORT_PROPERTIES) {
        lvm_property_value v = lvm_lv_get_property(lv, name);
        // A property without a value is left out altogether, as `lv_attr` is for the rows whose
        // attribute is "-wi-XX----". That differs from a property that is present and holds INV.
        if (!v.is_valid)
            continue;
        out += out.empty() ? "" : " ";
        out += name;
        // Only strings are quoted, so a string that is present but empty still shows, as in
        // lv_path=''. The member of the union to read depends on `is_string`.
        out += v.is_string ? "='" + std::string(v.value.string) + "'" : "=" + std::to_string(v.value.integer);
    }
    return out;
}

class LvProperties : public ::testing::TestWithParam<Row> {};

TEST_P(LvProperties, AreTheOldLibrarysAnswers)
{
    lvm handle;
    vg_t vg = lvm_report::read_vg_report(&handle, report_for(GetParam()), "vg");
    ASSERT_NE(vg, nullptr);
    dm_list *lvs = lvm_vg_list_lvs(vg);
    // The list is circular and its head carries no LV: in an empty list the head's `n` points back
    // to the head. Without this check the next line would treat the head as an item and read an LV
    // that is not there.
    ASSERT_NE(lvs->n, lvs);
    EXPECT_EQ(properties_of(dm_list_item<lvm_lv_list>(lvs->n)->lv), GetParam().expected);
}

// UINT64_MAX in decimal, as `std::to_string` prints it. It is a macro so that it can be joined to
// the string literals around it. The failed merge's data_percent ends in 614, one less, and is a
// different value.
#define INV "18446744073709551615"

// Percentages are scaled by 1,000,000: "12.34" becomes 12340000 and "100.00" becomes 100000000. An
// empty data or metadata percentage gives INV, and an empty metadata size gives 0. An empty copy
// percentage depends on the LV: a thin volume repeats its data percentage (50.00 gives 50000000 in
// both), a mirror gives INV, and so do the inactive LVs with a striped segment or with two
// segments, while the other rows give 100000000. Each row's `what` becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    LvReport, LvProperties,
    ::testing::Values(
        // What this machine's tests see: nothing active, lv_attr position 5 "X".
        Row{"inactive_linear", "-wi-XX----", "/dev/vg/lv", "", "", "", "", "", "", "", "linear:1",
            "lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=100000000 lv_metadata_size=0"},
        Row{"inactive_striped", "-wi-XX----", "/dev/vg/lv", "", "", "", "", "", "", "", "striped:2",
            "lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV " copy_percent=" INV
            " lv_metadata_size=0"},
        Row{"inactive_two_segments", "-wi-------", "/dev/vg/lv", "", "", "", "", "", "", "",
            "linear:1,linear:1",
            "lv_attr='-wi-------' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=" INV " lv_metadata_size=0"},
        // Active volumes on a machine with device-mapper.
        Row{"active_linear", "-wi-a-----", "/dev/vg/lv", "", "", "", "", "", "", "", "linear:1",
            "lv_attr='-wi-a-----' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=100000000 lv_metadata_size=0"},
        Row{"active_striped", "-wi-a-----", "/dev/vg/lv", "", "", "", "", "", "", "", "striped:2",
            "lv_attr='-wi-a-----' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=100000000 lv_metadata_size=0"},
        Row{"active_thin_pool", "twi-aotz--", "", "", "", "", "12.34", "5.06", "", "8388608",
            "thin-pool:1",
            "lv_attr='twi-aotz--' lv_path='' data_percent=12340000 metadata_percent=5060000"
            " copy_percent=100000000 lv_metadata_size=8388608"},
        Row{"active_thin_volume", "Vwi-aotz--", "/dev/vg/lv", "", "pool", "", "50.00", "", "", "",
            "thin:0",
            "lv_attr='Vwi-aotz--' lv_path='/dev/vg/lv' pool_lv='pool' data_percent=50000000"
            " metadata_percent=" INV " copy_percent=50000000 lv_metadata_size=0"},
        Row{"full_thin_snapshot", "Vwi-a-tz-k", "/dev/vg/lv", "", "pool", "thin1", "100.00", "", "",
            "", "thin:0",
            "lv_attr='Vwi-a-tz-k' lv_path='/dev/vg/lv' pool_lv='pool' origin='thin1'"
            " data_percent=100000000 metadata_percent=" INV " copy_percent=100000000 lv_metadata_size=0"},
        Row{"syncing_raid1", "rwi-aor---", "/dev/vg/lv", "", "", "", "", "", "50.00", "", "raid1:2",
            "lv_attr='rwi-aor---' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=50000000 lv_metadata_size=0"},
        Row{"raid0_has_no_copies", "rwi-a-r---", "/dev/vg/lv", "", "", "", "", "", "", "", "raid0:2",
            "lv_attr='rwi-a-r---' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=100000000 lv_metadata_size=0"},
        Row{"mirror_without_percent", "mwi-a-m---", "/dev/vg/lv", "", "", "", "", "", "", "",
            "mirror:2",
            "lv_attr='mwi-a-m---' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=" INV " lv_metadata_size=0"},
        Row{"pvmove_under_way", "p-C-aom---", "", "/dev/sda", "", "", "", "", "75.50", "", "mirror:2",
            "lv_attr='p-C-aom---' lv_path='' move_pv='/dev/sda' data_percent=" INV
            " metadata_percent=" INV " copy_percent=75500000 lv_metadata_size=0"},
        Row{"cached_volume", "Cwi-aoC---", "/dev/vg/lv", "", "cpool", "lv_corig", "0.01", "1.00",
            "0.00", "", "cache:1",
            "lv_attr='Cwi-aoC---' lv_path='/dev/vg/lv' pool_lv='cpool' origin='lv_corig'"
            " data_percent=10000 metadata_percent=1000000 copy_percent=100000000 lv_metadata_size=0"},
        // Snapshots: the attribute overrides the report's percentage.
        Row{"cow_snapshot", "swi-a-s---", "/dev/vg/lv", "", "", "origin", "3.21", "", "", "",
            "linear:1",
            "lv_attr='swi-a-s---' lv_path='/dev/vg/lv' origin='origin' data_percent=3210000"
            " metadata_percent=" INV " copy_percent=100000000 lv_metadata_size=0"},
        Row{"invalid_cow_snapshot", "swi-I-s---", "/dev/vg/lv", "", "", "origin", "100.00", "", "",
            "", "linear:1",
            "lv_attr='swi-I-s---' lv_path='/dev/vg/lv' origin='origin' data_percent=" INV
            " metadata_percent=" INV " copy_percent=100000000 lv_metadata_size=0"},
        Row{"merging_snapshot", "Swi-a-s---", "/dev/vg/lv", "", "", "origin", "30.00", "", "", "",
            "linear:1",
            "lv_attr='Swi-a-s---' lv_path='/dev/vg/lv' origin='origin' data_percent=30000000"
            " metadata_percent=" INV " copy_percent=100000000 lv_metadata_size=0"},
        Row{"failed_merge", "Swi-m-s---", "/dev/vg/lv", "", "", "origin", "30.00", "", "", "",
            "linear:1",
            "lv_attr='Swi-m-s---' lv_path='/dev/vg/lv' origin='origin'"
            " data_percent=18446744073709551614 metadata_percent=" INV
            " copy_percent=100000000 lv_metadata_size=0"},
        Row{"merging_thick_origin", "Owi-a-s---", "/dev/vg/lv", "", "", "", "10.00", "", "", "",
            "linear:1",
            "lv_attr='Owi-a-s---' lv_path='/dev/vg/lv' data_percent=" INV " metadata_percent=" INV
            " copy_percent=100000000 lv_metadata_size=0"},
        Row{"merging_thin_origin", "Owi-a-tz--", "/dev/vg/lv", "", "pool", "", "20.00", "", "", "",
            "thin:0",
            "lv_attr='Owi-a-tz--' lv_path='/dev/vg/lv' pool_lv='pool' data_percent=20000000"
            " metadata_percent=" INV " copy_percent=20000000 lv_metadata_size=0"},
        // Values LVM may print with fewer or no decimals (later versions).
        Row{"percent_digits", "twi-a-tz--", "", "", "", "", "7", "0.5", "", "4194304",
            "thin-pool:1",
            "lv_attr='twi-a-tz--' lv_path='' data_percent=7000000 metadata_percent=500000"
            " copy_percent=100000000 lv_metadata_size=4194304"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(LvReport, UnknownPropertyHasNoValue)
{
    lvm handle;
    // `report_for` reads neither the first nor the last field, so both can stay empty.
    Row row{"", "-wi-a-----", "/dev/vg/lv", "", "", "", "", "", "", "", "linear:1", ""};
    vg_t vg = lvm_report::read_vg_report(&handle, report_for(row), "vg");
    ASSERT_NE(vg, nullptr);
    lv_t lv = dm_list_item<lvm_lv_list>(lvm_vg_list_lvs(vg)->n)->lv;
    // A real LVM column is still refused when it is not among the properties answered here; an
    // LV's size is read with `lvm_lv_get_size` instead.
    EXPECT_FALSE(lvm_lv_get_property(lv, "lv_size").is_valid);
    EXPECT_FALSE(lvm_lv_get_property(lv, "").is_valid);
}

// Sizes come from the segments, joined to their LVs however the segment rows
// are ordered; numbers may be JSON numbers; the lists keep the report's order.
TEST(LvReport, GroupFromReport)
{
    // The LVs come as Z, A, E but the segments as A, Z, Z, so joining rows by position would give
    // wrong sizes. The group's sizes are JSON numbers and the PVs' are strings, absent percentages
    // are null instead of "", one LV has no segments, and a "log" member stands beside "report".
    // None of this may stop the group from opening.
    const char *json = R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"VU","vg_size":125829120,"vg_free":4194304,"vg_extent_size":4194304}],
        "pv":[{"pv_name":"/dev/b","pv_uuid":"PB","pv_size":"62914560","pv_free":"0"},
              {"pv_name":"[unknown]","pv_uuid":"PA","pv_size":"62914560","pv_free":"4194304"}],
        "lv":[{"lv_uuid":"Z","lv_name":"zz","lv_attr":"-wi-XX----","lv_path":"/dev/vg/zz","move_pv":"","pool_lv":"","origin":"","data_percent":null,"metadata_percent":null,"copy_percent":null,"lv_metadata_size":null,"seg_count":2},
              {"lv_uuid":"A","lv_name":"aa","lv_attr":"-wi-XX----","lv_path":"/dev/vg/aa","move_pv":"","pool_lv":"","origin":"","data_percent":null,"metadata_percent":null,"copy_percent":null,"lv_metadata_size":null,"seg_count":1},
              {"lv_uuid":"E","lv_name":"empty","lv_attr":"-wi-XX----","lv_path":"/dev/vg/empty","move_pv":"","pool_lv":"","origin":"","data_percent":null,"metadata_percent":null,"copy_percent":null,"lv_metadata_size":null,"seg_count":0}],
        "seg":[{"lv_uuid":"A","seg_size_pe":7,"stripes":1,"segtype":"linear"},
               {"lv_uuid":"Z","seg_size_pe":3,"stripes":1,"segtype":"linear"},
               {"lv_uuid":"Z","seg_size_pe":5,"stripes":2,"segtype":"striped"}]}],
        "log":[{"log_seq_num":1,"log_type":"status","log_context":"processing","log_object_type":"cmd","log_object_name":"","log_object_id":"","log_object_group":"","log_object_group_id":"","log_message":"","log_errno":0,"log_ret_code":1}]})";
    lvm handle;
    vg_t vg = lvm_report::read_vg_report(&handle, json, "vg");
    ASSERT_NE(vg, nullptr);
    EXPECT_STREQ(lvm_vg_get_name(vg), "vg");
    EXPECT_STREQ(lvm_vg_get_uuid(vg), "VU");
    EXPECT_EQ(lvm_vg_get_size(vg), 125829120u);
    EXPECT_EQ(lvm_vg_get_free_size(vg), 4194304u);
    EXPECT_EQ(lvm_vg_get_extent_size(vg), 4194304u);

    std::vector<std::pair<std::string, uint64_t>> lvs;
    dm_list *lv_list = lvm_vg_list_lvs(vg);
    // The walk ends on coming back to the head, which holds no item; an empty list ends at once.
    for (dm_list *n = lv_list->n; n != lv_list; n = n->n) {
        lv_t lv = dm_list_item<lvm_lv_list>(n)->lv;
        lvs.emplace_back(lvm_lv_get_name(lv), lvm_lv_get_size(lv));
    }
    // Sizes are extents times the extent size of 4194304 bytes: zz has segments of 3 and 5
    // extents, so 8 * 4194304 = 33554432, and aa has 7, so 29360128. An LV without segments has
    // size 0 and is still listed.
    EXPECT_EQ(lvs, (std::vector<std::pair<std::string, uint64_t>>{
                       {"zz", 8 * 4194304u}, {"aa", 7 * 4194304u}, {"empty", 0}}));
    lv_t zz = dm_list_item<lvm_lv_list>(lv_list->n)->lv;
    // zz is inactive and has two segments, so its null copy percentage gives the invalid value, as
    // the empty string does in the `inactive_two_segments` row.
    EXPECT_EQ(lvm_lv_get_property(zz, "copy_percent").value.integer, UINT64_MAX);

    std::vector<std::string> pvs;
    dm_list *pv_list = lvm_vg_list_pvs(vg);
    for (dm_list *n = pv_list->n; n != pv_list; n = n->n) {
        pv_t pv = dm_list_item<lvm_pv_list>(n)->pv;
        pvs.push_back(std::string(lvm_pv_get_name(pv)) + " " + lvm_pv_get_uuid(pv) + " " +
                      std::to_string(lvm_pv_get_size(pv)) + " " + std::to_string(lvm_pv_get_free(pv)));
    }
    // The PV with UUID PB stays ahead of PA because nothing is sorted, and LVM's "[unknown]" is
    // kept as the name of a PV like any other.
    EXPECT_EQ(pvs, (std::vector<std::string>{"/dev/b PB 62914560 0", "[unknown] PA 62914560 4194304"}));
    EXPECT_EQ(lvm_vg_close(vg), 0);
    // An open group is recorded in its handle, and closing it must take it out again.
    EXPECT_TRUE(handle.groups.empty());
}

// The group opens only when the report is whole and holds just that group.
TEST(LvReport, GroupNotOpened)
{
    // A complete row that would open by itself, so that a case built on it is refused for what the
    // case changes around it.
    const std::string vg_row = R"({"vg_name":"vg","vg_uuid":"U","vg_size":"8","vg_free":"0","vg_extent_size":"4"})";
    // The other sections are present but empty, so their absence cannot be what gets a case
    // refused.
    const std::string rest = R"("pv":[],"lv":[],"seg":[])";
    struct Case {
        const char *what;
        std::string json;
    };
    // `two_groups` repeats the wanted name, so finding a match is not enough: there must be
    // exactly one row. `truncated` lacks only the closing brackets. "8B" must not be read as 8,
    // nor an empty size as 0. In the last case the LV row has a name but none of the other
    // columns.
    const Case cases[] = {
        {"no_group", R"({"report":[]})"},
        {"other_group", R"({"report":[{"vg":[{"vg_name":"vg2","vg_uuid":"U","vg_size":"8","vg_free":"0","vg_extent_size":"4"}],)" + rest + "}]}"},
        {"two_groups", R"({"report":[{"vg":[)" + vg_row + "," + vg_row + "]," + rest + "}]}"},
        {"truncated", R"({"report":[{"vg":[)" + vg_row + "]," + rest},
        {"size_not_a_number", R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"U","vg_size":"8B","vg_free":"0","vg_extent_size":"4"}],)" + rest + "}]}"},
        {"size_undefined", R"({"report":[{"vg":[{"vg_name":"vg","vg_uuid":"U","vg_size":"","vg_free":"0","vg_extent_size":"4"}],)" + rest + "}]}"},
        {"no_lv_section_columns", R"({"report":[{"vg":[)" + vg_row + R"(],"pv":[],"lv":[{"lv_name":"x"}],"seg":[]}]})"},
    };
    for (const Case &c : cases) {
        lvm handle;
        EXPECT_EQ(lvm_report::read_vg_report(&handle, c.json, "vg"), nullptr) << c.what;
        // A refused report must leave no half-made group behind in the handle.
        EXPECT_TRUE(handle.groups.empty());
    }
}

TEST(LvReport, VolumeGroupNames)
{
    // 127 characters is the longest name accepted; the 128 below are one too many.
    const std::string longest(127, 'v');
    // Only "." and ".." are refused among names made of dots, so "..." and "a.." pass.
    for (const char *good : {"vg0", "a", "VG_1.2-3+4", "...", "a..", longest.c_str()})
        EXPECT_TRUE(lvm_report::is_valid_vg_name(good)) << good;
    const std::string too_long(128, 'v');
    // A hyphen is refused at the start of a name, where a command could take it for an option, but
    // accepted further in, as in "VG_1.2-3+4". The list also holds a letter outside ASCII and a
    // newline at the very end.
    for (const char *bad : {"", "-b", "-", ".", "..", "/dev/vg0", "vg0/lv", "@tag", "a b", "vg0;id",
                            "vg\xc3\xa9", "vg\n", "$vg", too_long.c_str()})
        EXPECT_FALSE(lvm_report::is_valid_vg_name(bad)) << bad;
}

}  // namespace
