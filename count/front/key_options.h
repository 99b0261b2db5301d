#pragma once
// The options that choose what of a line is counted: -f/--fields, -d/--delimiter, --match,
// --invert-match, --extract and --mask, rows of the option table (count/front/app_options.cpp)
// read by the console alone. Their values are checked as they are read, so a bad list or
// pattern stops the run before any input is read.
#include <string>

#include "count/engine/engine.h"

struct AppOptions;

struct KeyOptions {
    KeyRecipe recipe;
    bool delimiter_given = false;
};

// The handlers of the rows: each returns the usage error to stop with, or nothing.
std::string take_fields(AppOptions& options, const std::string& value);
std::string take_delimiter(AppOptions& options, const std::string& value);
std::string take_match(AppOptions& options, const std::string& value);
std::string take_invert_match(AppOptions& options, const std::string& value);
std::string take_extract(AppOptions& options, const std::string& value);
std::string take_mask(AppOptions& options, const std::string& value);

// What can only be judged once every option is read: a delimiter needs fields, inverting
// needs a match. False with the message in `error`.
bool key_options_hold(const KeyOptions& options, std::string& error);
