// The secrets a batch leaves in its Session (password, key state, data buffer) are zeroed
// when the Session ends, after a batch run through the real cipher.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "fakes.h"
#include "frontend/source_path.h"
#include "test_support/cipher_answers.h"

namespace vok::frontend {
namespace {

bool all_zero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool holds(std::span<const std::byte> bytes, const std::string& text) {
    const auto needle = std::as_bytes(std::span(text.data(), text.size()));
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

class SessionWipe : public ::testing::Test {
protected:
    // One file encrypted, so that every secret holds what a real run leaves there.
    void run_batch_in(Session& session) {
        files.files["./a.txt"] = test::sample_bytes(1000);
        files.matches["a.txt"] = {"a.txt"};
        console.lines.push_back("a.txt");
        console.words.push_back(password);
        ASSERT_EQ(read_source_path(session), 0);
    }

    test::FakeConsole console;
    test::FakeFileSystem files;
    test::FakeClock clock;
    // Longer than any small-string buffer, so that it lives on the heap like a typed one.
    const std::string password = "a password long enough to leave the string object";
};

TEST_F(SessionWipe, ClearsPasswordKeyStateAndDataBuffer) {
    Session session(console, files, clock);
    ASSERT_NO_FATAL_FAILURE(run_batch_in(session));
    const char* password_bytes = session.password_text.data();
    const std::size_t password_capacity = session.password_text.capacity();
    ASSERT_EQ(session.password_text, password);
    ASSERT_FALSE(all_zero(std::as_bytes(std::span(&session.cipher_state, 1))));
    ASSERT_FALSE(all_zero(std::as_bytes(std::span(session.io_buffer))));

    session.wipe_secrets();

    EXPECT_TRUE(session.password_text.empty());
    EXPECT_EQ(session.password_text.data(), password_bytes);  // wiped in place, not replaced
    EXPECT_TRUE(all_zero(std::as_bytes(std::span(password_bytes, password_capacity))));
    EXPECT_TRUE(all_zero(std::as_bytes(std::span(&session.cipher_state, 1))));
    EXPECT_EQ(session.io_buffer.size(), cipher::chunk_size);
    EXPECT_TRUE(all_zero(std::as_bytes(std::span(session.io_buffer))));
}

// The system copies every chunk into and out of the data buffer; off a 64-byte line (where a
// vector starts) those copies were measured slower.
TEST_F(SessionWipe, DataBufferStartsOnAPage) {
    const Session session(console, files, clock);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(session.io_buffer.data()) % 4096, 0U);
    EXPECT_EQ(session.io_buffer.size(), cipher::chunk_size);
}

// The destructor is the way out on every ordinary path; what stays inside the object's own
// storage afterwards can still be read.
TEST_F(SessionWipe, DestructorLeavesNoKeyStateAndNoShortPasswordInTheObject) {
    struct alignas(Session) Storage {
        std::byte bytes[sizeof(Session)];
    };
    auto storage = std::make_unique<Storage>();
    auto* session = new (storage->bytes) Session(console, files, clock);
    const std::string short_password = "pass12345";  // fits a small-string buffer inside the object
    console.words.push_back(short_password);
    files.files["./a.txt"] = test::sample_bytes(1000);
    files.matches["a.txt"] = {"a.txt"};
    console.lines.push_back("a.txt");
    EXPECT_EQ(read_source_path(*session), 0);
    const auto* state = reinterpret_cast<const std::byte*>(&session->cipher_state);
    const std::span<const std::byte> everything(storage->bytes, sizeof(Session));
    EXPECT_TRUE(holds(everything, short_password));  // else this run shows nothing about it

    session->~Session();

    EXPECT_TRUE(all_zero(std::span(state, sizeof(cipher::CipherState))));
    EXPECT_FALSE(holds(everything, short_password));
}

}  // namespace
}  // namespace vok::frontend
