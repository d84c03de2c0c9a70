#pragma once
// The front end's one record: the platform it talks through and every table of the dialogue
// and the batch. One Session lives for the whole process and is passed by reference.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cipher/block_transformer.h"
#include "cipher/cipher_state.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/secure_wipe.h"

namespace vok::frontend {

struct Session {
    Session(platform::Console& console_, platform::FileSystem& files_, platform::Clock& clock_)
        : console(console_), files(files_), clock(clock_), io_buffer(cipher::chunk_size) {
        secrets.set(key_state_slot, std::as_writable_bytes(std::span(&cipher_state, 1)));
        secrets.set(io_buffer_slot, std::as_writable_bytes(std::span(io_buffer)));
        platform::publish_secret_regions(&secrets);
    }
    // Every way out of the process passes here (main returns; nothing calls exit()), except
    // death by signal, where the interrupt handler wipes the same regions.
    ~Session() {
        wipe_secrets();
        platform::withdraw_secret_regions(&secrets);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes the password for the batch; the memory holding it is wiped on every way out.
    void set_password(std::string word) {
        secrets.clear(password_slot);
        platform::secure_wipe(password_text);
        password_text = std::move(word);
        secrets.set(password_slot,
                    std::as_writable_bytes(std::span(password_text.data(), password_text.capacity())));
    }

    // The password, the whole key state (tap tables included) and the data buffer, zeroed in
    // a way the compiler cannot drop.
    void wipe_secrets() noexcept {
        secrets.clear(password_slot);
        platform::secure_wipe(password_text);
        platform::secure_wipe_object(cipher_state);
        platform::secure_wipe(std::as_writable_bytes(std::span(io_buffer)));
    }

    platform::Console& console;
    platform::FileSystem& files;
    platform::Clock& clock;
    platform::StandardError* standard_error = nullptr;  // the progress of long files; none when unset

    cipher::CipherState cipher_state;

    std::string source_text;                    // the entered line, then the working path of each file
    std::string dir_prefix;                     // the prefix every found name is joined to
    std::vector<std::string> pattern_slots;     // the patterns, in the order entered
    std::vector<std::string> dir_prefix_slots;  // slot k: the prefix with the k-th found name appended
    std::vector<std::string> file_slots;        // the file list of the batch
    std::string password_text;                  // read once, used for every file; set through set_password
    std::string output_name;
    // Every output name written in this batch, with the input it was made from: another input
    // with the same output name would replace the first one's output.
    std::map<std::string, std::string> batch_outputs;
    std::vector<std::uint8_t> io_buffer;  // one chunk, allocated once, never cleared

    double start_stamp = 0.0;  // taken after each file's key schedule

    // What the interrupt handler wipes: a further copy of a secret gets a slot of its own.
    static constexpr std::size_t key_state_slot = 0;
    static constexpr std::size_t io_buffer_slot = 1;
    static constexpr std::size_t password_slot = 2;
    // The batch key's copy of the key state and its kernel tables.
    static constexpr std::size_t batch_key_first_slot = 3;
    static constexpr std::size_t batch_key_slots = 3;
    // The keystream the batch keeps and makes ahead, the register stage's values, the workers' states.
    static constexpr std::size_t keystream_first_slot = batch_key_first_slot + batch_key_slots;
    static constexpr std::size_t keystream_slots = 4;
    static_assert(keystream_first_slot + keystream_slots <= platform::SecretRegions::capacity);
    platform::SecretRegions secrets;
};

}  // namespace vok::frontend
