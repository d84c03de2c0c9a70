#pragma once
// Runs the built program as a user does: its own process, a working directory, a dialogue
// on standard input; no shell in between.

#include <string>
#include <vector>

namespace vok::testing {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

// `locale`: the value of LC_ALL for the child (LC_ALL, LC_CTYPE and LANG are otherwise removed
// from the environment); empty for none.
RunResult run_binary(const std::string& binary, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input, const std::string& locale);

}  // namespace vok::testing
