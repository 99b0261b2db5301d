#pragma once
// The options that choose what of a line is counted: -f/--fields, -d/--delimiter, --match,
// --invert-match, --extract and --mask. Their values are checked as they are read, so a bad
// list or pattern stops the run before any input is read.
#include <cstddef>
#include <string>
#include <vector>

#include "count/engine/line_keys.h"

struct KeyOptions {
    KeyRecipe recipe;
    bool delimiter_given = false;
};

enum class KeyOptionOutcome {
    not_one,  // not a key option (or one whose value is missing): the caller goes on
    taken,    // read into the options; `at` is on its value when it took the next argument
    refused,  // a bad value: the message (with the program's name) is in `error`
};

// Reads the key option at arguments[at], in its forms "-f LIST", "-fLIST", "--fields LIST" and
// "--fields=LIST" (and so on for the others); the last of each kind wins.
KeyOptionOutcome take_key_option(const std::vector<std::string>& arguments, std::size_t& at, KeyOptions& options,
                                 std::string& error);

// What can only be judged once every option is read: a delimiter needs fields, inverting
// needs a match. False with the message in `error`.
bool key_options_hold(const KeyOptions& options, std::string& error);
