#include "platform/posix/terminal_keys.h"

namespace vok::platform {

std::size_t key_length(std::string_view pending, TextEncoding encoding) {
    if (pending.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(pending[i]); };
    const auto needs = [&](std::size_t length) { return pending.size() >= length ? length : 0; };
    const unsigned char lead = byte(0);
    if (lead == 0x1B) {
        if (pending.size() < 2) return 0;
        if (pending[1] == 'O') return needs(3);
        if (pending[1] != '[') return 2;
        for (std::size_t i = 2; i < pending.size(); ++i)
            if (byte(i) >= 0x40 && byte(i) <= 0x7E) return i + 1;
        return 0;
    }
    if (encoding == TextEncoding::shift_jis) return is_shift_jis_lead(lead) ? needs(2) : 1;
    if (lead >= 0xC2 && lead <= 0xDF) return needs(2);
    if (lead >= 0xE0 && lead <= 0xEF) return needs(3);
    if (lead >= 0xF0 && lead <= 0xF4) return needs(4);
    return 1;
}

}  // namespace vok::platform
