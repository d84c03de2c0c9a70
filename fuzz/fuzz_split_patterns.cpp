// The entered text cut into patterns at "?", for any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/pattern_list.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> tokens = vok::frontend::pattern_tokens(text);

    // Never empty: a text of nothing but "?" (or nothing) is the one empty pattern.
    require(!tokens.empty());
    std::string without_marks;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '?') continue;
        without_marks += text[i];
        if (i == 0 || text[i - 1] == '?') ++runs;
    }
    if (runs == 0) {
        require(tokens.size() == 1 && tokens.front().empty());
        return 0;
    }
    // One pattern per run of bytes between marks, in order, each whole and none empty.
    require(tokens.size() == runs);
    std::string joined;
    std::size_t searched_from = 0;
    for (const std::string& token : tokens) {
        require(!token.empty() && token.find('?') == std::string::npos);
        const std::size_t at = text.find(token, searched_from);
        require(at != std::string_view::npos);
        require(at == 0 || text[at - 1] == '?');
        require(at + token.size() == text.size() || text[at + token.size()] == '?');
        searched_from = at + token.size();
        joined += token;
    }
    require(joined == without_marks);
    return 0;
}
