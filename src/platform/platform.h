#pragma once
// The front end's only way to the outside: console, file system, clock.
// One POSIX implementation (posix.h); tests may drive the front end with fakes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vok::platform {

// A failed operation: the errno value, or the output-is-the-input refusal.
struct Error {
    int code = 0;            // errno; 0 when nothing failed
    bool same_file = false;  // the output names the input itself (same device and inode)

    [[nodiscard]] bool failed() const { return code != 0 || same_file; }
    [[nodiscard]] std::string reason() const;  // the system's text for `code`, as the C library gives it
                                               // (empty for a same-file refusal, which has no errno)
};

// A line or word longer than this is refused: no file name or password is that long, and an
// endless one (standard input from /dev/zero) would otherwise take all memory.
inline constexpr std::size_t longest_input = std::size_t{1} << 20;

// Thrown by Console::read_line and read_word for an input longer than longest_input.
struct InputTooLong : std::length_error {
    InputTooLong() : std::length_error("console input too long") {}
};

class Console {
public:
    virtual ~Console() = default;
    // A text of the program's own, written in UTF-8; converted to the console's encoding.
    virtual void text(std::string_view utf8) = 0;
    // Bytes from the user or the file system (names, paths, numbers): written unchanged.
    virtual void bytes(std::string_view raw) = 0;
    // One line up to "\n"; the "\n" and a "\r" just before it are not stored.
    // End of input before any byte gives the empty line. Throws InputTooLong past longest_input.
    virtual std::string read_line() = 0;
    // Leading white space skipped, then bytes up to the next white space, up to longest_input
    // (InputTooLong past it).
    // Echo is off on a terminal while it is typed. nullopt when input ends before a word.
    virtual std::optional<std::string> read_word() = 0;
    // Prompt, one key on a terminal, then "\n". Reads nothing when input is not a terminal.
    virtual void pause() = 0;
};

// An open input. Reads fill the buffer until it is full or the input ends, so that
// short reads of pipes and FIFOs never shift the data against the keystream.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Returns the count read (0 only at end of input; once the input has ended, every later
    // read gives 0 as well, whatever arrives afterwards). On a read error `error` is set;
    // the bytes counted before it are still valid.
    virtual std::size_t read(std::span<std::uint8_t> buffer, Error& error) = 0;
};

// An output being written. Unless commit() succeeds, the destructor removes the file:
// no incomplete output is left behind.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes every byte or fails.
    [[nodiscard]] virtual bool write(std::span<const std::uint8_t> bytes, Error& error) = 0;
    // Flushes and closes; the file then stays. Errors that show only at close are reported here.
    // After a failed write it fails as well (with that write's error): the file is incomplete.
    [[nodiscard]] virtual bool commit(Error& error) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The current directory joined with a relative text, "." and ".." resolved, repeated "/"
    // folded; no existence check, no symlink resolution. nullopt when no absolute form exists.
    virtual std::optional<std::string> absolute_path(std::string_view text) = 0;
    // Bare names of the entries matching one pattern, in byte order; empty when nothing matches.
    virtual std::vector<std::string> find_matches(std::string_view pattern) = 0;
    // nullptr and `error` set when the path cannot be opened for reading; a directory is refused.
    virtual std::unique_ptr<ByteSource> open_input(const std::string& path, Error& error) = 0;
    // Creates or empties the output, but refuses (error.same_file) an output that is `input`
    // itself before anything is truncated. nullptr and `error` set on failure.
    virtual std::unique_ptr<ByteSink> create_output(const std::string& path, const ByteSource& input,
                                                    Error& error) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time in seconds, millisecond resolution.
    virtual double now_seconds() = 0;
};

}  // namespace vok::platform
