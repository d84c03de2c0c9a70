#pragma once
// The front end's one record, made of what each part of it uses: the platform it talks through,
// the entered text and the lists the pattern list makes of it, the record of the batch, and
// the batch's secrets. One Session lives for the whole process and is passed by reference.

#include <map>
#include <string>
#include <vector>

#include "frontend/session_secrets.h"
#include "platform/platform.h"

namespace vok::frontend {

// The entered text and the lists the pattern list fills, for the dialogue and the batch. Each
// `*_slots` is a list that grows, an entry a slot, with no limit on the count.
struct TextLists {
    // Two jobs in turn: the entered line until the file list is made, then the working path of
    // the file being taken (its list entry, less the first ".vok" when decrypting).
    std::string source_text;
    std::string dir_prefix;                  // the prefix every found name is joined to
    std::vector<std::string> pattern_slots;  // the patterns, in the order entered
    std::vector<std::string> file_slots;     // the file list of the batch
    bool names_left_out = false;             // a pattern matched names the dialogue cannot spell
    std::vector<bool> found_by_wildcard;     // for each entry of file_slots: a pattern with "*" found it
};

// What the batch driver keeps from one file to the next.
struct BatchRecord {
    std::string output_name;
    // Every output name written in this batch, with the input it was made from: another input
    // with the same output name would replace the first one's output.
    std::map<std::string, std::string> batch_outputs;
    double start_stamp = 0.0;  // taken after each file's key schedule
};

// The secrets come first, so that they are held before anything else is made and wiped after
// everything else has gone.
struct Session : SessionSecrets, TextLists, BatchRecord {
    Session(platform::Console& console_, platform::FileSystem& files_, platform::Clock& clock_)
        : console(console_), files(files_), clock(clock_) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    platform::Console& console;
    platform::FileSystem& files;
    platform::Clock& clock;
    // The notes beside the dialogue and the progress line; none when unset.
    platform::StandardError* standard_error = nullptr;
};

}  // namespace vok::frontend
