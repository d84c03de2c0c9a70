// rand_s is declared only on request, by the C runtime's own name for it.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier)
#include "platform/windows/temporary_names.h"

#include <stdlib.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/windows/wide_paths.h"

namespace vok::platform {

namespace {

constexpr std::wstring_view temporary_suffix = L".vok-tmp";
constexpr std::size_t random_length = 6;
constexpr std::size_t longest_name = 255;

// The system's randomness for each name: others cannot guess the names; the exclusive
// creation, not the name, keeps two files apart.
std::uint64_t name_bits() {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) return (std::uint64_t{high} << 32U) | low;
    // Without it any varying value will do.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 40U);
}

}  // namespace

std::wstring temporary_name(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/:");
    const std::size_t name_start = separator == std::wstring::npos ? 0 : separator + 1;
    constexpr std::size_t name_room = longest_name - 2 - random_length - temporary_suffix.size();
    const std::wstring_view name = std::wstring_view(path).substr(name_start, name_room);

    constexpr std::wstring_view letters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring result = path.substr(0, name_start);
    result += L'.';
    result += name;
    result += L'.';
    std::uint64_t bits = name_bits();
    for (std::size_t i = 0; i < random_length; ++i) {
        result += letters[bits % letters.size()];
        bits /= letters.size();
    }
    result += temporary_suffix;
    // Longer than its output's path by the hidden name's parts: an output whose path is short
    // enough to go plain may have a temporary that is not.
    return long_form(std::move(result));
}

}  // namespace vok::platform
