#pragma once
// The program's way to the outside: console, file system, clock and standard error, for the
// front end, and the byte source and sink that the pipeline reads and writes. One
// implementation per system, chosen by system.h; tests may drive the front end with fakes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"  // IWYU pragma: export

namespace vok::platform {

// What an output name holds when it is no regular file. Such a name is never replaced:
// writing through a link or into a device, or putting a file where a directory was, is
// never what the user meant.
enum class NotRegular { none, symlink, directory, fifo, socket, device };

// A failed operation: the system's error code (errno on POSIX, GetLastError on Windows), or one
// of the refusals of an output.
struct Error {
    int code = 0;                               // the system's error code; 0 when nothing failed
    bool same_file = false;                     // the output names the input itself (same device and inode)
    NotRegular not_regular = NotRegular::none;  // the output name holds something else than a file
    bool input_changed = false;                 // the input was changed while it was read
    // The output is in place under its name, but the flush of its folder failed (`code`): the
    // name may not survive a power cut.
    bool folder_not_flushed = false;

    [[nodiscard]] bool failed() const {
        return code != 0 || same_file || not_regular != NotRegular::none || input_changed;
    }
    // The system's text for `code` (strerror, FormatMessage), in UTF-8 like the program's own
    // texts (Console::text); for a changed input or one that is no regular file, a text of ours
    // in the same manner; empty for a refusal of an output, which has no errno.
    [[nodiscard]] std::string reason() const;
    // The name leads to no file at all, or to a directory, as opposed to a file that is
    // there but cannot be opened.
    [[nodiscard]] bool no_file() const;
    // The name leads to a directory.
    [[nodiscard]] bool is_directory() const;
};

// A line or word longer than this is refused: no file name or password is that long, and an
// endless one (standard input from /dev/zero) would otherwise take all memory.
inline constexpr std::size_t longest_input = std::size_t{1} << 20;

// Thrown by Console::read_line and read_word for an input longer than longest_input.
struct InputTooLong : std::length_error {
    InputTooLong() : std::length_error("console input too long") {}
};

// Thrown by Console::read_line and read_word for typed characters that the dialogue's encoding
// cannot hold exactly (a console that gives characters, not bytes): a substitute such as "?"
// would enter a name or a key unseen, and a key anyone could guess.
struct InputNotInEncoding : std::runtime_error {
    InputNotInEncoding() : std::runtime_error("console input not in the dialogue's encoding") {}
};

class Console {
public:
    virtual ~Console() = default;
    // A text of the program's own, written in UTF-8; converted to the console's encoding.
    virtual void text(std::string_view utf8) = 0;
    // Bytes from the user or the file system (names, paths, numbers): written unchanged.
    virtual void bytes(std::string_view raw) = 0;
    // One line up to "\n"; the "\n" and a "\r" just before it are not stored.
    // End of input before any byte gives the empty line. Throws InputTooLong past longest_input,
    // InputNotInEncoding for typed text the dialogue's encoding cannot spell.
    virtual std::string read_line() = 0;
    // Leading white space skipped, then bytes up to the next white space, up to longest_input
    // (InputTooLong past it; InputNotInEncoding as for read_line).
    // Echo is off on a terminal while it is typed. nullopt when input ends before a word.
    virtual std::optional<std::string> read_word() = 0;
    // `prompt` (a text of the program's own, as for text()), one key on a terminal, then "\n".
    // Reads nothing when input is not a terminal.
    virtual void pause(std::string_view prompt) = 0;
    // Sends what is written so far, for output that must come after it elsewhere (the
    // progress line on standard error).
    virtual void flush() {}
    // After read_word: consumes the rest of the word's line, its line end included, as far as
    // it has arrived; true when it held anything but white space. What it held is wiped.
    virtual bool drop_rest_of_line() { return false; }
    // The error code of the first write of the console's output that failed; 0 while none has.
    [[nodiscard]] virtual int output_error() const { return 0; }
    // Input comes from a terminal: someone types the answers, unseen where echo is off.
    [[nodiscard]] virtual bool reads_terminal() const { return false; }
    // The encoding of the typed answers and of the names the file system gives: the entered
    // text is searched by its characters.
    [[nodiscard]] virtual TextEncoding encoding() const { return TextEncoding::utf8; }
};

// What an output is told of its input: which file it is, so that the input is never written
// over under another name, and its owner and access bits, which the output takes on. Nothing is
// known of an input that is no file of the system's (`is_file` false).
struct InputFile {
    bool is_file = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    std::uint32_t permissions = 0;  // the access bits, 07777 at most
};

// An open input. Reads fill the buffer until it is full or the input ends, so that
// short reads of pipes and FIFOs never shift the data against the keystream.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Returns the count read (0 only at end of input; once the input has ended, every later
    // read gives 0 as well, whatever arrives afterwards). On a read error `error` is set;
    // the bytes counted before it are still valid. A regular file that was changed while it
    // was read (its length is not what was read, or it was written to) sets
    // error.input_changed on the read that ends it: what was read is neither the old file
    // nor the new one.
    virtual std::size_t read(std::span<std::uint8_t> buffer, Error& error) = 0;
    // The input's length when it is a regular file (for the progress of a long file); nullopt
    // for a pipe, a terminal or a device, whose length is not known ahead.
    [[nodiscard]] virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
    // What the output made from it is told.
    [[nodiscard]] virtual InputFile file() const { return {}; }
};

// An output being written. It is written into a new file of its own (with no name, or under a
// hidden one beside the output's), which only commit() puts in place of whatever file had
// that name: until then an existing output stays as it was. Unless commit() succeeds, the
// destructor removes the new file, so no incomplete output is left behind.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes every byte or fails.
    [[nodiscard]] virtual bool write(std::span<const std::uint8_t> bytes, Error& error) = 0;
    // Flushes to disk, closes and links or renames the new file under the output's name; the
    // output then holds exactly what was written. Errors that show only now are reported here, and
    // the old file under the name is then kept. After a failed write it fails as well (with
    // that write's error): the new file is incomplete. A folder that cannot be flushed once the
    // name is given fails it too, with error.folder_not_flushed: the name stays.
    [[nodiscard]] virtual bool commit(Error& error) = 0;
    // Removes the new file now, uncommitted (as the destructor would); false when it could not
    // be removed and is still there under a hidden name, so that no message says otherwise.
    [[nodiscard]] virtual bool abandon() noexcept { return true; }
};

// The first output of a commit window that could not be made whole, and why.
struct OutputFailure {
    std::string path;
    Error error;
    bool left_behind = false;  // its new file could not be removed and is still there, hidden
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The current directory joined with a relative text, "." and ".." resolved, repeated "/"
    // folded; no existence check, no symlink resolution. nullopt when no absolute form exists.
    virtual std::optional<std::string> absolute_path(std::string_view text) = 0;
    // Bare names of the entries matching one pattern, in byte order; empty when nothing matches.
    // A folder that is there but cannot be listed sets `error`: its files are not "no file".
    virtual std::vector<std::string> find_matches(std::string_view pattern, Error& error) = 0;
    // How many matching entries the last find_matches left out because the dialogue's encoding
    // cannot spell their names (a system whose names are characters, not bytes): no bytes of the
    // dialogue would lead back to them. Always 0 where names are bytes.
    [[nodiscard]] virtual std::size_t unspellable_matches() const { return 0; }
    // nullptr and `error` set when the path cannot be opened for reading; a directory is refused.
    virtual std::unique_ptr<ByteSource> open_input(const std::string& path, Error& error) = 0;
    // The same for a name a wildcard found, which anyone who may write the folder can have put
    // there: never waited for (a FIFO without a writer), and only a regular file is opened;
    // anything else is refused with error.not_regular.
    virtual std::unique_ptr<ByteSource> open_match(const std::string& path, Error& error) {
        return open_input(path, error);
    }
    // Starts a new output under `path`. Refused before anything is written: a name that is
    // `input` itself under any name (error.same_file), and a name that holds anything but a
    // regular file (error.not_regular). An existing file under the name is left untouched
    // until commit(). The output gets the input's access for group and others (less the
    // umask), whatever the file it replaces had. nullptr and `error` set on failure.
    virtual std::unique_ptr<ByteSink> create_output(const std::string& path, const ByteSource& input,
                                                    Error& error) = 0;

    // The commit window: outputs whose every write succeeded wait here, unnamed, so that one
    // flush serves many. Closing it flushes them all, names them in the order they were finished
    // and makes the names durable; an output is never named before it is flushed. When one
    // cannot be flushed or named, those before it are named and it and all after it are dropped.
    // Interrupted, the process names those finished before it dies.
    //
    // Hands over a finished output under `path` (its name). It may be named at once, or the
    // window may close now because it is full: the first failure, if any, is returned.
    virtual std::optional<OutputFailure> finish(std::unique_ptr<ByteSink> output, const std::string& path) {
        Error error;
        if (!output->commit(error)) return OutputFailure{path, error, !output->abandon()};
        return std::nullopt;
    }
    // Names every output waiting; the first failure, if any.
    virtual std::optional<OutputFailure> close_window() { return std::nullopt; }
    // Whether `path` names the directory entry an output still waiting will get: that output
    // must be named before the path is opened.
    virtual bool waiting(const std::string& path) {
        static_cast<void>(path);
        return false;
    }
    // Whether `path` starts at the root of a file system (or of a drive) rather than in the
    // current directory.
    [[nodiscard]] virtual bool is_rooted(std::string_view path) const { return path.starts_with('/'); }
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time in seconds, millisecond resolution.
    virtual double now_seconds() = 0;
};

// Standard error, beside the dialogue and never part of it: a note about the command line,
// and the one-line progress of a long file, which only a terminal shows.
class StandardError {
public:
    virtual ~StandardError() = default;
    // One line of plain ASCII; the line end is added.
    virtual void line(std::string_view text) = 0;
    // Whether progress is shown at all: only when standard error is a terminal.
    [[nodiscard]] virtual bool is_terminal() const = 0;
    // Replaces the progress line on the screen, if any, with `text` (no line end).
    virtual void show_progress(std::string_view text) = 0;
    // Erases the progress line, so that the dialogue goes on from the start of an empty line;
    // nothing when no progress is shown.
    virtual void clear_progress() = 0;
};

}  // namespace vok::platform
