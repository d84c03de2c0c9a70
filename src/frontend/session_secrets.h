#pragma once
// What the batch keeps secret: the password, the key state and the data buffer, held for the
// interrupt cleanup while they live and wiped on every way out.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "cipher/cipher_state.h"
#include "cipher/keyed_kernel.h"
#include "pipeline/uninitialised_buffer.h"
#include "platform/secret_regions.h"
#include "platform/secure_wipe.h"

namespace vok::frontend {

struct SessionSecrets {
    SessionSecrets()
        : io_buffer(cipher::chunk_size),
          held_secrets(secrets, std::array{std::as_writable_bytes(std::span(&cipher_state, 1)),
                                           std::as_writable_bytes(std::span(io_buffer))}) {
        std::fill(io_buffer.begin(), io_buffer.end(), std::uint8_t{0});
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
    std::string password_text;  // read once, used for every file; set through set_password
    // One chunk, allocated once, page aligned, never cleared between files.
    pipeline::UninitialisedBuffer<std::uint8_t> io_buffer;

    // What the interrupt handler wipes: every further copy of a secret is held there by its owner.
    platform::SecretRegions secrets;
    platform::HeldSecretRegions held_secrets;  // the key state and the data buffer
    std::optional<platform::HeldSecretRegions> held_password;
};

}  // namespace vok::frontend
