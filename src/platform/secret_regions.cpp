#include "platform/secret_regions.h"

#include <stdexcept>

#include "platform/secure_wipe.h"

namespace vok::platform {

namespace {

// Process-wide: the signal handler can reach nothing else.
std::atomic<const SecretRegions*> published{nullptr};
static_assert(std::atomic<const SecretRegions*>::is_always_lock_free);
static_assert(std::atomic<std::byte*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

}  // namespace

void SecretRegions::set(std::size_t slot, std::span<std::byte> bytes) noexcept {
    Region& region = regions_.at(slot);
    region.size.store(0);
    region.data.store(bytes.data());
    region.size.store(bytes.size());
    (void)lock_in_memory(bytes);  // best effort: a low limit leaves it as it was
}

void SecretRegions::clear(std::size_t slot) noexcept {
    Region& region = regions_.at(slot);
    region.size.store(0);
    region.data.store(nullptr);
}

std::size_t SecretRegions::take_slot() {
    for (std::size_t slot = 0; slot < capacity; ++slot) {
        if (!held_[slot]) {
            held_[slot] = true;
            return slot;
        }
    }
    throw std::length_error("no free slot for a secret region");
}

void SecretRegions::give_back(std::size_t slot) noexcept {
    clear(slot);
    held_.at(slot) = false;
}

void SecretRegions::wipe() const noexcept {
    for (const Region& region : regions_) {
        volatile std::byte* data = region.data.load();
        const std::size_t size = region.size.load();
        if (data == nullptr) continue;
        for (std::size_t i = 0; i < size; ++i) data[i] = std::byte{0};
    }
}

HeldSecretRegions::HeldSecretRegions(SecretRegions& record, std::span<const std::span<std::byte>> regions)
    : record_(&record) {
    try {
        for (const std::span<std::byte> region : regions) {
            slots_.at(count_) = record.take_slot();
            record.set(slots_[count_++], region);
        }
    } catch (...) {
        give_back();
        throw;
    }
}

HeldSecretRegions::~HeldSecretRegions() { give_back(); }

void HeldSecretRegions::give_back() noexcept {
    while (count_ > 0) {
        record_->give_back(slots_[--count_]);
    }
}

void publish_secret_regions(const SecretRegions* regions) { published.store(regions); }

void withdraw_secret_regions(const SecretRegions* regions) {
    const SecretRegions* expected = regions;
    published.compare_exchange_strong(expected, nullptr);
}

void wipe_published_secret_regions() noexcept {
    if (const SecretRegions* regions = published.exchange(nullptr)) regions->wipe();
}

}  // namespace vok::platform
