#pragma once
// What the batch keeps secret: the password, the key state and the data buffer, held for the
// interrupt cleanup while they live and wiped on every way out.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cipher/cipher_state.h"
#include "cipher/keyed_kernel.h"
#include "platform/secret_regions.h"
#include "platform/secure_wipe.h"

namespace vok::frontend {

struct SessionSecrets {
    SessionSecrets()
        : io_buffer(cipher::chunk_size),
          held_secrets(secrets, std::array{std::as_writable_bytes(std::span(&cipher_state, 1)),
                                           std::as_writable_bytes(std::span(io_buffer))}) {
        platform::publish_secret_regions(&secrets);
    }
    // Every way out of the process passes here (main returns; nothing calls exit()), except
    // death by signal, where the interrupt handler wipes the same regions.
    ~SessionSecrets() {
        wipe_secrets();
        platform::withdraw_secret_regions(&secrets);
    }
    SessionSecrets(const SessionSecrets&) = delete;
    SessionSecrets& operator=(const SessionSecrets&) = delete;

    // Takes the password for the batch; the memory holding it is wiped on every way out.
    void set_password(std::string word) {
        held_password.reset();
        platform::secure_wipe(password_text);
        password_text = std::move(word);
        held_password.emplace(
            secrets,
            std::array{std::as_writable_bytes(std::span(password_text.data(), password_text.capacity()))});
    }

    // The password, the whole key state (tap tables included) and the data buffer, zeroed in
    // a way the compiler cannot drop.
    void wipe_secrets() noexcept {
        held_password.reset();
        platform::secure_wipe(password_text);
        platform::secure_wipe_object(cipher_state);
        platform::secure_wipe(std::as_writable_bytes(std::span(io_buffer)));
    }

    cipher::CipherState cipher_state;
    std::string password_text;            // read once, used for every file; set through set_password
    std::vector<std::uint8_t> io_buffer;  // one chunk, allocated once, never cleared

    // What the interrupt handler wipes: every further copy of a secret is held there by its owner.
    platform::SecretRegions secrets;
    platform::HeldSecretRegions held_secrets;  // the key state and the data buffer
    std::optional<platform::HeldSecretRegions> held_password;
};

}  // namespace vok::frontend
