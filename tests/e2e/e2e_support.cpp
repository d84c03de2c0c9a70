#include "e2e_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "test_support/cipher_answers.h"

namespace vok::test {

namespace fs = std::filesystem;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string data(std::size_t size, std::uint64_t seed) { return as_text(sample_bytes(size, seed)); }

std::string cipher(const std::string& password, const std::string& plain) {
    return as_text(one_shot(password, std::vector<std::uint8_t>(plain.begin(), plain.end())));
}

std::string read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    if (!stream.good()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string mask_timing(const std::string& out) {
    static const std::regex stamp(R"(\n=-?[0-9]+\.[0-9]{3}\n)");
    static const std::regex clock(R"(\nclock=-?[0-9]+\.[0-9]{3}\n)");
    return std::regex_replace(std::regex_replace(out, stamp, "\n=#\n"), clock, "\nclock=#\n");
}

std::string expand_key_lines(std::string text) {
    const std::string mark = "{key:";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        const std::size_t end = text.find('}', at);
        const std::string password = text.substr(at + mark.size(), end - at - mark.size());
        const std::string lines = key_lines(password, "#");
        text.replace(at, end + 1 - at, lines);
        at += lines.size();
    }
    return text;
}

bool shift_jis_locale_installed() {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = saved != nullptr ? saved : "C";
    const bool installed = std::setlocale(LC_CTYPE, "ja_JP.SJIS") != nullptr;
    std::setlocale(LC_CTYPE, restore.c_str());
    return installed;
}

Entry file(std::string path, std::string bytes, mode_t mode) {
    return {std::move(path), Entry::Kind::file, std::move(bytes), mode};
}
Entry directory(std::string path) { return {std::move(path), Entry::Kind::directory, {}}; }
Entry symlink(std::string path, std::string target) {
    return {std::move(path), Entry::Kind::symlink, std::move(target)};
}
Entry hardlink(std::string path, std::string existing) {
    return {std::move(path), Entry::Kind::hardlink, std::move(existing)};
}
Entry fifo(std::string path) { return {std::move(path), Entry::Kind::fifo, {}}; }
Entry socket_file(std::string path) { return {std::move(path), Entry::Kind::socket, {}}; }
Entry null_device(std::string path) { return {std::move(path), Entry::Kind::device, {}}; }

bool create(const fs::path& root, const Entry& entry) {
    const fs::path where = root / entry.path;
    switch (entry.kind) {
        case Entry::Kind::file:
            write_file(where, entry.content);
            return chmod(where.c_str(), entry.mode) == 0;
        case Entry::Kind::directory:
            return fs::create_directory(where);
        case Entry::Kind::symlink:
            fs::create_symlink(entry.content, where);
            return true;
        case Entry::Kind::hardlink:
            fs::create_hard_link(root / entry.content, where);
            return true;
        case Entry::Kind::fifo:
            return mkfifo(where.c_str(), 0644) == 0;
        case Entry::Kind::socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = where.string();
            if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
                if (fd >= 0) {
                    close(fd);
                }
                return false;
            }
            path.copy(address.sun_path, path.size());
            const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);  // the socket file stays
            return bound;
        }
        case Entry::Kind::device:
            return mknod(where.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
    }
    return false;
}

namespace {

std::string octal(mode_t mode) {
    std::string text = "0000";
    for (std::size_t i = 4; i-- > 0; mode >>= 3U) {
        text[i] = static_cast<char>('0' + (mode & 7U));
    }
    return text;
}

std::string file_shown(mode_t mode, const std::string& bytes, Modes modes) {
    return modes == Modes::shown ? octal(mode) + " " + bytes : bytes;
}

}  // namespace

std::map<std::string, std::string> listing(const fs::path& root, Modes modes) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).string();
        struct stat status {};
        if (lstat(item.path().c_str(), &status) != 0) {
            throw std::runtime_error("lstat " + name);
        }
        if (S_ISLNK(status.st_mode)) {
            found[name] = "-> " + fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(status.st_mode)) {
            found[name] = "<dir>";
        } else if (S_ISFIFO(status.st_mode)) {
            found[name] = "<fifo>";
        } else if (S_ISSOCK(status.st_mode)) {
            found[name] = "<socket>";
        } else if (S_ISCHR(status.st_mode)) {
            found[name] = "<device>";
        } else {
            found[name] = file_shown(status.st_mode & 07777, read_file(item.path()), modes);
        }
    }
    return found;
}

std::map<std::string, std::string> listing(const std::vector<Entry>& entries, Modes modes) {
    std::map<std::string, std::string> expected;
    for (const Entry& entry : entries) {
        switch (entry.kind) {
            case Entry::Kind::file:
                expected[entry.path] = file_shown(entry.mode, entry.content, modes);
                break;
            case Entry::Kind::directory:
                expected[entry.path] = "<dir>";
                break;
            case Entry::Kind::symlink:
                expected[entry.path] = "-> " + entry.content;
                break;
            case Entry::Kind::hardlink:
                expected[entry.path] = expected.at(entry.content);
                break;
            case Entry::Kind::fifo:
                expected[entry.path] = "<fifo>";
                break;
            case Entry::Kind::socket:
                expected[entry.path] = "<socket>";
                break;
            case Entry::Kind::device:
                expected[entry.path] = "<device>";
                break;
        }
    }
    return expected;
}

SlowInput::SlowInput(fs::path fifo) : path_(std::move(fifo)) {
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
}

SlowInput::~SlowInput() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SlowInput::feed(const std::string& bytes, std::chrono::steady_clock::time_point limit) {
    while (fd_ < 0) {
        fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader comes
        if (fd_ < 0 && (errno != ENXIO || std::chrono::steady_clock::now() > limit)) {
            return false;
        }
        if (fd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if ((n < 0 && errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() > limit) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

bool SlowInput::wait_drained(std::chrono::steady_clock::time_point limit) {
    while (std::chrono::steady_clock::now() < limit) {
        int unread = 0;
        if (fd_ < 0 || ioctl(fd_, FIONREAD, &unread) != 0) {
            return false;
        }
        if (unread == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void SlowInput::end() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

SignalWhenWritten::SignalWhenWritten(SlowInput& slow, std::string bytes, int signal_number)
    : slow_(slow), bytes_(std::move(bytes)), signal_number_(signal_number) {}

SignalWhenWritten::~SignalWhenWritten() { join(); }

std::function<void(pid_t)> SignalWhenWritten::once() {
    return [this](pid_t child) {
        thread_ = std::thread([this, child] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            fed_ = slow_.feed(bytes_, limit);
            if (fed_ && slow_.wait_drained(limit)) {
                signalled_ = kill(child, signal_number_) == 0;
            } else {
                kill(child, SIGKILL);  // never hang
            }
        });
    };
}

void SignalWhenWritten::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string why_proc_cannot_be_covered(const std::string& dir) {
    const auto unshare = program_on_path("unshare");
    if (!unshare) return "unshare (util-linux) is not installed";
    const RunResult probe =
        run_binary(*unshare, {"-Urm", "mount", "-t", "tmpfs", "vok-no-proc", "/proc"}, dir, "", "");
    return probe.status == 0 ? "" : "/proc cannot be covered here: " + probe.err;
}

RunResult run_without_proc(const std::string& dir, const std::string& input, const ChildSetup& setup) {
    return run_binary(*program_on_path("unshare"),
                      {"-Urm", "sh", "-c", "mount -t tmpfs vok-no-proc /proc || exit 125; exec \"$1\"", "sh",
                       binary_path()},
                      dir, input, "", setup);
}

std::string without_sanitizer_notes(std::string err) {
    for (const std::string_view note : {"==WARNING: reading executable name failed", "==Can't open /proc/",
                                        "==LeakSanitizer has encountered a fatal error", "==HINT: "}) {
        for (std::size_t at = 0; (at = err.find(note)) != std::string::npos;) {
            const std::size_t start = err.rfind('\n', at);
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            err.erase(from, err.find('\n', at) + 1 - from);
        }
    }
    return err;
}

}  // namespace vok::test
