#pragma once
// What the end-to-end tests share beyond running the program: the texts of its dialogue, the
// bytes it should write, the directory tree before and after a run, and a slowly fed input.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_binary.h"
#include "test_support/bytes.h"

namespace vok::test {

// The dialogue's fixed lines, as a UTF-8 console shows them.
inline const std::string opening = "vok stream cipher ver 0.02α\n入力ファイル名を入力してください\n";
inline const std::string pause_line = "続行するには何かキーを押してください . . . \n";
inline const std::string closing = "That's true!\n\nclock=#\n処理が終了しました\n" + pause_line;
inline const std::string password_prompt = "パスワードを入力してください\n";

std::string as_text(const std::vector<std::uint8_t>& bytes);
// Sample bytes of `size`, different for each seed.
std::string data(std::size_t size, std::uint64_t seed);
// What the program writes for `plain` under `password`.
std::string cipher(const std::string& password, const std::string& plain);

std::string read_file(const std::filesystem::path& path);
// Throws when the file cannot be written whole.
void write_file(const std::filesystem::path& path, const std::string& bytes);

std::string replace_all(std::string text, const std::string& from, const std::string& to);
// The two timing figures of the dialogue as "#".
std::string mask_timing(const std::string& out);
// "{key:PASSWORD}" stands for the cipher's lines of one file's key preparation.
std::string expand_key_lines(std::string text);

bool shift_jis_locale_installed();

// One entry of the directory tree, before or after a run.
struct Entry {
    enum class Kind { file, directory, symlink, hardlink, fifo, socket, device };
    std::string path;
    Kind kind;
    std::string content;  // the bytes of a file, the target of a link, the name a hard link joins
    mode_t mode = 0644;   // of a file
};
Entry file(std::string path, std::string bytes, mode_t mode = 0644);
Entry directory(std::string path);
Entry symlink(std::string path, std::string target);
Entry hardlink(std::string path, std::string existing);
Entry fifo(std::string path);
Entry socket_file(std::string path);
Entry null_device(std::string path);

// Makes the entry under `root`; false when this machine does not let the test make it.
[[nodiscard]] bool create(const std::filesystem::path& root, const Entry& entry);

// Whether a listing shows the access of each file before its bytes ("0644 bytes").
enum class Modes { hidden, shown };

// Every entry under root: files as their bytes, directories as "<dir>", links as "-> target",
// FIFOs, sockets and devices as "<fifo>", "<socket>", "<device>".
std::map<std::string, std::string> listing(const std::filesystem::path& root, Modes modes = Modes::hidden);
// The same for entries as the test describes them.
std::map<std::string, std::string> listing(const std::vector<Entry>& entries, Modes modes = Modes::hidden);

// A FIFO that the test feeds: the program reads it as a slow input and waits for more.
class SlowInput {
public:
    explicit SlowInput(std::filesystem::path fifo);
    ~SlowInput();
    SlowInput(const SlowInput&) = delete;
    SlowInput& operator=(const SlowInput&) = delete;

    // Opens the FIFO once the program reads it and writes `bytes`, all before `limit`.
    bool feed(const std::string& bytes, std::chrono::steady_clock::time_point limit);
    // Waits until the program has read every byte fed so far; false when `limit` comes first.
    bool wait_drained(std::chrono::steady_clock::time_point limit);
    // Closes the FIFO: the program sees the end of its input once it has read what was fed.
    void end();

private:
    std::filesystem::path path_;
    int fd_ = -1;  // kept open until the end of the test: the program never sees the end of its input
};

// Feeds a slow input to the program, more than one chunk, and interrupts it once the program has
// read past the first chunk: it writes a chunk before it reads the next, so the first chunk of
// the output is written, and the program waits for the rest of its input. The output is not
// looked for: until it is complete it may have no name at all.
class SignalWhenWritten {
public:
    SignalWhenWritten(SlowInput& slow, std::string bytes, int signal_number);
    ~SignalWhenWritten();
    SignalWhenWritten(const SignalWhenWritten&) = delete;
    SignalWhenWritten& operator=(const SignalWhenWritten&) = delete;

    // For ChildSetup::started: feeds the input, waits until it is read, then sends the signal;
    // SIGKILL instead when either takes more than 20 seconds, so that no run hangs.
    std::function<void(pid_t)> once();
    // Once the run has ended.
    void join();
    [[nodiscard]] bool fed() const { return fed_; }
    [[nodiscard]] bool signalled() const { return signalled_; }

private:
    SlowInput& slow_;
    std::string bytes_;
    int signal_number_;
    std::thread thread_;
    bool fed_ = false;
    bool signalled_ = false;
};

// Without /proc (hidden by a file system mounted over it in a private mount namespace) a
// nameless file could not be given its name: a new output has its hidden name from the start.
// Empty when /proc can be covered here, else the reason.
std::string why_proc_cannot_be_covered(const std::string& dir);
// The program run in `dir` with /proc covered; unshare and the shell each replace themselves by
// the next, so that a signal sent to the child reaches the program. Status 125 when /proc could
// not be covered.
RunResult run_without_proc(const std::string& dir, const std::string& input, const ChildSetup& setup);
// Standard error less the notes of a sanitizer build, which reads its own name, its options and
// (for the leak check at exit) its threads through /proc, and says that it cannot. Its reports
// of errors stay.
std::string without_sanitizer_notes(std::string err);

}  // namespace vok::test
