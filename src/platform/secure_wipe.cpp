#include "platform/secure_wipe.h"

#include <string.h>  // explicit_bzero

namespace vok::platform {

void secure_wipe(std::span<std::byte> bytes) noexcept {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void secure_wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // within capacity: no reallocation, no throw
    secure_wipe(std::as_writable_bytes(std::span<char>(text.data(), text.size())));
    text.clear();
}

}  // namespace vok::platform
