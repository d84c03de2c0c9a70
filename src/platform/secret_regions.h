#pragma once
// The memory that holds secrets (the password, the key state, the data buffer, the keystream),
// wiped by the interrupt cleanup before the process dies of a signal. Each owner of a secret
// registers its own regions and withdraws them, so that a new buffer concerns its owner alone.

#include <array>
#include <atomic>
#include <cstddef>
#include <span>

namespace vok::platform {

// The regions the cleanup wipes. Each slot is written so that the cleanup never wipes past a
// region: the size is cleared before the pointer changes and set after it.
class SecretRegions {
public:
    static constexpr std::size_t capacity = 12;

    SecretRegions() = default;
    SecretRegions(const SecretRegions&) = delete;
    SecretRegions& operator=(const SecretRegions&) = delete;

    // slot < capacity. The memory must stay valid until the slot is cleared or the record
    // withdrawn. It is also locked in memory where the limit allows, so that it is never
    // written to swap (the pages stay locked for the life of the process).
    void set(std::size_t slot, std::span<std::byte> bytes) noexcept;
    void clear(std::size_t slot) noexcept;
    // The lowest slot no one holds, now held; throws std::length_error when all are.
    [[nodiscard]] std::size_t take_slot();
    // The slot is no one's again, and cleared.
    void give_back(std::size_t slot) noexcept;
    // Zeroes every region with volatile stores: async-signal-safe, and never dropped as dead.
    void wipe() const noexcept;

private:
    struct Region {
        std::atomic<std::byte*> data{nullptr};
        std::atomic<std::size_t> size{0};
    };
    std::array<Region, capacity> regions_;
    std::array<bool, capacity> held_{};  // touched by the owners' thread only
};

// One owner's regions, each in a slot of its own, for as long as this lives; in the order
// given, so that the small ones are locked in memory before the limit can run out.
class HeldSecretRegions {
public:
    HeldSecretRegions() = default;  // holds nothing
    HeldSecretRegions(SecretRegions& record, std::span<const std::span<std::byte>> regions);
    ~HeldSecretRegions();
    HeldSecretRegions(const HeldSecretRegions&) = delete;
    HeldSecretRegions& operator=(const HeldSecretRegions&) = delete;

private:
    void give_back() noexcept;

    SecretRegions* record_ = nullptr;
    std::array<std::size_t, SecretRegions::capacity> slots_{};
    std::size_t count_ = 0;
};

// The record the interrupt cleanup wipes; one at a time.
void publish_secret_regions(const SecretRegions* regions);
void withdraw_secret_regions(const SecretRegions* regions);
// Wipes the published record, once. Async-signal-safe; the interrupt cleanup calls it.
void wipe_published_secret_regions() noexcept;

// The calling thread may touch a secret for as long as this lives: the interrupt cleanup stops
// it before it wipes anything (POSIX: the freeze signal; Windows: SuspendThread), so that no
// thread reads a secret while or after it is wiped. The main thread is registered by
// install_interrupt_handlers, every thread of start_thread by the thread itself. A thread that
// registers once the cleanup has begun waits there for the process's end, and so does one that
// ends while the cleanup is about to stop it. Past the record's capacity a thread runs
// unregistered. Each system's interrupts.cpp defines it.
class SecretThreadRegistration {
public:
    SecretThreadRegistration();
    ~SecretThreadRegistration();
    SecretThreadRegistration(const SecretThreadRegistration&) = delete;
    SecretThreadRegistration& operator=(const SecretThreadRegistration&) = delete;

private:
    int slot_ = -1;
};

}  // namespace vok::platform
