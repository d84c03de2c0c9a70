// A key wiped under a running batch (the interrupt cleanup wipes every secret region) ends the
// batch with a message and exit status 1: the file being done gets no output at all, never one
// made with a keystream of zeros.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "fakes.h"
#include "frontend/session.h"
#include "frontend/source_path.h"
#include "test_support/cipher_answers.h"

namespace vok::frontend {
namespace {

using test::Bytes;
using test::key_lines;
using test::one_shot;
using test::sample_bytes;

// A FakeConsole's dialogue; once `trigger` has been shown, the session's secrets are wiped
// as the interrupt handler wipes them.
class WipingConsole final : public platform::Console {
public:
    WipingConsole(test::FakeConsole& inner, std::string trigger)
        : inner_(inner), trigger_(std::move(trigger)) {}
    Session* session = nullptr;

    void text(std::string_view utf8) override {
        inner_.text(utf8);
        wipe_once_shown();
    }
    void bytes(std::string_view raw) override {
        inner_.bytes(raw);
        wipe_once_shown();
    }
    std::string read_line() override { return inner_.read_line(); }
    std::optional<std::string> read_word() override { return inner_.read_word(); }
    void pause(std::string_view prompt) override { inner_.pause(prompt); }

private:
    void wipe_once_shown() {
        if (!wiped_ && session != nullptr && inner_.transcript.find(trigger_) != std::string::npos) {
            wiped_ = true;
            session->secrets.wipe();
        }
    }

    test::FakeConsole& inner_;
    std::string trigger_;
    bool wiped_ = false;
};

struct WipeCase {
    const char* title;
    std::string trigger;  // the wipe comes right after this text is shown
    std::string after_a;  // the whole output after the first file's lines
};

void PrintTo(const WipeCase& c, std::ostream* os) { *os << c.title; }

const std::string good = "password9";
const std::string head_b = "name=./b.txt\nfin=./b.txt\nin\n";
const std::string refusal =
    "鍵が消去されたため処理を中止しました。不完全な出力ファイル ./b.txt.vok は残していません\n";

class KeyWiped : public ::testing::TestWithParam<WipeCase> {};

// Before the second file's key is copied from the batch's, and after it was copied, before
// its first chunk meets the keystream.
TEST_P(KeyWiped, EndsTheBatchWithoutAnOutputForTheFileUnderWay) {
    const WipeCase& c = GetParam();
    test::FakeConsole inner;
    WipingConsole console(inner, c.trigger);
    test::FakeFileSystem files;
    test::FakeClock clock;
    Session session{console, files, clock};
    console.session = &session;
    const Bytes data_a = sample_bytes(5, 1);
    const Bytes data_b = sample_bytes(300000, 2);  // more than a chunk: its keystream is made ahead
    files.files["./a.txt"] = data_a;
    files.files["./b.txt"] = data_b;
    files.matches["a.txt"] = {"a.txt"};
    files.matches["b.txt"] = {"b.txt"};
    inner.lines.emplace_back("a.txt?b.txt");
    inner.words.emplace_back(good);

    EXPECT_EQ(read_source_path(session), 1);

    const std::string done_a = "name=./a.txt\nfin=./a.txt\nin\n" + key_lines(good, "1700000000.125");
    const std::size_t at = inner.transcript.find(done_a);
    ASSERT_NE(at, std::string::npos) << inner.transcript;
    EXPECT_EQ(inner.transcript.substr(at + done_a.size()), c.after_a);
    EXPECT_EQ(files.files,
              (std::map<std::string, Bytes>{
                  {"./a.txt", data_a}, {"./a.txt.vok", one_shot(good, data_a)}, {"./b.txt", data_b}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyWiped,
                         ::testing::Values(WipeCase{"BeforeTheKeyIsCopied", "fin=./b.txt\n",
                                                    head_b + refusal},
                                           WipeCase{"BeforeTheFirstChunk", "1700000000.375",
                                                    head_b + key_lines(good, "1700000000.375") + refusal}),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

}  // namespace
}  // namespace vok::frontend
