// The built program's command line and its standard error: --help, -h and --version answer
// and end; any other argument is ignored with a note on standard error, the dialogue on
// standard output unchanged; the progress line of a long file appears on a terminal only.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cipher/keyed_kernel.h"
#include "e2e_support.h"
#include "frontend/texts.h"
#include "run_binary.h"
#include "test_support/descriptors.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;
namespace texts = frontend::texts;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
const std::string password = "mypassword1";
const std::string ignored_note =
    "vok: arguments are ignored; vok asks for the file names and the password on standard input "
    "(vok --help)\n";

// Every file under `root` with its bytes.
std::map<std::string, std::string> files_in(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
        }
    }
    return files;
}

// The dialogue with the timing figures masked and the run's own directory written as {dir}.
std::string dialogue_of(const std::string& out, const fs::path& directory) {
    return replace_all(mask_timing(out), directory.string(), "{dir}");
}

std::string without_line_end(std::string_view text) { return std::string(text.substr(0, text.size() - 1)); }
// Built by appending: gcc 12 at -O3 warns (-Wrestrict) about "literal" + std::string&&.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// --help and -h: the usage in English, the two prompts quoted as the dialogue shows them;
// nothing read, nothing written, status 0, wherever among other arguments they stand.
TEST(CommandLine, HelpExplainsTheDialogueInEnglishAndEnds) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"notes.txt", "--help"}, {"-h", "--version"}};
    std::string first;
    for (const auto& arguments : cases) {
        TempDirectory temp;
        write_file(temp.path() / "notes.txt", "plain text\n");
        const RunResult result =
            run_binary(binary_path(), arguments, temp.path().string(), "notes.txt\n" + password + "\n", "");
        const std::string shown = arguments.front() + " ...";

        EXPECT_EQ(result.status, 0) << shown;
        EXPECT_EQ(result.err, "") << shown;
        EXPECT_TRUE(result.out.starts_with("Usage: vok\n")) << result.out;
        for (const std::string& part :
             {quoted(without_line_end(texts::file_name_prompt)) + " (enter the input file name)",
              quoted(without_line_end(texts::password_prompt)) + " (enter the password)",
              quoted(without_line_end(texts::password_again_prompt)) +
                  "\n      (enter the password once more)",
              std::string("it ends at the first white space"), std::string("NAME.vok"), std::string(".out"),
              std::string("Exit status: 0"), std::string("128+n"), std::string("man vok\n")}) {
            EXPECT_NE(result.out.find(part), std::string::npos) << "no \"" << part << "\" in\n" << result.out;
        }
        EXPECT_EQ(result.out.find("vok stream cipher"), std::string::npos) << "the dialogue started";
        EXPECT_EQ(files_in(temp.path()), (std::map<std::string, std::string>{{"notes.txt", "plain text\n"}}));
        if (first.empty()) {
            first = result.out;
        }
        EXPECT_EQ(result.out, first) << shown;
    }
}

// The version is the banner's, then the license and the keystream kernel in use; it ends the
// program at once.
TEST(CommandLine, VersionIsTheBannersAndEnds) {
    TempDirectory temp;
    const RunResult result = run_binary(binary_path(), {"--version"}, temp.path().string(), "x\n", "");
    EXPECT_EQ(result.out, "vok 0.02α\nLicense: MIT. Copyright (c) 2026 the vok authors.\nKeystream kernel: " +
                              std::string(cipher::kernel_name(cipher::active_kernel())) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(std::string(texts::banner), "vok stream cipher ver 0.02α\n");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(CommandLine, VersionInAShiftJisLocale) {
    if (!shift_jis_locale_installed()) {
        GTEST_SKIP() << "the ja_JP.SJIS locale is not installed (localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS)";
    }
    TempDirectory temp;
    const RunResult result = run_binary(binary_path(), {"--version"}, temp.path().string(), "", "ja_JP.SJIS");
    EXPECT_TRUE(result.out.starts_with("vok 0.02\x83\xbf\nLicense: MIT.")) << result.out;
    EXPECT_EQ(result.status, 0);
}

// VOK_KERNEL naming a kernel that runs here is used and named by --version; any other value
// is passed over with one line on standard error naming the kernels, for every request.
TEST(CommandLine, KernelAskedForIsNamedOrItsRefusalNoted) {
    const std::string in_use(cipher::kernel_name(cipher::active_kernel()));  // this test's own choice
    std::string all;
    std::string runs;
    for (const cipher::KernelId id : cipher::all_kernels) {
        all += (all.empty() ? "" : ", ") + std::string(cipher::kernel_name(id));
        if (cipher::kernel_supported(id)) {
            runs += (runs.empty() ? "" : ", ") + std::string(cipher::kernel_name(id));
        }
    }
    for (const std::string asked : {"portable", "reference", "bogus", "", "PORTABLE"}) {
        const bool known = asked == "portable" || asked == "reference";
        const std::string note = known ? ""
                                       : "vok: VOK_KERNEL=" + asked +
                                             " is not a kernel that runs here (the kernels: " + all +
                                             "; here: " + runs + "); using " + in_use + "\n";
        ChildSetup setup;
        setup.environment.push_back("VOK_KERNEL=" + asked);
        for (const std::string argument : {"--version", "--help"}) {
            TempDirectory temp;
            const RunResult result =
                run_binary(binary_path(), {argument}, temp.path().string(), "", "", setup);
            EXPECT_EQ(result.status, 0) << asked;
            EXPECT_EQ(result.err, note) << asked << " " << argument;
            if (argument == "--version") {
                EXPECT_TRUE(result.out.ends_with("Keystream kernel: " + (known ? asked : in_use) + "\n"))
                    << asked << ": " << result.out;
            }
        }
    }
}

// --help and --version do nothing but write: a write that fails is their failure, said on
// standard error. The dialogue into a closed pipe still completes its files (ConsoleGone).
TEST(CommandLine, AnswerThatCannotBeWrittenFails) {
    for (const std::string argument : {"--help", "--version"}) {
        for (const bool full : {true, false}) {
            TempDirectory temp;
            ChildSetup setup;
            if (full) {
                setup.output_file = "/dev/full";
            } else {
                setup.output_reader_gone = true;
            }
            const RunResult result =
                run_binary(binary_path(), {argument}, temp.path().string(), "", "", setup);
            EXPECT_EQ(result.status, 1) << argument;
            EXPECT_EQ(result.err, "vok: cannot write to standard output: " +
                                      std::string(full ? "No space left on device" : "Broken pipe") + "\n")
                << argument;
        }
    }
}

// A password line with more after its first word: the key is the first word's, the dialogue
// byte for byte that of the first word alone, and one line on standard error says so without
// showing any of the rest. A line that only ends in white space gets no note.
TEST(PasswordLine, MoreAfterTheFirstWordIsNotedOnStandardErrorAndIgnored) {
    const std::string cut_note =
        "vok: the password ends at its first space, tab, carriage return, vertical tab or form feed; "
        "the rest of its line was ignored\n";
    struct LineCase {
        std::string line;  // after the file name's line
        std::string note;
    };
    const std::vector<LineCase> cases = {
        {password + " battery staple\n", cut_note},
        {password + "\tbattery\n", cut_note},
        {password + "   x\r\n", cut_note},
        {password + " battery", cut_note},  // input ends without a line end
        {"  " + password + " \t \r\n", ""},
        {password + "\n", ""},
        {password, ""},
        {password + "\nlater line\n", ""},  // a later line is not the password's
    };
    TempDirectory alone_dir;
    write_file(alone_dir.path() / "notes.txt", "plain text\n");
    const RunResult alone =
        run_binary(binary_path(), {}, alone_dir.path().string(), "notes.txt\n" + password + "\n", "");
    ASSERT_EQ(alone.status, 0) << alone.out;
    for (const LineCase& c : cases) {
        TempDirectory temp;
        write_file(temp.path() / "notes.txt", "plain text\n");
        const RunResult result =
            run_binary(binary_path(), {}, temp.path().string(), "notes.txt\n" + c.line, "");
        EXPECT_EQ(result.status, 0) << c.line;
        EXPECT_EQ(result.err, c.note) << c.line;
        EXPECT_EQ(dialogue_of(result.out, temp.path()), dialogue_of(alone.out, alone_dir.path())) << c.line;
        EXPECT_EQ(files_in(temp.path()), files_in(alone_dir.path())) << c.line;
    }
}

// Any other argument: the same dialogue byte for byte, the same files, the same status, and
// one line on standard error. `vok notes.txt` with the password piped in must not take the
// password for the file name.
TEST(CommandLine, OtherArgumentsAreIgnoredWithANoteOnStandardError) {
    const std::vector<std::vector<std::string>> cases = {{"notes.txt"}, {"notes.txt", password}, {"-v"},
                                                         {"--"},        {"--help-me"},           {""}};
    for (const std::string& input : {"notes.txt\n" + password + "\n", std::string("\n")}) {
        TempDirectory plain_dir;
        write_file(plain_dir.path() / "notes.txt", "plain text\n");
        const RunResult plain = run_binary(binary_path(), {}, plain_dir.path().string(), input, "");
        ASSERT_EQ(plain.err, "");
        for (const auto& arguments : cases) {
            TempDirectory temp;
            write_file(temp.path() / "notes.txt", "plain text\n");
            const RunResult result = run_binary(binary_path(), arguments, temp.path().string(), input, "");
            const std::string shown = "'" + arguments.front() + "' with input '" + input + "'";

            EXPECT_EQ(dialogue_of(result.out, temp.path()), dialogue_of(plain.out, plain_dir.path()))
                << shown;
            EXPECT_EQ(result.err, ignored_note) << shown;
            EXPECT_EQ(result.status, plain.status) << shown;
            EXPECT_EQ(files_in(temp.path()), files_in(plain_dir.path())) << shown;
        }
    }
}

// The program with standard error on a pseudo-terminal and its dialogue piped in. Standard
// output is a pipe of its own, so that the test sees the dialogue and the screen apart, or
// the same terminal, as at a console.
struct TerminalErrorRun {
    std::string out;
    std::string screen;
    int status = -1;
};

// Where the program's standard output goes: a pipe of its own, or the terminal its errors go to.
enum class Output { piped, on_terminal };

TerminalErrorRun run_with_error_on_terminal(const fs::path& directory, const std::string& input,
                                            Output output = Output::piped) {
    PseudoTerminal terminal;
    TerminalErrorRun run;
    std::thread reader;
    ChildSetup setup;
    setup.terminal = terminal.slave();
    setup.output_on_terminal = output == Output::on_terminal;
    setup.started = [&](pid_t) {
        // The screen is read while the program runs, so that a full terminal never stops it.
        terminal.close_slave();
        reader = std::thread([&] {
            while (read_once(terminal.master(), run.screen)) {
            }
        });
    };
    const RunResult result = run_binary(binary_path(), {}, directory.string(), input, "", setup);
    if (reader.joinable()) reader.join();
    run.out = result.out;
    run.status = result.status;
    return run;
}

// A line of progress as the terminal gets it: back to the line's start, the line, the rest of
// the line erased. The screen holds nothing else and ends erased. On a slow machine (an
// emulator) the file takes over two seconds, and the line of the batch holds the file's part.
const std::regex progress_screen(
    R"((\r +[0-9]{1,3}%  [0-9]+\.[0-9] MB/s  ([0-9]+:)?[0-9]+:[0-9]{2} left\x1b\[K|\r +0%  [0-9.]+ MB/s  \?:\?\? left\x1b\[K|)"
    R"(\r  [01]/1 files  [0-9]+\.[0-9] MB  [0-9]+\.[0-9] MB/s  (([0-9]+:)?[0-9]+:[0-9]{2}|\?:\?\?) left)"
    R"(( \| file [0-9]{1,3}% (([0-9]+:)?[0-9]+:[0-9]{2}|\?:\?\?) left)?\x1b\[K)+\r\x1b\[K)");

// Piped in while the dialogue shows on a terminal (printf ... | vok): nobody types the answers,
// so the password is asked for once, as from any pipe.
TEST(PipedIn, WithTheDialogueOnATerminalThePasswordIsAskedForOnce) {
    TempDirectory temp;
    write_file(temp.path() / "notes.txt", "plain text\n");
    const TerminalErrorRun run =
        run_with_error_on_terminal(temp.path(), "notes.txt\n" + password + "\n", Output::on_terminal);
    ASSERT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find(without_line_end(texts::password_prompt)), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(without_line_end(texts::password_again_prompt)), std::string::npos)
        << run.screen;
    EXPECT_EQ(files_in(temp.path()),
              (std::map<std::string, std::string>{{"notes.txt", "plain text\n"},
                                                  {"notes.txt.vok", cipher(password, "plain text\n")}}));
}

TEST(Progress, ShownOnATerminalForALongFileAndErasedAbsentInAPipe) {
    TempDirectory temp;
    std::string data(64 * mebibyte, '\0');
    for (std::size_t i = 0; i < data.size(); i += 4096) {
        data[i] = static_cast<char>(i / 4096);
    }
    write_file(temp.path() / "big.bin", data);
    data.clear();
    const std::string input = "big.bin\n" + password + "\n";

    const RunResult piped = run_binary(binary_path(), {}, temp.path().string(), input, "");
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.err, "");  // not a terminal: no progress at all
    const std::string encrypted = read_file(temp.path() / "big.bin.vok");
    ASSERT_EQ(encrypted.size(), 64 * mebibyte);

    const TerminalErrorRun run = run_with_error_on_terminal(temp.path(), input);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(mask_timing(run.out), mask_timing(piped.out));  // the dialogue unchanged
    EXPECT_TRUE(std::regex_match(run.screen, progress_screen)) << run.screen;
    EXPECT_NE(run.screen.find("MB/s"), std::string::npos) << run.screen;
    EXPECT_EQ(read_file(temp.path() / "big.bin.vok"), encrypted);
}

// At a console the dialogue and the progress share the screen: the line starts after the
// dialogue's last line end and is erased before the next text, which starts its line clean.
TEST(Progress, ErasedBeforeTheDialogueGoesOnAtAConsole) {
    TempDirectory temp;
    write_file(temp.path() / "big.bin", std::string(64 * mebibyte, 'b'));
    write_file(temp.path() / "small.txt", "small\n");
    const TerminalErrorRun run =
        run_with_error_on_terminal(temp.path(), "big.bin?small.txt\n" + password + "\n", Output::on_terminal);
    ASSERT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(run.out, "");

    const std::size_t first = run.screen.find('%');
    ASSERT_NE(first, std::string::npos) << run.screen;
    const std::size_t started = run.screen.rfind("\r\n", first);
    ASSERT_NE(started, std::string::npos);
    EXPECT_TRUE(run.screen.substr(0, started + 2).ends_with("l=0\r\n")) << run.screen;
    const std::string erased = "\r\x1b[K";
    EXPECT_NE(run.screen.find(erased + "name=./small.txt\r\n", first), std::string::npos) << run.screen;
    // Once: the small file shows none, unless the batch took over two seconds (an emulator).
    if (run.screen.find(" files  ") == std::string::npos) {
        EXPECT_EQ(run.screen.find(erased, run.screen.find("name=./small.txt")), std::string::npos)
            << run.screen;
    }
}

// A batch longer than two seconds (its second file a FIFO whose end comes two and a half seconds
// after its first chunk) shows its line on a terminal, and nothing into a pipe; standard output
// is the same either way.
TEST(Progress, BatchLineOnATerminalAndNoneInAPipe) {
    const std::string first_chunk = data(262144, 51);
    const std::string rest = data(700, 52);
    const auto run_slowly = [&](const fs::path& directory, bool on_terminal) {
        write_file(directory / "a.txt", "plain text\n");
        SlowInput slow(directory / "slow");
        bool fed = false;
        std::thread feeder([&] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            fed = slow.feed(first_chunk, limit) && slow.wait_drained(limit);
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            fed = fed && slow.feed(rest, limit);
            slow.end();
        });
        const std::string input = "a.txt?slow\n" + password + "\n";
        TerminalErrorRun run;
        if (on_terminal) {
            run = run_with_error_on_terminal(directory, input);
        } else {
            const RunResult piped = run_binary(binary_path(), {}, directory.string(), input, "");
            run.out = piped.out;
            run.screen = piped.err;
            run.status = piped.status;
        }
        feeder.join();
        EXPECT_TRUE(fed);
        return run;
    };
    TempDirectory piped_dir;
    const TerminalErrorRun piped = run_slowly(piped_dir.path(), false);
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.screen, "") << "standard error of a long batch into a pipe";

    TempDirectory temp;
    const TerminalErrorRun run = run_slowly(temp.path(), true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dialogue_of(run.out, temp.path()), dialogue_of(piped.out, piped_dir.path()));
    EXPECT_TRUE(std::regex_match(
        run.screen,
        std::regex(
            R"((\r  1/2 files  0\.[0-9] MB  [0-9]+\.[0-9] MB/s  [0-9]+:[0-9]{2} left\x1b\[K)+\r\x1b\[K)")))
        << run.screen;
    EXPECT_EQ(files_in(temp.path()), files_in(piped_dir.path()));
}

TEST(Progress, NoneOnATerminalForAFileShorterThan64MiB) {
    TempDirectory temp;
    write_file(temp.path() / "almost.bin", std::string(64 * mebibyte - 1, 'x'));
    const TerminalErrorRun run = run_with_error_on_terminal(temp.path(), "almost.bin\n" + password + "\n");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("fin=./almost.bin\n"), std::string::npos) << run.out;
    // No line of the file's own (its percentage). Where the run takes over two seconds (under an
    // emulator) the batch's line appears, and only it.
    EXPECT_EQ(run.screen.find('%'), std::string::npos) << run.screen;
    if (!run.screen.empty()) {
        EXPECT_NE(run.screen.find("0/1 files"), std::string::npos) << run.screen;
    }
}

}  // namespace
}  // namespace vok::test
