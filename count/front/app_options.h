#pragma once
// The application options: one table of option forms, read by the console (`run`) and by
// `--logic merge`. An option is one row of the table (count/front/app_options.cpp) and its
// handler, which writes what it means into AppOptions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "count/front/counting.h"
#include "count/front/key_options.h"
#include "count/report/report.h"

// What the options of one run have settled.
struct AppOptions {
    bool fold = false;               // --ignore-case
    ReportSettings report;           // -n, --min-count, --sort
    bool selftest = false;           // --selftest: the run is the self-test
    std::vector<std::string> files;  // FILE arguments in the order given ("-": standard input when
                                     // there are several); none: standard input
    KeyOptions keys;                 // -f, -d, --match, --invert-match, --extract, --mask
};

// The front ends that read the table; a row names those that take its option.
enum OptionReader : unsigned {
    read_by_run = 1u << 0,
    read_by_merge = 1u << 1,
};

// How an option finds its value.
enum class OptionValue {
    none,      // `name` alone
    next,      // `name VALUE`: without a next argument the form does not apply
    attached,  // `name=VALUE`
};

// Writes what the option means into `options`. Returns the usage error to stop with, or
// nothing to go on.
using OptionHandler = std::string (*)(AppOptions& options, const std::string& value);

struct OptionForm {
    std::string_view name;
    OptionValue value;
    unsigned readers;           // OptionReader bits
    OptionHandler apply;
    bool ends_reading = false;  // the arguments after it are not read
};

// Reads `arguments` for `reader` in order, each form as the table has it: an argument that
// begins with "-" and fits no form is an unknown option; any other is a FILE. Given several
// FILEs, `run` takes a "-" among them for one too (standard input). A usage error goes into
// `result` (status 2) and returns false.
bool read_app_options(const std::vector<std::string>& arguments, OptionReader reader, AppOptions& options,
                      RunResult& result);

// An option value read as a decimal number: leading C spaces, an optional sign, then digits up
// to the first other character; no digits read as 0. Values beyond the signed 32-bit range
// saturate to its ends.
std::int32_t read_number(const std::string& text);
