#pragma once
// The POSIX implementation of the platform interfaces.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding.h"
#include "platform/interrupts.h"
#include "platform/platform.h"

namespace vok::platform {

// Standard input and output of the process (or two given descriptors).
// Output is buffered and shared by text() and bytes(), so their order is kept; it is
// flushed before any input is read, before a pause, when the buffer is full, at destruction,
// and by the interrupt handler. On a terminal it is flushed at every line end as well, so
// that each line shows at once; into a pipe or a file it goes in few writes.
// Input has one buffer shared by read_line() and read_word(). Neither ever runs a shell.
class PosixConsole final : public Console {
public:
    PosixConsole();  // descriptors 0 and 1, encoding from the locale
    // in_fd/out_fd stay owned by the caller.
    PosixConsole(int in_fd, int out_fd, TextEncoding encoding);
    ~PosixConsole() override;
    PosixConsole(const PosixConsole&) = delete;
    PosixConsole& operator=(const PosixConsole&) = delete;

    void text(std::string_view utf8) override;
    void bytes(std::string_view raw) override;
    std::string read_line() override;
    std::optional<std::string> read_word() override;
    void pause() override;

    void flush() override;
    bool drop_rest_of_line() override;
    [[nodiscard]] int output_error() const override;
    [[nodiscard]] bool reads_terminal() const override;

private:
    bool fill_input();  // false at end of input
    void read_key();
    void remember_last_line(std::string_view shown);

    int in_fd_;
    int out_fd_;
    TextConverter converter_;
    bool out_terminal_ = false;
    std::string last_line_;    // on a terminal: the line shown last, see remember_last_line
    bool line_ended_ = false;  // last_line_ ends with its line end
    std::vector<char> out_buffer_;
    PendingConsoleOutput out_;  // the pending part of out_buffer_, reached by the handler too
    std::string in_;            // bytes read but not yet consumed, from in_pos_ on
    std::size_t in_pos_ = 0;
    bool in_ended_ = false;
    int output_error_ = 0;
};

class PosixFileSystem final : public FileSystem {
public:
    // How a new output is made before it is complete: without a name where the system can
    // (nothing is ever left behind), or as a hidden named file beside the output.
    enum class NewFiles { anonymous, named };
    // How a nameless file gets its name: by its descriptor, or through /proc where the kernel
    // lets only the privileged link a descriptor.
    enum class LinkWay { descriptor, proc };
    struct OutputDirectory;
    struct CommitWindow;

    explicit PosixFileSystem(NewFiles new_files = default_new_files(),
                             LinkWay link_way = LinkWay::descriptor);
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    std::optional<std::string> absolute_path(std::string_view text) override;
    std::vector<std::string> find_matches(std::string_view pattern) override;
    std::unique_ptr<ByteSource> open_input(const std::string& path, Error& error) override;
    std::unique_ptr<ByteSink> create_output(const std::string& path, const ByteSource& input,
                                            Error& error) override;
    std::optional<OutputFailure> finish(std::unique_ptr<ByteSink> output, const std::string& path) override;
    std::optional<OutputFailure> close_window() override;
    bool waiting(const std::string& path) override;

    // Nameless files only where a name can surely be given to them afterwards (/proc is there).
    static NewFiles default_new_files();

private:
    mode_t creation_mask();  // the process's umask, as it was at the first output
    // The directory outputs of `path` go to, held open while it is still the one the path names.
    std::shared_ptr<OutputDirectory> output_directory(const std::string& path);
    std::unique_ptr<ByteSink> create_anonymous(const std::shared_ptr<OutputDirectory>& directory,
                                               const std::string& path, const ByteSource& input,
                                               Error& error);
    std::unique_ptr<ByteSink> create_named(const std::string& path, const ByteSource& input, Error& error);

    NewFiles new_files_;
    LinkWay link_way_;  // how each directory starts
    std::optional<mode_t> creation_mask_;
    std::shared_ptr<OutputDirectory> directory_;  // the last one outputs went to
    std::unique_ptr<CommitWindow> window_;        // made at the first output that waits
};

class PosixClock final : public Clock {
public:
    double now_seconds() override;
};

// Standard error (or a given descriptor, owned by the caller), unbuffered. A progress line
// still shown is erased at destruction.
class PosixStandardError final : public StandardError {
public:
    PosixStandardError();
    explicit PosixStandardError(int fd);
    ~PosixStandardError() override;
    PosixStandardError(const PosixStandardError&) = delete;
    PosixStandardError& operator=(const PosixStandardError&) = delete;

    void line(std::string_view text) override;
    [[nodiscard]] bool is_terminal() const override;
    void show_progress(std::string_view text) override;
    void clear_progress() override;

private:
    void write_all(std::string_view bytes);

    int fd_;
    bool terminal_;
    bool shown_ = false;
};

}  // namespace vok::platform
