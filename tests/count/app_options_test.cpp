// The table of application options as the console and the merge read it: the same forms give
// the same settings, each front end takes only its own options and FILEs, and the common-option
// parser is given every long option's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "count/front/app_options.h"
#include "count/front/counting.h"

namespace {

using Arguments = std::vector<std::string>;

struct Read {
    bool ok = false;
    AppOptions options;
    RunResult result;
};

Read read(const Arguments& arguments, OptionReader reader) {
    Read outcome;
    outcome.ok = read_app_options(arguments, reader, outcome.options, outcome.result);
    return outcome;
}

struct SettingsCase {
    Arguments arguments;
    bool fold;
    std::int32_t limit;
    std::int32_t min_count;
    SortOrder order;
    Arguments files;
};

TEST(AppOptions, BothFrontEndsReadTheSharedFormsAlike) {
    const SettingsCase cases[] = {
        {{}, false, -1, 1, SortOrder::count, {}},
        {{"--ignore-case", "-n", "3", "f"}, true, 3, 1, SortOrder::count, {"f"}},
        {{"--min-count=7", "--sort", "alpha"}, false, -1, 7, SortOrder::alpha, {}},
        {{"--min-count", " -2x", "--sort", "ALPHA"}, false, -1, -2, SortOrder::count, {}},
        {{"--min-count=", "-n", "99999999999"}, false, INT32_MAX, 0, SortOrder::count, {}},
        {{"-n", "--ignore-case", "f"}, false, 0, 1, SortOrder::count, {"f"}},  // a value may look like an option
    };
    for (const SettingsCase& c : cases) {
        for (OptionReader reader : {read_by_run, read_by_merge}) {
            Read outcome = read(c.arguments, reader);
            ASSERT_TRUE(outcome.ok) << c.arguments.size();
            EXPECT_EQ(outcome.options.fold, c.fold);
            EXPECT_EQ(outcome.options.report.limit, c.limit);
            EXPECT_EQ(outcome.options.report.min_count, c.min_count);
            EXPECT_EQ(outcome.options.report.order, c.order);
            EXPECT_EQ(outcome.options.files, c.files);
            EXPECT_TRUE(outcome.result.err.empty());
        }
    }
}

struct ErrorCase {
    Arguments arguments;
    OptionReader reader;
    const char* message;
};

TEST(AppOptions, UsageErrorsStopAtTheFirstOffendingArgument) {
    const ErrorCase cases[] = {
        {{"--sort=alpha"}, read_by_run, "linetally: unknown option --sort=alpha"},
        {{"-n"}, read_by_merge, "linetally: unknown option -n"},  // no value: the form does not apply
        {{"--min-count"}, read_by_run, "linetally: unknown option --min-count"},
        {{"-"}, read_by_merge, "linetally: unknown option -"},
        {{"--ignore-case=1"}, read_by_run, "linetally: unknown option --ignore-case=1"},
        {{"--selftest"}, read_by_merge, "linetally: unknown option --selftest"},
        {{"a", "b", "--bogus"}, read_by_run, "linetally: unknown option --bogus"},
        {{"-"}, read_by_run, "linetally: unknown option -"},  // a lone "-" is no FILE
        {{"-", "--selftest", "b"}, read_by_run, "linetally: unknown option -"},
        {{"--bogus", "--selftest"}, read_by_run, "linetally: unknown option --bogus"},
    };
    for (const ErrorCase& c : cases) {
        Read outcome = read(c.arguments, c.reader);
        EXPECT_FALSE(outcome.ok) << c.message;
        EXPECT_EQ(outcome.result.status, 2) << c.message;
        EXPECT_EQ(outcome.result.err, Arguments{c.message});
    }
}

TEST(AppOptions, SelftestEndsTheRunsReadingAndMergeTakesEveryFile) {
    Read run = read({"--selftest", "--bogus", "a", "b"}, read_by_run);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.options.selftest);
    EXPECT_TRUE(run.options.files.empty());
    Read merge = read({"a", "--ignore-case", "b", "c"}, read_by_merge);
    EXPECT_TRUE(merge.ok);
    EXPECT_EQ(merge.options.files, (Arguments{"a", "b", "c"}));
}

// The run takes several FILEs in order, "-" among them for standard input.
TEST(AppOptions, TheRunTakesSeveralFilesAndADashAmongThem) {
    Read several = read({"a", "-n", "2", "-", "b", "-"}, read_by_run);
    EXPECT_TRUE(several.ok);
    EXPECT_EQ(several.options.files, (Arguments{"a", "-", "b", "-"}));
    EXPECT_EQ(several.options.report.limit, 2);
    Read two_dashes = read({"-", "-"}, read_by_run);
    EXPECT_TRUE(two_dashes.ok);
    EXPECT_EQ(two_dashes.options.files, (Arguments{"-", "-"}));
    Read value_not_file = read({"-n", "-", "a"}, read_by_run);  // "-" is -n's value here: one FILE
    EXPECT_TRUE(value_not_file.ok);
    EXPECT_EQ(value_not_file.options.files, (Arguments{"a"}));
}

// The common-option parser rejects a "--" argument it is not given, with its help text.
TEST(AppOptions, TheCommonParserPassesEveryLongOptionBareAndWithAValue) {
    const Arguments names = app_option_names();
    for (const char* name : {"--ignore-case", "--ignore-case=", "--min-count", "--min-count=", "--selftest",
                             "--selftest=", "--sort", "--sort="})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    for (const std::string& name : names) EXPECT_EQ(name.rfind("--", 0), 0u) << name;
}

}  // namespace
