#pragma once
// The front end's one record: the platform it talks through and every table of the dialogue
// and the batch. One Session lives for the whole process and is passed by reference.

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/cipher_state.h"
#include "cipher/engine.h"
#include "platform/platform.h"

namespace vok::frontend {

struct Session {
    Session(platform::Console& console_, platform::FileSystem& files_, platform::Clock& clock_)
        : console(console_), files(files_), clock(clock_), io_buffer(cipher::chunk_size) {}

    platform::Console& console;
    platform::FileSystem& files;
    platform::Clock& clock;

    cipher::CipherState cipher_state;

    std::string source_text;                    // the entered line, then the working path of each file
    std::string dir_prefix;                     // the prefix every found name is joined to
    std::vector<std::string> pattern_slots;     // the patterns, in the order entered
    std::vector<std::string> dir_prefix_slots;  // slot k: the prefix with the k-th found name appended
    std::vector<std::string> file_slots;        // the file list of the batch
    std::string password_text;                  // read once, used for every file
    std::string output_name;
    std::vector<std::uint8_t> io_buffer;        // one chunk, allocated once, never cleared
    double start_stamp = 0.0;                   // taken after each file's key schedule
};

}  // namespace vok::frontend
